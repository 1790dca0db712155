#include "core/transport/handler/rpc/typed.h"

#include "core/monitor/monitor.h"

namespace kemor::core::transport::handler::rpc {

void from_json(const Json& j, EmptyRequest&) {
  if (!j.is_object()) throw std::invalid_argument("cannot unmarshal " + std::string(j.type_name()) + " into an object");
}

void to_json(Json& j, const EmptyResponse&) { j = Json::object(); }

namespace detail {

Json ParamsJson(const tr::RawMessage& raw) {
  if (!raw) return nullptr;
  try {
    return Json::parse(*raw);
  } catch (...) {
    return nullptr;
  }
}

tr::Error MapError(const base::Error& err) {
  if (auto s = core::errors::DetectStorageError(err)) return tr::Error{s->Code, s->Message, std::nullopt};
  if (auto [u, ok] = core::errors::IsUnifiedError(err); ok) return tr::Error{u->Code, u->Message, std::nullopt};
  if (const auto* a = err.As<acp_sdk::AcpError>()) return tr::Error{a->Code, a->Message, a->Data};
  return tr::Error{tr::CodeInternalError, err.String(), std::nullopt};
}

void LogPanic(const HandlerContext& hc, const std::string& what) {
  hc.GetLogger().Errorf("panic in handler {}: {}, stack: {}", hc.Request.Method, what, "(unavailable)");
}

void RunAfterResponse(HandlerContext& hc) {
  for (auto& cb : hc.TakeAfterResponseCallbacks()) {
    try {
      cb();
    } catch (...) {
      hc.GetLogger().Errorf("panic in AfterResponse callback for {}: {}, stack: {}", hc.Request.Method,
                            core::errors::GetRecoverMessage(std::current_exception()), "(unavailable)");
    }
  }
}

void ReportMonitor(HandlerContext& hc, base::TimePoint start, const Json& params, const Json& result,
                   const std::optional<base::Error>& err, const std::exception_ptr& crash) {
  auto transformer = getMonitorDataTransformer(hc);
  std::optional<monitor::ApiMonitorData> data;
  if (crash) {
    data = transformer ? (*transformer)(hc.Ctx(), hc.Request.Method, &params, &result, err, crash, "")
                       : monitor::DefaultPanicMonitorData(hc.Ctx(), hc.Request.Method, &params, crash, "");
  } else if (transformer) {
    data = (*transformer)(hc.Ctx(), hc.Request.Method, &params, &result, err, nullptr, "");
  }
  if (data) monitor::Report(hc.Ctx(), hc.Request.Method, std::move(*data), start);
}

}  // namespace detail
}  // namespace kemor::core::transport::handler::rpc
