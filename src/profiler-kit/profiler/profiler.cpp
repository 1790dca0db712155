#include "profiler-kit/profiler/profiler.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/duration.h"
#include "base/task_pool.h"
#include "encrypt/encrypt.h"
#include "util/atomic_file.h"

namespace kemor::profiler_kit::profiler {
namespace {

namespace logging = common::logging;
namespace fs = std::filesystem;

Logger DefaultLogger() { return logging::NewSlogAdapterFromSugared(logging::Default()); }

bool ProfileExtension(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".pprof" || ext == ".prof" || ext == ".out" || ext == ".enc";
}

// Walks the folder in name order; fn gets each file that is not a folder. An error of the walk ends it.
base::Status WalkFiles(const std::string& root, const std::function<void(const fs::path&)>& fn) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return base::Failf("lstat {}: {}", root, ec ? ec.message() : std::string("no such file or directory"));
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return base::Failf("open {}: {}", root, ec.message());
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    if (fs::is_directory(fs::symlink_status(e, ec))) {
      KEMOR_TRY(WalkFiles(e.string(), fn));
    } else {
      fn(e);
    }
  }
  return base::Ok();
}

}  // namespace

void SetDefault(Config& c) {
  if (!c.Log) c.Log = DefaultLogger();
  if (c.GCSampleInterval.count() == 0) c.GCSampleInterval = std::chrono::milliseconds(500);
}

std::string ConfigJson(const Config& c) {
  nlohmann::ordered_json j;
  j["enabled"] = c.Enabled;
  j["output_dir"] = c.OutputDir;
  j["file_prefix"] = c.FilePrefix;
  j["enable_cpu"] = c.EnableCPU;
  j["enable_memory"] = c.EnableMemory;
  j["enable_goroutine"] = c.EnableGoroutine;
  j["enable_trace"] = c.EnableTrace;
  j["enable_gc"] = c.EnableGC;
  j["gc_sample_interval"] = c.GCSampleInterval.count();
  if (c.EncryptionConfig) {
    j["encryption_config"] = {{"Enabled", c.EncryptionConfig->Enabled}, {"Key", encrypt::Base64Encode(c.EncryptionConfig->Key)}};
  }
  j["priority"] = static_cast<int>(c.Priority);
  return j.dump();
}

std::shared_ptr<Profiler> Profiler::NewProfilerWithConfig(Config config) {
  return std::shared_ptr<Profiler>(new Profiler(std::move(config)));
}

Profiler::Profiler(Config config) : config_(std::move(config)), logger_(DefaultLogger()), enabled_(config_.Enabled) {
  SetDefault(config_);
  logger_ = *config_.Log;
  if (auto st = util::MakePrivateDirs(config_.OutputDir); !st) {
    logger_.Error("Failed to create profiler output directory", {logging::Str("error", st.error().String())});
  }
  InitCollectors();
}

Profiler::~Profiler() {
  if (stopTimer_) stopTimer_->Stop();
}

void Profiler::InitCollectors() {
  const bool encrypted = config_.EncryptionConfig && config_.EncryptionConfig->Enabled;
  collector::EncryptionRef enc = encrypted ? config_.EncryptionConfig : nullptr;
  const auto& dir = config_.OutputDir;
  if (config_.EnableCPU) collectors_.push_back(std::make_unique<collector::CPU>(dir, true, enc, logger_));
  if (config_.EnableMemory) collectors_.push_back(std::make_unique<collector::Memory>(dir, true, enc, logger_));
  if (config_.EnableGoroutine) collectors_.push_back(std::make_unique<collector::Goroutine>(dir, true, enc, logger_));
  if (config_.EnableTrace) collectors_.push_back(std::make_unique<collector::Trace>(dir, true, enc, logger_));
  if (config_.EnableGC) collectors_.push_back(std::make_unique<collector::GC>(dir, true, enc, logger_, config_.GCSampleInterval));
  logger_.Info(encrypted ? "Profiler initialized with encryption enabled" : "Profiler initialized without encryption");
}

base::Status Profiler::Start(base::Duration duration) {
  if (!enabled_) return base::Fail("profiler is disabled");
  if (running_) return base::Fail("profiler is already running");
  std::unique_lock lock(mu_);
  logger_.Info("Starting profiler", {logging::Str("duration", base::FormatDuration(duration)),
                                     logging::Str("priority", options::String(config_.Priority))});
  startTime_ = base::Now();
  stopReasonPending_ = 0;
  const options::CollectorStartOptions opts{config_.FilePrefix, startTime_, config_.Priority};
  std::vector<collector::Collector*> started;
  for (auto& c : collectors_) {
    if (!c->IsEnabled()) continue;
    if (auto st = c->Start(opts); !st) {
      logger_.Error("Failed to start collector", {logging::Str("collector", c->Name()), logging::Str("error", st.error().String())});
      for (auto* s : started) (void)s->Stop();
      return base::Failf("failed to start {} collector: {}", c->Name(), st.error().String());
    }
    started.push_back(c.get());
    logger_.Debug("Started collector", {logging::Str("collector", c->Name())});
  }
  running_ = true;
  if (duration.count() > 0) {
    std::weak_ptr<Profiler> weak = weak_from_this();
    stopTimer_ = base::GetClock().AfterFunc(duration, [weak, duration] {
      base::Go([weak, duration] {
        auto self = weak.lock();
        if (!self) return;
        self->logger_.Info("Profiler auto-stop", {logging::Str("duration", base::FormatDuration(duration))});
        int32_t none = 0;
        self->stopReasonPending_.compare_exchange_strong(none, options::StopReasonAutoStop);
        (void)self->Stop();
      });
    });
  }
  logger_.Info("Profiler started successfully", {logging::Int("collectors", static_cast<int64_t>(started.size()))});
  return base::Ok();
}

