#include "core/monitor/monitor.h"

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "global/global.h"

namespace kemor::core::monitor {
namespace {

std::string ErrText(const errors::ErrorPtr& e) { return e ? e->String() : "nil"; }

void SendEvent(const ApiDigestLogInfo& d) {
  telemetry::EventData data;
  data["method"] = d.method;
  data["success"] = d.isSuccess ? "true" : "false";
  data["duration"] = std::to_string(d.duration);
  if (!d.pluginVersion.empty()) data["plugin_version"] = d.pluginVersion;
  if (!d.ideType.empty()) data["ide_type"] = d.ideType;
  if (!d.zarnVersion.empty()) data["zarn_version"] = d.zarnVersion;
  if (d.err) {
    data["error_code"] = std::to_string(d.err->Code);
    data["error_msg"] = d.err->Details.empty() ? d.err->Message
                                               : fmt::format("{}\n{}", d.err->Message, fmt::join(d.err->Details, "\n"));
  }
  if (d.extra) data["extra"] = d.extra->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  telemetry::Report("stable_api_monitor", d.requestId, std::move(data));
}

}  // namespace

std::string ApiDigestLogInfo::String() const {
  return fmt::format(
      "ApiDigestLogInfo{{requestId: {}, method: {}, isSuccess: {}, duration: {}, err: {}, zarnVersion: {}, pluginVersion: {}, "
      "ideType: {}, extra: {}}}",
      requestId, method, isSuccess, duration, ErrText(err), zarnVersion, pluginVersion, ideType,
      extra ? extra->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "nil");
}

void ReportNow(const base::Context& ctx, const std::string& method, const ApiMonitorData& data, base::TimePoint start) {
  auto logger = common::logging::FromContext(ctx);
  try {
    ApiDigestLogInfo d;
    d.isSuccess = data.Success;
    d.err = data.Error;
    d.extra = data.Extra;
    d.requestId = data.RequestId;
    d.method = method;
    d.zarnVersion = global::ZarnVersion;
    d.duration = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count();
    if (const definition::IdeConfig* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
      d.pluginVersion = ide->pluginVersion;
      d.ideType = ide->idePlatform;
    }
    if (!d.isSuccess) logger.Errorf("error found by request_monitor,digest log is {}", d.String());
    SendEvent(d);
  } catch (...) {
    logger.Errorf("panic recovered in report: {}, stack: {}", errors::GetRecoverMessage(std::current_exception()),
                  stable::CaptureStack());
  }
}

void Report(const base::Context& ctx, const std::string& method, ApiMonitorData data, base::TimePoint start) {
  base::Go([ctx, method, data = std::move(data), start] { ReportNow(ctx, method, data, start); });
}

std::string RequestIdOf(const Json* request) {
  if (request == nullptr || request->is_null()) return "";
  if (!request->is_object()) {
    common::logging::Errorf("failed to unmarshal params: cannot unmarshal {} into an object", request->type_name());
    return "";
  }
  const Json* id = definition::FindKey(*request, "requestId");
  return id != nullptr && id->is_string() ? id->get<std::string>() : "";
}

ApiMonitorData DefaultPanicMonitorData(const base::Context&, const std::string&, const Json* request,
                                       const std::exception_ptr& crash, const std::string& stack) {
  ApiMonitorData d;
  d.Error = errors::New(10501, errors::GetRecoverMessage(crash), {stack});
  d.Success = false;
  d.RequestId = RequestIdOf(request);
  return d;
}

ApiMonitorData DefaultApiMonitorWithRequestId(const base::Context& ctx, const std::string& method, const Json* request,
                                              const Json*, const std::optional<base::Error>& err,
                                              const std::exception_ptr& crash, const std::string& stack) {
  if (crash) return DefaultPanicMonitorData(ctx, method, request, crash, stack);
  ApiMonitorData d;
  d.Error = errors::ToZarnError(err);
  d.Success = !err.has_value();
  d.RequestId = RequestIdOf(request);
  return d;
}

void ReportChatFinishError(const std::string& method, const base::Context&, const std::any* param) {
  if (method != "chat/finish" || param == nullptr || !param->has_value()) return;
  const auto* finish = std::any_cast<definition::ChatFinish>(param);
  if (finish == nullptr) {
    common::logging::Errorf("Failed to convert param to ChatFinish type, param: {}", param->type().name());
    return;
  }
  ApiDigestLogInfo d;
  d.requestId = finish->requestId;
  d.method = "chat/finish";
  d.isSuccess = false;
  d.duration = -1;
  d.err = errors::New(finish->statusCode, finish->reason);
  stable::GoSafe(base::Background(), [d] { SendEvent(d); }, stable::SceneSystem);
}

}  // namespace kemor::core::monitor
