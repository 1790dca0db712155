#include "profiler-kit/collector/collector.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "base/duration.h"
#include "profiler-kit/naming/naming.h"
#include "profiler-kit/runtime/runtime.h"
#include "profiler-kit/runtime/trace.h"

namespace kemor::profiler_kit::collector {
namespace {

namespace logging = common::logging;

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

struct CPUSession {
  std::string Owner;
  options::ProfilePriority Priority = options::ProfilePriority::Normal;
  std::chrono::steady_clock::time_point StartTime;
  std::shared_ptr<crypto::WriteCloser> Writer;
  std::string FilePath;
};

std::mutex g_cpuSessionMutex;
std::optional<CPUSession> g_currentSession;

std::string Since(std::chrono::steady_clock::time_point t) {
  return base::FormatDuration(std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - t));
}

// RFC 3339 with nanoseconds and the local offset.
std::string Rfc3339Nano(base::TimePoint t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string fracText;
  if (frac != 0) {
    fracText = fmt::format(".{:09d}", frac);
    while (fracText.back() == '0') fracText.pop_back();
  }
  const long off = tm.tm_gmtoff;
  std::string zone = off == 0 ? "Z" : fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', std::abs(off) / 3600, (std::abs(off) % 3600) / 60);
  return std::string(date) + fracText + zone;
}

}  // namespace

base::Status BaseCollector::CheckStart(const options::CollectorStartOptions& opts) {
  if (!enabled_) return base::Failf("{} collector is disabled", name_);
  if (running_) return base::Failf("{} collector is already running", name_);
  filePrefix_ = opts.FilePrefix;
  baseTime_ = opts.BaseTime;
  return base::Ok();
}

std::string BaseCollector::FilePath() const {
  return (std::filesystem::path(outputDir_) / naming::GenerateFileName(filePrefix_, name_, baseTime_, ext_, Encrypted())).string();
}

base::Result<std::unique_ptr<crypto::WriteCloser>> BaseCollector::OpenFile() const {
  std::optional<crypto::EncryptionConfig> cfg;
  if (encryption_) cfg = *encryption_;
  auto w = crypto::CreateWriter(cfg, FilePath());
  if (!w) return base::Fail(w.error().Wrap("failed to create writer"));
  return w;
}

// --- CPU ---

CPU::~CPU() {
  if (running_) (void)Stop();
}

base::Status CPU::Start(const options::CollectorStartOptions& opts) {
  KEMOR_TRY(CheckStart(opts));
  const std::string path = FilePath();
  auto w = OpenFile();
  if (!w) return base::Fail(w.error());
  std::shared_ptr<crypto::WriteCloser> writer(std::move(*w));
  if (auto st = TryStartCPUProfileWithPriority(writer, "cpu-collector", opts.Priority, path, logger_); !st) {
    (void)writer->Close();
    RemoveFile(path);
    return base::Fail(st.error().Wrap("failed to start cpu profiling"));
  }
  writer_ = std::move(writer);
  running_ = true;
  return base::Ok();
}

base::Result<std::string> CPU::Stop() {
  if (!running_) return base::Fail(NotRunning());
  if (auto st = StopCPUProfile("cpu-collector", logger_); !st) {
    logger_.Warn("Failed to stop CPU profiling cleanly", {logging::Str("error", st.error().String())});
  }
  std::string path = writer_->Name();
  (void)writer_->Close();
  writer_.reset();
  running_ = false;
  return path;
}

// --- Trace ---

Trace::~Trace() {
  if (running_) (void)Stop();
}

base::Status Trace::Start(const options::CollectorStartOptions& opts) {
  KEMOR_TRY(CheckStart(opts));
  const std::string path = FilePath();
  auto w = OpenFile();
  if (!w) return base::Fail(w.error());
  if (auto st = runtime::StartTrace(w->get()); !st) {
    (void)(*w)->Close();
    RemoveFile(path);
    return base::Fail(st.error().Wrap("failed to start trace"));
  }
  writer_ = std::move(*w);
  running_ = true;
  logger_.Debug("Trace started", {logging::Str("output", path)});
  return base::Ok();
}

