#include "common/profiling/profile_stat.h"

#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/task_pool.h"
#include "base/timer.h"
#include "common/profiling/trigger.h"
#include "profiler-kit/runtime/runtime.h"
#include "util/record_io.h"

namespace kemor::common::profiling {

KEMOR_RECORD_JSON(DiskIOStat)
KEMOR_RECORD_JSON(ProfileInfo)

namespace {

constexpr double kStatMiB = 1048576.0;

base::Result<std::string> ReadProcFile(const char* path) {
  std::ifstream in(path);
  if (!in) return base::Failf("open {}: {}", path, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// User + system seconds of this process.
base::Result<double> SelfCpuSeconds() {
  auto text = ReadProcFile("/proc/self/stat");
  if (!text) return base::Fail(text.error());
  auto t = ParseSelfStat(*text);
  if (!t) return base::Fail(t.error());
  return static_cast<double>(t->utime + t->stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

base::Result<std::map<std::string, DiskCounters>> ReadDiskCounters() {
  auto text = ReadProcFile("/proc/diskstats");
  if (!text) return base::Fail(text.error());
  return ParseDiskStats(*text);
}

bool Finite(const ProfileInfo& p) {
  if (!std::isfinite(p.CpuPercent) || !std::isfinite(p.SystemCpuPercent)) return false;
  for (const auto& d : p.DiskIO) {
    if (!std::isfinite(d.ReadBytesPerSec) || !std::isfinite(d.WriteBytesPerSec) || !std::isfinite(d.ReadOpsPerSec) ||
        !std::isfinite(d.WriteOpsPerSec)) {
      return false;
    }
  }
  return true;
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

std::string DiskIOStat::String() const {
  return fmt::format("Disk[Name: {} Read: {:.2f} MB/s Write: {:.2f} MB/s ReadIOPS: {:.2f} WriteIOPS: {:.2f}]", Name,
                     ReadBytesPerSec / kStatMiB, WriteBytesPerSec / kStatMiB, ReadOpsPerSec, WriteOpsPerSec);
}

std::string ProfileInfo::String() const {
  std::string s = fmt::format(
      "PID: {} CPUUsage: {:.2f}% SystemCPU: {:.2f}% CpuCores: {} MemRss: {:.2f} MB MemAlloc: {:.2f} MB MemSys: {:.2f} MB "
      "MemCgoRss: {:.2f} MB MemTotal: {:.2f} MB MemTotalUsed: {:.2f} MB ",
      Pid, CpuPercent, SystemCpuPercent, CpuCores, MemRss / kStatMiB, MemAlloc / kStatMiB, MemSys / kStatMiB, MemCgoRss / kStatMiB,
      MemTotal / kStatMiB, MemTotalUsed / kStatMiB);
  for (const auto& d : DiskIO) s += d.String() + " ";
  return s + fmt::format("Cost: {} ms", CostTime);
}

base::Result<std::string> ProfileInfoJson(const ProfileInfo& p) {
  if (!Finite(p)) return base::Fail("json: unsupported value: NaN or Inf");
  nlohmann::ordered_json j;
  to_json(j, p);
  return j.dump();
}

base::Result<ProcCpuTimes> ParseSelfStat(std::string_view text) {
  // pid (comm) state ppid ... : the name may hold blanks and parentheses, so fields count from the last ")"
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return base::Fail("malformed stat line");
  ProcCpuTimes t;
  t.comm = std::string(text.substr(open + 1, close - open - 1));
  std::istringstream rest{std::string(text.substr(close + 1))};
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // after ")": state(0) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(11) stime(12) ... rss(21)
  if (f.size() < 22) return base::Fail("malformed stat line");
  try {
    t.utime = std::stoull(f[11]);
    t.stime = std::stoull(f[12]);
    t.rssPages = std::stoull(f[21]);
  } catch (const std::exception&) {
    return base::Fail("malformed stat line");
  }
  return t;
}

std::vector<CoreTimes> ParseCoreTimes(std::string_view text) {
  std::vector<CoreTimes> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::istringstream ls(line);
    std::string name;
    ls >> name;
    std::vector<uint64_t> v;
    for (uint64_t x; ls >> x;) v.push_back(x);
    if (v.size() < 5) continue;
    CoreTimes c;
    // user nice system idle iowait irq softirq steal (guest time is already in user)
    for (size_t i = 0; i < std::min<size_t>(v.size(), 8); ++i) c.total += v[i];
    c.idle = v[3] + v[4];
    out.push_back(c);
  }
  return out;
}

double BusyPercentSum(const std::vector<CoreTimes>& before, const std::vector<CoreTimes>& after) {
  double sum = 0;
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (after[i].total <= before[i].total) continue;
    const double total = static_cast<double>(after[i].total - before[i].total);
    const double idle = after[i].idle >= before[i].idle ? static_cast<double>(after[i].idle - before[i].idle) : 0;
    sum += std::clamp((total - idle) / total * 100, 0.0, 100.0);
  }
  return sum;
}

base::Result<HostMemory> ParseMemInfo(std::string_view text) {
  HostMemory m;
  bool total = false, available = false;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string key;
    uint64_t kb = 0;
    if (!(ls >> key >> kb)) continue;
    if (key == "MemTotal:") {
      m.total = kb * 1024;
      total = true;
    } else if (key == "MemAvailable:") {
      m.available = kb * 1024;
      available = true;
    }
  }
  if (!total || !available) return base::Fail("MemTotal or MemAvailable missing from meminfo");
  m.used = m.total > m.available ? m.total - m.available : 0;
  return m;
}

std::map<std::string, DiskCounters> ParseDiskStats(std::string_view text) {
  std::map<std::string, DiskCounters> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    uint64_t major = 0, minor = 0;
    std::string name;
    std::vector<uint64_t> v;
    if (!(ls >> major >> minor >> name)) continue;
    for (uint64_t x; ls >> x;) v.push_back(x);
    // reads, reads merged, sectors read, ms reading, writes, writes merged, sectors written, ...
    if (v.size() < 7) continue;
    out[name] = DiskCounters{v[0], v[4], v[2] * 512, v[6] * 512};
  }
  return out;
}

int LogicalCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

base::Result<double> CpuUsage::GetCpuUsage() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (lastUsage_ > 0 && lastUpdate_ && now - *lastUpdate_ < std::chrono::milliseconds(100)) return lastUsage_;
  if (!source_) return base::Fail("process is nil");
  auto secs = source_();
  if (!secs) return base::Fail(secs.error());
  double usage = 0;
  if (baseline_) {
    const double wall = std::chrono::duration<double>(now - baseline_->second).count();
    if (wall > 0) usage = (*secs - baseline_->first) / wall * 100;
  }
  baseline_ = std::make_pair(*secs, now);
  lastUsage_ = usage;
  lastUpdate_ = now;
  return usage;
}

base::Result<double> SystemCpuUsage::GetSystemCpuUsage() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (last_ > 0 && lastUpdate_ && now - *lastUpdate_ < std::chrono::milliseconds(500)) return last_;
  auto before = ReadProcFile("/proc/stat");
  if (!before) return base::Fail(before.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto after = ReadProcFile("/proc/stat");
  if (!after) return base::Fail(after.error());
  last_ = BusyPercentSum(ParseCoreTimes(*before), ParseCoreTimes(*after));
  lastUpdate_ = std::chrono::steady_clock::now();
  return last_;
}

DiskIOUsage::DiskIOUsage(CountersSource source) : source_(std::move(source)) {
  if (auto c = source_(); c) {
    last_ = std::move(*c);
  } else {
    ProfilingLogger().Errorf("NewDiskIOUsage failed to get initial counters: {}", c.error().String());
  }
  lastTime_ = base::Now();
}

std::vector<DiskIOStat> DiskIOUsage::GetDiskIOStats() {
  std::lock_guard lock(mu_);
  auto counters = source_();
  if (!counters) {
    ProfilingLogger().Debugf("GetDiskIOStats failed to get counters: {}", counters.error().String());
    return {};
  }
  const base::TimePoint now = base::Now();
  const double elapsed = std::chrono::duration<double>(now - lastTime_).count();
  if (elapsed < 0.1) {
    ProfilingLogger().Debugf("GetDiskIOStats elapsed time too short: {:.3f}s", elapsed);
    return {};
  }
  auto rate = [elapsed](uint64_t now, uint64_t then) { return now >= then ? static_cast<double>(now - then) / elapsed : 0.0; };
  std::vector<DiskIOStat> out;
  for (const auto& [name, c] : *counters) {
    auto it = last_.find(name);
    if (it == last_.end()) continue;
    const DiskCounters& p = it->second;
    out.push_back({name, rate(c.readBytes, p.readBytes), rate(c.writeBytes, p.writeBytes), rate(c.reads, p.reads), rate(c.writes, p.writes)});
  }
  last_ = std::move(*counters);
  lastTime_ = now;
  return out;
}

ProfileInfo NewProfileInfo() {
  const auto start = std::chrono::steady_clock::now();
  ProfileInfo info;
  auto log = ProfilingLogger();
  try {
    auto stat = ReadProcFile("/proc/self/stat");
    auto parsed = stat ? ParseSelfStat(*stat) : base::Result<ProcCpuTimes>(base::Fail(stat.error()));
    if (!parsed) {
      log.Errorf("Error getting process name: {}", parsed.error().String());
      return {};
    }
    info.ProcessName = parsed->comm;
    info.Pid = static_cast<int32_t>(::getpid());
    // the process's CPU over a 500 ms window of its own
    const auto t0 = std::chrono::steady_clock::now();
    auto c0 = SelfCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto c1 = SelfCpuSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (c0 && c1 && wall > 0) {
      info.CpuPercent = (*c1 - *c0) / wall * 100;
    } else {
      log.Debugf("Error getting CPU percent: {}", (!c0 ? c0 : c1).error().String());
    }
    if (auto s = ReadProcFile("/proc/self/stat"); s) {
      if (auto t = ParseSelfStat(*s); t) info.MemRss = t->rssPages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
      else log.Debugf("Error getting memory info: {}", t.error().String());
    } else {
      log.Debugf("Error getting memory info: {}", s.error().String());
    }
    const auto heap = profiler_kit::runtime::ReadHeapStats();
    info.MemAlloc = heap.InUseBytes;
    info.MemSys = heap.SystemBytes;
    info.MemCgoRss = info.MemRss > info.MemSys ? info.MemRss - info.MemSys : 0;
    info.CpuCores = LogicalCpus();
    if (auto sys = GlobalSystemCpuUsage().GetSystemCpuUsage(); sys) {
      info.SystemCpuPercent = *sys;
    } else {
      log.Debugf("Error getting system CPU percent: {}", sys.error().String());
    }
    auto mem = ReadProcFile("/proc/meminfo");
    auto host = mem ? ParseMemInfo(*mem) : base::Result<HostMemory>(base::Fail(mem.error()));
    if (host) {
      info.MemTotal = host->total;
      info.MemTotalAvailable = host->available;
      info.MemTotalUsed = host->used;
    } else {
      log.Debugf("Error getting virtual memory info: {}", host.error().String());
    }
    info.DiskIO = GlobalDiskIOUsage().GetDiskIOStats();
    info.CostTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  } catch (const std::exception& e) {
    log.Errorf("recover from crash. err: {}, stack: {}", e.what(), "");
    return {};
  }
  return info;
}

void ProfileStat::UpdateProfileStat(const ProfileInfo& sample) {
  std::unique_lock lock(mu_);
  const base::TimePoint now = base::Now();
  current_ = sample;
  if (lastUpdate_ != base::TimePoint{}) {
    profiles_.push_back(sample);
    if (sample.CpuPercent > max_.CpuPercent) max_ = sample;
  } else {
    profiles_ = {sample};
    max_ = average_ = median_ = sample;
    if (intervalActions_.empty()) intervalActions_ = currentActions_;
  }
  const size_t n = profiles_.size();
  double cpu = 0, sys = 0;
  uint64_t rss = 0, alloc = 0, msys = 0, cgo = 0;
  std::vector<double> cpus, syss;
  for (const auto& p : profiles_) {
    cpu += p.CpuPercent;
    sys += p.SystemCpuPercent;
    rss += p.MemRss;
    alloc += p.MemAlloc;
    msys += p.MemSys;
    cgo += p.MemCgoRss;
    cpus.push_back(p.CpuPercent);
    syss.push_back(p.SystemCpuPercent);
  }
  average_.CpuPercent = cpu / static_cast<double>(n);
  average_.SystemCpuPercent = sys / static_cast<double>(n);
  average_.MemRss = rss / n;
  average_.MemAlloc = alloc / n;
  average_.MemSys = msys / n;
  average_.MemCgoRss = cgo / n;
  if (n > 1) {
    median_.CpuPercent = MedianOf(std::move(cpus));
    median_.SystemCpuPercent = MedianOf(std::move(syss));
  }
  lastUpdate_ = now;
  PublishPerformanceEvent(sample);
}

void ProfileStat::AppendAction(const std::string& name) {
  std::unique_lock lock(mu_);
  currentActions_.insert(name);
}

void ProfileStat::RemoveAction(const std::string& name) {
  std::unique_lock lock(mu_);
  currentActions_.erase(name);
}

bool ProfileStat::IsValid() const {
  std::shared_lock lock(mu_);
  return current_.CpuCores > 0;
}

base::Result<std::map<std::string, std::string>> ProfileStat::Export(std::map<std::string, std::string>* partial) const {
  std::shared_lock lock(mu_);
  std::map<std::string, std::string> out;
  const std::pair<const char*, const ProfileInfo*> records[] = {
      {"cur_profiler", &current_}, {"max_profiler", &max_}, {"avg_profiler", &average_}, {"mid_profiler", &median_}};
  for (const auto& [key, rec] : records) {
    auto j = ProfileInfoJson(*rec);
    if (!j) {
      if (partial != nullptr) *partial = out;
      return base::Fail(j.error());
    }
    out[key] = *j;
  }
  out["last_update_millis"] = std::to_string(base::UnixMillis(lastUpdate_));
  std::string actions;
  for (const auto& a : intervalActions_) actions += (actions.empty() ? "" : ",") + a;
  out["actions"] = actions;
  if (partial != nullptr) *partial = out;
  return out;
}

void ProfileStat::Clear() {
  std::unique_lock lock(mu_);
  profiles_.clear();
  max_ = average_ = median_ = ProfileInfo{};
  lastUpdate_ = base::TimePoint{};
  intervalActions_ = currentActions_;
}

void ProfileStat::Reset() {
  Clear();
  ReportProcessCpuUsage();
}

ProfileInfo ProfileStat::Current() const {
  std::shared_lock lock(mu_);
  return current_;
}
ProfileInfo ProfileStat::Max() const {
  std::shared_lock lock(mu_);
  return max_;
}
ProfileInfo ProfileStat::Average() const {
  std::shared_lock lock(mu_);
  return average_;
}
ProfileInfo ProfileStat::Median() const {
  std::shared_lock lock(mu_);
  return median_;
}
size_t ProfileStat::Samples() const {
  std::shared_lock lock(mu_);
  return profiles_.size();
}

ProfileStat& GlobalProfileStat() {
  static auto* stat = new ProfileStat();
  return *stat;
}

CpuUsage& GlobalCpuUsage() {
  static auto* meter = new CpuUsage(SelfCpuSeconds);
  return *meter;
}

SystemCpuUsage& GlobalSystemCpuUsage() {
  static auto* meter = new SystemCpuUsage();
  return *meter;
}

DiskIOUsage& GlobalDiskIOUsage() {
  static auto* meter = new DiskIOUsage(ReadDiskCounters);
  return *meter;
}

void ReportProcessCpuUsage() {
  ProfileInfo sample = NewProfileInfo();
  if (sample.Pid == 0) {
    ProfilingLogger().Warnf("Failed to get process info, pid: {}", sample.Pid);
    return;
  }
  ProfilingLogger().Debug(sample.String());
  GlobalProfileStat().UpdateProfileStat(sample);
}

void initCronProfiler() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)GlobalDiskIOUsage();  // the disk baseline is taken now, so the first sample has rates
    base::Every(base::Background(), kSamplingPeriod, [] { base::Go(ReportProcessCpuUsage); });
  });
}

}  // namespace kemor::common::profiling
