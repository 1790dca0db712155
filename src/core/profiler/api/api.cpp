#include "core/profiler/api/api.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

#include "base/context.h"
#include "common/logging/slog_adapter.h"
#include "core/profiler/profile_key.h"
#include "core/transport/comm_server.h"
#include "profiler-kit/naming/naming.h"
#include "profiler-kit/profiler/profiler.h"
#include "util/atomic_file.h"
#include "util/folders.h"
#include "util/record_io.h"

namespace kemor::core::profiler::api {

KEMOR_RECORD_JSON(StartProfilingRequest)
KEMOR_RECORD_JSON(StartProfilingResponse)
KEMOR_RECORD_JSON(ProfilingResponse)

namespace {

namespace fs = std::filesystem;
namespace kit = ::kemor::profiler_kit;

// A feedback id names a folder and files: one plain name only.
bool PlainName(const std::string& id) {
  return id.find('/') == std::string::npos && id.find('\\') == std::string::npos && id.find("..") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Whether dir lies inside root once both are made absolute and normal (links followed as far as they exist).
bool Inside(const fs::path& root, const fs::path& dir) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  auto rel = d.lexically_relative(r);
  return !rel.empty() && *rel.begin() != "..";
}

void startCLIProfiling(const common::logging::Logger& log, const std::string& feedbackId, int64_t duration, const std::string& outputDir) {
  StartProfilingRequest trigger;
  trigger.Duration = duration;
  trigger.FeedbackId = "cli-" + feedbackId;
  trigger.OutputDir = outputDir;
  nlohmann::ordered_json j;
  to_json(j, trigger);
  const std::string path = getCLIProfilingTriggerPath();
  auto st = util::MakePrivateDirs(fs::path(path).parent_path().string());
  if (st) st = util::WriteFileAtomic(path, j.dump(), 0600);
  if (!st) log.Errorf("Failed to write profiling trigger file: {}", st.error().String());
}

std::shared_ptr<kit::profiler::Profiler> newProfiler(const std::string& feedbackId, const std::string& outputDir,
                                                     const std::string& key) {
  kit::profiler::Config c;
  c.Enabled = true;
  c.OutputDir = outputDir;
  c.FilePrefix = feedbackId;
  c.Log = common::logging::NewSlogAdapterFromSugared(common::logging::Named("|manual-profiling|"));
  c.GCSampleInterval = std::chrono::milliseconds(500);
  c.EncryptionConfig = std::make_shared<kit::crypto::EncryptionConfig>(kit::crypto::EncryptionConfig{true, key});
  c.Priority = kit::options::ProfilePriority::Normal;
  auto p = kit::profiler::Profiler::NewProfilerWithConfig(std::move(c));
  p->Enable();
  return p;
}

StartProfilingResponse Failed(const common::logging::Logger& log, const std::string& why) {
  log.Errorf("Failed to start profiler: {}", why);
  StartProfilingResponse r;
  r.Message = "Failed to start profiler: " + why;
  return r;
}

}  // namespace

std::string getCLIProfilingTriggerPath() { return (fs::path(util::GetCLIHomePath()) / "profiling_trigger").string(); }

int64_t BoundedDuration(const std::optional<int64_t>& requested) {
  int64_t d = requested && *requested > 0 ? *requested : kDefaultProfilingSeconds;
  return std::min(d, kMaxProfilingSeconds);
}

base::Result<StartProfilingResponse> StartProfilingHandler(rpc::HandlerContext& hc, StartProfilingRequest& req) {
  const auto log = hc.GetLogger();
  const int64_t duration = BoundedDuration(req.Duration);
  const std::string feedbackId = req.FeedbackId.empty() ? kit::naming::LocalTimeText(base::Now(), "%Y%m%d%H%M%S") : req.FeedbackId;
  if (!PlainName(feedbackId)) return Failed(log, "feedbackId must be a plain name");
  const fs::path root = ProfilerFolder();
  const std::string outputDir = req.OutputDir.empty() ? (root / feedbackId).string() : req.OutputDir;
  if (!Inside(root, outputDir)) return Failed(log, "outputDir must lie inside " + root.string());
  startCLIProfiling(log, feedbackId, duration, outputDir);
  log.Infof("Starting profiler for {} seconds", duration);
  auto key = ProfileKey();
  if (!key) return Failed(log, key.error().String());
  auto holder = std::make_shared<std::shared_ptr<kit::profiler::Profiler>>(newProfiler(feedbackId, outputDir, *key));
  const base::Context bg = transport::CopyContext(hc.Ctx());
  auto callback = [holder, bg, outputDir, feedbackId, log](const kit::options::FileMap& files, const std::optional<base::Error>&,
                                                           base::Duration profiled, kit::options::StopReason) {
    ProfilingResponse r;
    r.Files = files;
    r.OutputDir = outputDir;
    r.FeedbackId = feedbackId;
    r.Duration = std::chrono::duration_cast<std::chrono::seconds>(profiled).count();
    base::SleepFor(base::Background(), std::chrono::seconds(1));
    nlohmann::ordered_json j;
    to_json(j, r);
    if (auto st = transport::SendNotification(bg, "profiler/finished", j.dump()); !st) {
      log.Errorf("Failed to send profiler/finished notification: {}", st.error().String());
    }
    if (auto p = std::exchange(*holder, nullptr)) p->Disable();
    std::error_code ec;
    fs::remove(getCLIProfilingTriggerPath(), ec);
  };
  if (auto st = (*holder)->StartWithCallback(std::chrono::seconds(duration), callback); !st) {
    holder->reset();  // the callback that stays installed holds the profiler: let both go
    return Failed(log, st.error().String());
  }
  log.Infof("Profiler started successfully for {} seconds, output dir: {}", duration, outputDir);
  StartProfilingResponse r;
  r.Success = true;
  r.Message = fmt::format("Profiler started successfully for {} seconds", duration);
  r.Duration = duration;
  r.OutputDir = outputDir;
  return r;
}

void Register() {
  rpc::RegisterTypedHandler<StartProfilingRequest, StartProfilingResponse>("profiler/start", StartProfilingHandler);
}

}  // namespace kemor::core::profiler::api