base::Result<std::string> Trace::Stop() {
  if (!running_) return base::Fail(NotRunning());
  (void)runtime::StopTrace();
  std::string path = writer_->Name();
  (void)writer_->Close();
  writer_.reset();
  running_ = false;
  logger_.Debug("Trace stopped", {logging::Str("output", path)});
  return path;
}

// --- GC ---

std::string GcSampleLine(base::TimePoint now) {
  const runtime::HeapStats h = runtime::ReadHeapStats();
  nlohmann::ordered_json j;
  j["ts"] = Rfc3339Nano(now);
  // the allocator has no collection cycles: those fields stay 0
  j["gc_cycles"] = 0;
  j["heap_alloc"] = h.InUseBytes;
  j["heap_goal"] = 0;
  j["allocs_total"] = 0;
  j["frees_total"] = 0;
  j["pause_total_ns"] = 0;
  j["last_pause_ns"] = 0;
  j["gc_cpu_frac"] = 0.0;
  return j.dump() + "\n";
}

GC::~GC() {
  if (running_) (void)Stop();
}

void GC::Sample() {
  if (!writer_) return;
  if (auto n = writer_->Write(GcSampleLine(base::Now())); !n) {
    logger_.Error("failed to write gc sample", {logging::Str("error", n.error().String())});
  }
}

base::Status GC::Start(const options::CollectorStartOptions& opts) {
  KEMOR_TRY(CheckStart(opts));
  auto w = OpenFile();
  if (!w) return base::Fail(w.error());
  writer_ = std::move(*w);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  stop_ = cancel;
  running_ = true;
  sampler_ = std::thread([this, ctx] {
    Sample();
    while (base::SleepFor(ctx, sampleInterval_)) Sample();
  });
  logger_.Debug("GC sampling started", {logging::Str("output", writer_->Name())});
  return base::Ok();
}

base::Result<std::string> GC::Stop() {
  if (!running_) return base::Fail(NotRunning());
  stop_();
  if (sampler_.joinable()) sampler_.join();
  std::string path = writer_->Name();
  (void)writer_->Close();
  writer_.reset();
  running_ = false;
  logger_.Debug("GC sampling stopped", {logging::Str("output", path)});
  return path;
}

// --- Goroutine and Memory ---

namespace {

// Writes a profile taken at the stop; the file is removed when writing fails.
base::Result<std::string> WriteAtStop(BaseCollector& c, base::Result<std::unique_ptr<crypto::WriteCloser>> w,
                                      const std::function<base::Result<std::string>()>& take, const char* lookupFailure,
                                      const char* writeFailure) {
  if (!w) return base::Fail(w.error());
  const std::string path = (*w)->Name();
  auto bytes = take();
  if (!bytes) {
    (void)(*w)->Close();
    RemoveFile(path);
    return base::Fail(lookupFailure);
  }
  auto n = (*w)->Write(*bytes);
  if (!n) {
    (void)(*w)->Close();
    RemoveFile(path);
    return base::Fail(n.error().Wrap(writeFailure));
  }
  (void)c;
  auto st = (*w)->Close();
  if (!st) {
    RemoveFile(path);
    return base::Fail(st.error().Wrap(writeFailure));
  }
  return path;
}

}  // namespace

base::Status Goroutine::Start(const options::CollectorStartOptions& opts) {
  KEMOR_TRY(CheckStart(opts));
  running_ = true;
  logger_.Debug("Goroutine profiling started");
  return base::Ok();
}

base::Result<std::string> Goroutine::Stop() {
  if (!running_) return base::Fail(NotRunning());
  auto r = WriteAtStop(*this, OpenFile(), [] { return runtime::ThreadStackProfile(); }, "failed to lookup goroutine profile",
                       "failed to write goroutine profile");
  running_ = false;
  if (r) logger_.Debug("Goroutine profiling stopped", {logging::Str("output", *r)});
  return r;
}

