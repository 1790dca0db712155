#include "core/stable/stable.h"

#include <execinfo.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/telemetry/current_user.h"
#include "core/telemetry/reporter.h"
#include "definition/records.h"
#include "global/global.h"
#include "profiler-kit/runtime/trace.h"
#include "util/sysinfo.h"
#include "util/uuid.h"

namespace kemor::core::stable {
namespace {

std::string PlatformTag() {
#if defined(__aarch64__)
  std::string arch = "aarch64";
#elif defined(__x86_64__)
  std::string arch = "x86_64";
#else
  std::string arch = "unknown";
#endif
#if defined(__APPLE__)
  return arch + "_darwin";
#else
  return arch + "_linux";
#endif
}

std::string ArchInfo() {
  nlohmann::ordered_json j;
  j["platform"] = PlatformTag();
  j["osVersion"] = util::GetOsVersion();
  return j.dump();
}

std::string UserId() {
  auto u = telemetry::GetCurrentUser();
  return u ? u->Uid : "";
}

}  // namespace

std::string LimitStack(std::string stack) {
  if (stack.size() > kMaxStackBytes) stack.resize(kMaxStackBytes);
  return stack;
}

std::string CaptureStack() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && names != nullptr && out.size() < kMaxStackBytes; ++i) {
    out += names[i];
    out += '\n';
  }
  std::free(names);
  return LimitStack(std::move(out));
}

void GoSafe(const base::Context& ctx, std::function<void()> fn, std::string_view scene, std::vector<std::string> details) {
  base::Go([ctx, fn = std::move(fn), scene = std::string(scene), details = std::move(details)] {
    const uint64_t traced = profiler_kit::runtime::TraceTaskStart(scene);
    try {
      fn();
    } catch (...) {
      RecoverThenReportWithStack(ctx, scene, std::current_exception(), details, CaptureStack());
    }
    profiler_kit::runtime::TraceTaskEnd(traced);
  });
}

void RecoverThenReport(const base::Context& ctx, std::string_view scene, const std::exception_ptr& crash,
                       const std::vector<std::string>& details) {
  RecoverThenReportWithStack(ctx, scene, crash, details, CaptureStack());
}

void RecoverThenReportWithStack(const base::Context& ctx, std::string_view scene, const std::exception_ptr& crash,
                                const std::vector<std::string>& details, std::string stack) {
  stack = LimitStack(std::move(stack));
  std::string err = errors::GetRecoverMessage(crash);
  common::logging::FromContext(ctx).Errorf("recover from crash. scene: {}, err: {}, stack: {}", scene, err, stack);

  std::string ide_info = "null";
  if (const definition::IdeConfig* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
    ide_info = nlohmann::ordered_json(*ide).dump();
  }
  base::Go([scene = std::string(scene), details, stack = std::move(stack), ide_info = std::move(ide_info)] {
    try {
      telemetry::EventData data;
      data["errorKey"] = "general-panic-" + scene;
      if (!details.empty()) data["details"] = nlohmann::json(details).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      data["zarnVersion"] = global::ZarnVersion;
      data["userId"] = UserId();
      data["ideInfo"] = ide_info;
      data["eventTime"] = std::to_string(base::UnixSeconds(base::Now()));
      nlohmann::ordered_json extra;
      extra["stack"] = stack;
      extra["archInfo"] = ArchInfo();
      data["extraInfo"] = extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      telemetry::Report("monitor", util::NewUUID(), std::move(data));
    } catch (const std::exception& e) {
      common::logging::Errorf("crash report failed: {}", e.what());
    }
  });
}

std::string parseAgentErrorCauseType(const std::optional<base::Error>& err) {
  if (!err) return "unknown";
  const std::string& text = err->String();
  if (text.rfind("diff apply error", 0) == 0) {
    if (size_t m = text.find("message:"); m != std::string::npos) {
      std::string rest = text.substr(m + 8);
      rest = rest.substr(0, rest.find(':'));
      size_t b = rest.find_first_not_of(" \t\r\n");
      size_t e = rest.find_last_not_of(" \t\r\n");
      rest = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
      return "diff_apply_error:" + rest;
    }
  }
  if (err->As<errors::TimeoutError>() != nullptr || text.find("timeout") != std::string::npos) return "timeout";
  return "unknown";
}

void ReportCommonError(const base::Context&, const std::string& error_key, const std::string& request_id,
                       const std::optional<base::Error>& err, const std::map<std::string, std::string>& extra) {
  telemetry::EventData data;
  data["requestId"] = request_id;
  data["errorKey"] = error_key;
  data["causeType"] = parseAgentErrorCauseType(err);
  data["zarnVersion"] = global::ZarnVersion;
  data["userId"] = UserId();
  nlohmann::json e = nlohmann::json::object();
  for (const auto& [k, v] : extra) {
    auto parsed = nlohmann::json::parse(v, nullptr, false);
    e[k] = parsed.is_discarded() ? nlohmann::json(v) : std::move(parsed);
  }
  e["archInfo"] = ArchInfo();
  e["errorMessage"] = err ? err->String() : "";
  data["extraInfo"] = e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  telemetry::Report("monitor", request_id, std::move(data));
}

}  // namespace kemor::core::stable
