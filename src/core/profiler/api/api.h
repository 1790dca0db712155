#pragma once
// "profiler/start": the engine profiles itself for a bounded time (CPU, memory, thread stacks, trace and
// allocator statistics) into encrypted files, answers at once and sends "profiler/finished" with the
// files when they are written. It also writes <home>/cli/profiling_trigger, which asks a command-line
// process sharing the home folder to profile itself for the same time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/transport/handler/rpc/typed.h"
#include "util/record.h"

namespace kemor::core::profiler::api {

namespace rpc = core::transport::handler::rpc;

struct StartProfilingRequest {
  std::optional<int64_t> Duration;  // seconds
  std::string FeedbackId;
  std::string OutputDir;
  KEMOR_FIELDS(io.opt("duration", s.Duration); io.opt("feedbackId", s.FeedbackId); io("outputDir", s.OutputDir);)
};
KEMOR_RECORD(StartProfilingRequest);

struct StartProfilingResponse {
  bool Success = false;
  std::string Message;
  int64_t Duration = 0;
  std::string OutputDir;
  KEMOR_FIELDS(io("success", s.Success); io("message", s.Message); io("duration", s.Duration); io("outputDir", s.OutputDir);)
};
KEMOR_RECORD(StartProfilingResponse);

struct ProfilingResponse {
  std::map<std::string, std::string> Files;
  std::string OutputDir;
  std::string FeedbackId;
  int64_t Duration = 0;
  KEMOR_FIELDS(io.opt("files", s.Files); io("outputDir", s.OutputDir); io("feedbackId", s.FeedbackId); io("duration", s.Duration);)
};
KEMOR_RECORD(ProfilingResponse);

inline constexpr int64_t kDefaultProfilingSeconds = 30;
inline constexpr int64_t kMaxProfilingSeconds = 600;

base::Result<StartProfilingResponse> StartProfilingHandler(rpc::HandlerContext& hc, StartProfilingRequest& req);
// <home>/cli/profiling_trigger
std::string getCLIProfilingTriggerPath();
// The bounded duration: absent, 0 or less gives 30; above 600 gives 600.
int64_t BoundedDuration(const std::optional<int64_t>& requested);
// Registers "profiler/start".
void Register();

}  // namespace kemor::core::profiler::api