base::Status Memory::Start(const options::CollectorStartOptions& opts) {
  KEMOR_TRY(CheckStart(opts));
  running_ = true;
  logger_.Debug("Memory profiling started");
  return base::Ok();
}

base::Result<std::string> Memory::Stop() {
  if (!running_) return base::Fail(NotRunning());
  runtime::ReleaseFreeMemory();
  auto r = WriteAtStop(*this, OpenFile(), [] { return base::Result<std::string>(runtime::HeapProfile()); },
                       "failed to lookup heap profile", "failed to write heap profile");
  running_ = false;
  if (r) logger_.Debug("Memory profiling stopped", {logging::Str("output", *r)});
  return r;
}

// --- the CPU session ---

base::Status TryStartCPUProfileWithPriority(std::shared_ptr<crypto::WriteCloser> writer, const std::string& owner,
                                            options::ProfilePriority priority, const std::string& filePath,
                                            const Logger& logger) {
  std::lock_guard lock(g_cpuSessionMutex);
  if (!g_currentSession) {
    if (auto st = runtime::StartCPUProfile(writer.get()); !st) return base::Fail(st.error().Wrap("failed to start CPU profiling"));
    g_currentSession = CPUSession{owner, priority, std::chrono::steady_clock::now(), std::move(writer), filePath};
    logger.Info("CPU profiling started", {logging::Str("owner", owner), logging::Str("priority", options::String(priority)),
                                          logging::Str("file", filePath)});
    return base::Ok();
  }
  CPUSession& cur = *g_currentSession;
  if (cur.Priority >= priority) {
    return base::Failf(
        "CPU profiling already in use: current[owner={}, priority={}], requested[owner={}, priority={}] - insufficient "
        "priority to preempt",
        cur.Owner, options::String(cur.Priority), owner, options::String(priority));
  }
  logger.Warn("CPU profiling preempted",
              {logging::Str("old_owner", cur.Owner), logging::Str("old_priority", options::String(cur.Priority)),
               logging::Str("old_duration", Since(cur.StartTime)), logging::Str("old_file", cur.FilePath),
               logging::Str("new_owner", owner), logging::Str("new_priority", options::String(priority)),
               logging::Str("new_file", filePath)});
  (void)runtime::StopCPUProfile();
  if (auto st = cur.Writer->Close(); !st) logger.Warn("Failed to close old writer", {logging::Str("error", st.error().String())});
  if (auto st = runtime::StartCPUProfile(writer.get()); !st) {
    g_currentSession.reset();
    return base::Fail(st.error().Wrap("failed to start CPU profiling after preemption"));
  }
  g_currentSession = CPUSession{owner, priority, std::chrono::steady_clock::now(), std::move(writer), filePath};
  logger.Info("CPU profiling started after preemption", {logging::Str("owner", owner),
                                                         logging::Str("priority", options::String(priority)),
                                                         logging::Str("file", filePath)});
  return base::Ok();
}

base::Status StopCPUProfile(const std::string& owner, const Logger& logger) {
  std::lock_guard lock(g_cpuSessionMutex);
  if (!g_currentSession) return base::Fail("no active CPU profiling session");
  if (g_currentSession->Owner != owner) {
    return base::Failf("session owned by {}, cannot stop by {}", g_currentSession->Owner, owner);
  }
  auto st = runtime::StopCPUProfile();
  logger.Info("CPU profiling stopped", {logging::Str("owner", owner), logging::Str("priority", options::String(g_currentSession->Priority)),
                                        logging::Str("duration", Since(g_currentSession->StartTime)),
                                        logging::Str("file", g_currentSession->FilePath)});
  g_currentSession.reset();
  if (!st) return base::Fail(st.error());
  return base::Ok();
}

}  // namespace kemor::profiler_kit::collector
