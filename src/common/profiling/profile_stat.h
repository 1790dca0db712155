#pragma once
// Process and host statistics: samples of the engine's CPU and memory and of the host's CPU load, memory
// and disk rates (read from /proc), kept in one process-wide statistic that the heartbeat exports and
// clears, and handed to the deep-profiling trigger.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::common::profiling {

// How often the statistic takes a sample.
inline constexpr base::Duration kSamplingPeriod = std::chrono::seconds(30);

struct DiskIOStat {
  std::string Name;
  double ReadBytesPerSec = 0;
  double WriteBytesPerSec = 0;
  double ReadOpsPerSec = 0;
  double WriteOpsPerSec = 0;
  // "Disk[Name: sda Read: 1.00 MB/s Write: ... ReadIOPS: ... WriteIOPS: ...]"
  std::string String() const;
  KEMOR_FIELDS(io("name", s.Name); io("read_bytes_per_sec", s.ReadBytesPerSec); io("write_bytes_per_sec", s.WriteBytesPerSec);
               io("read_ops_per_sec", s.ReadOpsPerSec); io("write_ops_per_sec", s.WriteOpsPerSec);)
};
KEMOR_RECORD(DiskIOStat);

// One sample; Pid 0 marks an empty one.
struct ProfileInfo {
  std::string ProcessName;
  int32_t Pid = 0;
  double CpuPercent = 0;        // process, percent of one core over 500 ms
  double SystemCpuPercent = 0;  // host, summed over the cores over 500 ms
  int CpuCores = 0;
  uint64_t MemRss = 0;
  uint64_t MemAlloc = 0;  // bytes in the allocator's allocated chunks
  uint64_t MemSys = 0;    // bytes the allocator holds from the system
  uint64_t MemCgoRss = 0;  // MemRss - MemSys when larger, else 0
  uint64_t MemTotal = 0;
  uint64_t MemTotalAvailable = 0;
  uint64_t MemTotalUsed = 0;
  std::vector<DiskIOStat> DiskIO;
  int64_t CostTime = 0;  // ms
  // "PID: 1 CPUUsage: 2.00% ... Cost: 3 ms"
  std::string String() const;
  KEMOR_FIELDS(io("process_name", s.ProcessName); io("pid", s.Pid); io("cpu_percent", s.CpuPercent);
               io("system_cpu_percent", s.SystemCpuPercent); io("cpu_cores", s.CpuCores); io("mem_rss", s.MemRss);
               io("mem_alloc", s.MemAlloc); io("mem_sys", s.MemSys); io("mem_cgo_rss", s.MemCgoRss); io("mem_total", s.MemTotal);
               io("mem_total_available", s.MemTotalAvailable); io("mem_total_used", s.MemTotalUsed); io("disk_io", s.DiskIO);
               io("cost_time", s.CostTime);)
};
KEMOR_RECORD(ProfileInfo);
// The sample as JSON; fails on a value with no JSON form (not a number, infinity).
base::Result<std::string> ProfileInfoJson(const ProfileInfo& p);

// --- /proc readings (texts in, figures out; the meters read the files) ---
struct ProcCpuTimes {
  uint64_t utime = 0, stime = 0;  // clock ticks
  uint64_t rssPages = 0;
  std::string comm;
};
base::Result<ProcCpuTimes> ParseSelfStat(std::string_view text);
struct CoreTimes {
  uint64_t total = 0, idle = 0;  // idle includes I/O wait
};
// The "cpuN" lines of /proc/stat.
std::vector<CoreTimes> ParseCoreTimes(std::string_view text);
// Percent busy of each core between two readings, summed.
double BusyPercentSum(const std::vector<CoreTimes>& before, const std::vector<CoreTimes>& after);
struct HostMemory {
  uint64_t total = 0, available = 0, used = 0;
};
base::Result<HostMemory> ParseMemInfo(std::string_view text);
struct DiskCounters {
  uint64_t reads = 0, writes = 0, readBytes = 0, writeBytes = 0;
};
std::map<std::string, DiskCounters> ParseDiskStats(std::string_view text);
// Logical CPUs this process may run on.
int LogicalCpus();

// Process CPU in percent of one core since the previous reading; the first reading gives 0. A reading
// above 0 is served for 100 ms.
class CpuUsage {
 public:
  using TimesSource = std::function<base::Result<double>()>;  // user + system seconds of the process
  explicit CpuUsage(TimesSource source) : source_(std::move(source)) {}
  base::Result<double> GetCpuUsage();

 private:
  std::mutex mu_;
  TimesSource source_;  // empty: the process handle could not be opened
  double lastUsage_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastUpdate_;
  std::optional<std::pair<double, std::chrono::steady_clock::time_point>> baseline_;
};

// Host CPU summed over the cores, measured over 500 ms; a reading above 0 is served for 500 ms.
class SystemCpuUsage {
 public:
  base::Result<double> GetSystemCpuUsage();

 private:
  std::mutex mu_;
  double last_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastUpdate_;
};

// Disk rates since the previous reading (on the process clock).
class DiskIOUsage {
 public:
  using CountersSource = std::function<base::Result<std::map<std::string, DiskCounters>>()>;
  explicit DiskIOUsage(CountersSource source);
  std::vector<DiskIOStat> GetDiskIOStats();

 private:
  std::mutex mu_;
  CountersSource source_;
  std::map<std::string, DiskCounters> last_;
  base::TimePoint lastTime_;
};

// One sample; blocks about one second.
ProfileInfo NewProfileInfo();

class ProfileStat {
 public:
  void UpdateProfileStat(const ProfileInfo& sample);
  void AppendAction(const std::string& name);
  void RemoveAction(const std::string& name);
  // True once any sample was stored.
  bool IsValid() const;
  // cur_profiler, max_profiler, avg_profiler, mid_profiler (JSON), last_update_millis, actions. On a value
  // with no JSON form, the keys filled so far and the error.
  base::Result<std::map<std::string, std::string>> Export(std::map<std::string, std::string>* partial = nullptr) const;
  void Clear();
  // Clear, then one sampling run at once.
  void Reset();

  ProfileInfo Current() const;
  ProfileInfo Max() const;
  ProfileInfo Average() const;
  ProfileInfo Median() const;
  size_t Samples() const;

 private:
  mutable std::shared_mutex mu_;
  ProfileInfo current_, max_, average_, median_;
  std::vector<ProfileInfo> profiles_;
  base::TimePoint lastUpdate_{};
  std::set<std::string> currentActions_, intervalActions_;
};

// The process-wide statistic and meters.
ProfileStat& GlobalProfileStat();
CpuUsage& GlobalCpuUsage();
SystemCpuUsage& GlobalSystemCpuUsage();
DiskIOUsage& GlobalDiskIOUsage();

// One sampling run: a sample stored in the statistic (an empty one is logged and dropped).
void ReportProcessCpuUsage();
// The 30 s schedule of sampling runs on the process clock (once per process).
void initCronProfiler();

}  // namespace kemor::common::profiling