base::Status Profiler::StartWithCallback(base::Duration duration, options::StopCallback cb) {
  {
    std::unique_lock lock(mu_);
    onStopCallback_ = std::move(cb);
  }
  return Start(duration);
}

base::Result<options::FileMap> Profiler::Stop() {
  int32_t none = 0;
  stopReasonPending_.compare_exchange_strong(none, options::StopReasonManual);
  if (!running_) return base::Fail("profiler is not running");
  std::unique_lock lock(mu_);
  if (!running_) return base::Fail("profiler is not running");
  return StopLocked();
}

base::Result<options::FileMap> Profiler::StopLocked() {
  logger_.Info("Stopping profiler");
  if (stopTimer_) {
    stopTimer_->Stop();
    stopTimer_.reset();
  }
  options::FileMap files;
  std::vector<std::string> errors;
  for (auto& c : collectors_) {
    if (!c->IsRunning()) continue;
    auto path = c->Stop();
    if (!path) {
      logger_.Error("Failed to stop collector", {logging::Str("collector", c->Name()), logging::Str("error", path.error().String())});
      errors.push_back(fmt::format("failed to stop {} collector: {}", c->Name(), path.error().String()));
    } else if (!path->empty()) {
      files[c->Name()] = *path;
      logger_.Info("Generated profile", {logging::Str("collector", c->Name()), logging::Str("file", *path)});
    }
  }
  running_ = false;
  const base::Duration duration = base::Now() - startTime_;
  std::optional<base::Error> err;
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : " ") + e;
    err = base::Errorf("profiler stopped with errors: [{}]", joined);
  }
  const auto reason = static_cast<options::StopReason>(stopReasonPending_.exchange(0));
  options::StopCallback cb = std::move(onStopCallback_);
  onStopCallback_ = nullptr;
  if (cb) {
    Logger log = logger_;
    base::Go([cb = std::move(cb), files, err, duration, reason, log] {
      try {
        cb(files, err, duration, reason);
      } catch (const std::exception& e) {
        log.Error("onStopCallback panic", {logging::Str("panic", e.what())});
      } catch (...) {
        log.Error("onStopCallback panic", {logging::Str("panic", "unknown exception")});
      }
    });
  }
  if (err) {
    logger_.Error("Profiler stopped with errors", {logging::Int("error_count", static_cast<int64_t>(errors.size())),
                                                   logging::Str("duration", base::FormatDuration(duration))});
    return base::Fail(*err);
  }
  logger_.Info("Profiler stopped successfully", {logging::Str("duration", base::FormatDuration(duration)),
                                                 logging::Int("files", static_cast<int64_t>(files.size()))});
  return files;
}

void Profiler::Enable() {
  std::unique_lock lock(mu_);
  enabled_ = true;
  logger_.Info("Profiler enabled");
}

void Profiler::Disable() {
  std::unique_lock lock(mu_);
  if (running_) {
    int32_t none = 0;
    stopReasonPending_.compare_exchange_strong(none, options::StopReasonManual);
    (void)StopLocked();
  }
  enabled_ = false;
  logger_.Info("Profiler disabled");
}

std::string Profiler::GetStatusJson() const {
  std::shared_lock lock(mu_);
  nlohmann::ordered_json j;
  j["enabled"] = enabled_.load();
  j["running"] = running_.load();
  j["output_dir"] = config_.OutputDir;
  nlohmann::ordered_json cs = nlohmann::ordered_json::object();
  for (const auto& c : collectors_) cs[c->Name()] = {{"enabled", c->IsEnabled()}, {"running", c->IsRunning()}};
  j["collectors"] = cs;
  if (running_) {
    j["start_time"] = base::UnixMillis(startTime_);
    j["duration"] = base::FormatDuration(base::Now() - startTime_);
  }
  return j.dump();
}

base::Result<std::vector<std::string>> Profiler::ListFiles() const {
  std::vector<std::string> out;
  auto st = WalkFiles(config_.OutputDir, [&](const fs::path& p) {
    if (ProfileExtension(p)) out.push_back(p.string());
  });
  if (!st) return base::Fail(st.error().Wrap("failed to list profiler files"));
  return out;
}

base::Status Profiler::Cleanup(base::Duration olderThan) {
  const auto cutoff = std::chrono::system_clock::now() - olderThan;
  int64_t count = 0;
  auto st = WalkFiles(config_.OutputDir, [&](const fs::path& p) {
    if (!ProfileExtension(p)) return;
    std::error_code ec;
    auto mtime = fs::last_write_time(p, ec);
    if (ec) return;
    const auto sysTime = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(mtime - fs::file_time_type::clock::now());
    if (!(sysTime < cutoff)) return;
    if (!fs::remove(p, ec)) {
      logger_.Error("Failed to delete old profiler file", {logging::Str("path", p.string()), logging::Str("error", ec.message())});
      return;
    }
    ++count;
  });
  if (!st) return base::Fail(st.error().Wrap("failed to cleanup profiler files"));
  if (count > 0) logger_.Info("Cleaned up old profiler files", {logging::Int("count", count)});
  return base::Ok();
}

}  // namespace kemor::profiler_kit::profiler
