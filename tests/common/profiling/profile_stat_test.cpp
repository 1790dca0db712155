// Process statistics: the /proc readings, the meters' caches and baselines, and the statistic's interval
// figures and export.
#include "common/profiling/profile_stat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <unistd.h>

namespace kemor::common::profiling {
namespace {

TEST(ProcReadings, SelfStatMemInfoDisksAndCores) {
  // a process name with blanks and parentheses
  const std::string stat = "4242 (kemor (x) y) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 9 0 100 12345 678 18446744073709551615";
  auto s = ParseSelfStat(stat);
  ASSERT_TRUE(s.has_value()) << s.error().String();
  EXPECT_EQ(s->comm, "kemor (x) y");
  EXPECT_EQ(s->utime, 250u);
  EXPECT_EQ(s->stime, 75u);
  EXPECT_EQ(s->rssPages, 678u);
  EXPECT_FALSE(ParseSelfStat("4242 kemor S 1").has_value());

  auto m = ParseMemInfo("MemTotal:       16000000 kB\nMemFree:         1000 kB\nMemAvailable:    4000000 kB\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->total, 16000000ull * 1024);
  EXPECT_EQ(m->available, 4000000ull * 1024);
  EXPECT_EQ(m->used, 12000000ull * 1024);
  EXPECT_FALSE(ParseMemInfo("MemTotal: 1 kB\n").has_value());

  auto d = ParseDiskStats(
      "   8       0 sda 100 5 2000 40 50 6 800 30 0 60 70\n"
      "   8       1 sda1 10 0 20 4 5 0 8 3 0 6 7 0 0 0 0\n"
      " 259       0 short 1 2 3\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d["sda"].reads, 100u);
  EXPECT_EQ(d["sda"].writes, 50u);
  EXPECT_EQ(d["sda"].readBytes, 2000u * 512);
  EXPECT_EQ(d["sda"].writeBytes, 800u * 512);

  const auto before = ParseCoreTimes("cpu  1 1 1 1 1 1 1 1\ncpu0 100 0 100 700 100 0 0 0\ncpu1 0 0 0 1000 0 0 0 0\nintr 5\n");
  const auto after = ParseCoreTimes("cpu  9 9 9 9 9 9 9 9\ncpu0 300 0 200 800 100 0 0 0\ncpu1 0 0 0 1100 0 0 0 0\n");
  ASSERT_EQ(before.size(), 2u);
  // core 0: 300 busy of 400; core 1: idle
  EXPECT_DOUBLE_EQ(BusyPercentSum(before, after), 75.0);
  EXPECT_GE(LogicalCpus(), 1);
}

TEST(Meters, ProcessCpuBaselineAndMissingProcess) {
  double seconds = 10;
  CpuUsage meter([&seconds]() -> base::Result<double> { return seconds; });
  auto first = meter.GetCpuUsage();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 0);  // baseline only
  usleep(20000);
  seconds += 0.01;
  auto second = meter.GetCpuUsage();  // 0 is never served from the cache
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(*second, 0);
  seconds += 5;
  EXPECT_EQ(*meter.GetCpuUsage(), *second);  // within 100 ms: the cached reading

  CpuUsage none(nullptr);
  auto err = none.GetCpuUsage();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().String(), "process is nil");
}

TEST(Meters, DiskRatesAgainstTheKeptBaseline) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  std::map<std::string, DiskCounters> counters = {{"sda", {100, 100, 1000, 1000}}, {"sdb", {50, 50, 500, 500}}};
  DiskIOUsage meter([&counters]() -> base::Result<std::map<std::string, DiskCounters>> { return counters; });
  clock->Advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(meter.GetDiskIOStats().empty());  // too soon: the baseline stays
  counters = {{"sda", {300, 100, 5000, 1000}}, {"sdb", {10, 50, 500, 500}}, {"sdc", {1, 1, 1, 1}}};
  clock->Advance(std::chrono::milliseconds(1950));
  auto stats = meter.GetDiskIOStats();
  base::SetClock(nullptr);
  ASSERT_EQ(stats.size(), 2u);  // sdc is new: no entry this time
  std::map<std::string, DiskIOStat> by;
  for (const auto& s : stats) by[s.Name] = s;
  EXPECT_DOUBLE_EQ(by["sda"].ReadOpsPerSec, 100.0);  // 200 reads in 2 s, measured from the first baseline
  EXPECT_DOUBLE_EQ(by["sda"].ReadBytesPerSec, 2000.0);
  EXPECT_DOUBLE_EQ(by["sda"].WriteOpsPerSec, 0.0);
  EXPECT_DOUBLE_EQ(by["sdb"].ReadOpsPerSec, 0.0);  // a counter that went down
  EXPECT_EQ(by["sda"].String(), "Disk[Name: sda Read: 0.00 MB/s Write: 0.00 MB/s ReadIOPS: 100.00 WriteIOPS: 0.00]");
}

ProfileInfo Info(const std::string& name, double cpu, double sys, uint64_t rss) {
  ProfileInfo p;
  p.ProcessName = name;
  p.Pid = 7;
  p.CpuPercent = cpu;
  p.SystemCpuPercent = sys;
  p.CpuCores = 4;
  p.MemRss = rss;
  p.MemAlloc = rss;
  p.MemTotal = 1 << 30;
  return p;
}

TEST(ProfileStatInterval, MaxAverageMedianAndActions) {
  ProfileStat stat;
  EXPECT_FALSE(stat.IsValid());
  stat.AppendAction("index_building");
  stat.UpdateProfileStat(Info("first", 10, 100, 3));
  EXPECT_EQ(stat.Max().ProcessName, "first");
  EXPECT_EQ(stat.Average().CpuPercent, 10);
  EXPECT_EQ(stat.Median().CpuPercent, 10);
  stat.RemoveAction("index_building");
  stat.AppendAction("passing");
  stat.RemoveAction("passing");  // added and removed within the interval: never listed
  stat.UpdateProfileStat(Info("second", 10, 300, 4));
  EXPECT_EQ(stat.Max().ProcessName, "first");  // a tie keeps the earlier sample
  EXPECT_EQ(stat.Average().MemRss, 3u);        // truncated mean of 3 and 4
  EXPECT_EQ(stat.Median().SystemCpuPercent, 200);
  EXPECT_EQ(stat.Median().ProcessName, "first");
  stat.UpdateProfileStat(Info("third", 40, 50, 5));
  EXPECT_EQ(stat.Max().ProcessName, "third");
  EXPECT_EQ(stat.Median().CpuPercent, 10);
  EXPECT_EQ(stat.Median().SystemCpuPercent, 100);
  EXPECT_DOUBLE_EQ(stat.Average().CpuPercent, 20);

  auto out = stat.Export();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->at("actions"), "index_building");
  auto cur = nlohmann::json::parse(out->at("cur_profiler"));
  EXPECT_EQ(cur["process_name"], "third");
  EXPECT_TRUE(cur["disk_io"].is_null());
  EXPECT_EQ(cur.size(), 14u);
  EXPECT_EQ(nlohmann::json::parse(out->at("max_profiler"))["cpu_percent"], 40.0);
  EXPECT_NE(out->at("last_update_millis"), "0");

  stat.Clear();
  EXPECT_TRUE(stat.IsValid());
  EXPECT_EQ(stat.Samples(), 0u);
  EXPECT_EQ(stat.Export()->at("actions"), "");
  EXPECT_EQ(stat.Current().ProcessName, "third");
}

TEST(ProfileStatInterval, ExportStopsAtAValueWithoutJson) {
  ProfileStat stat;
  stat.UpdateProfileStat(Info("ok", 1, 1, 1));
  stat.UpdateProfileStat(Info("nan", std::nan(""), 1, 1));
  std::map<std::string, std::string> partial;
  auto out = stat.Export(&partial);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(partial.empty());  // the current sample, the first key, has no JSON form
}

TEST(ProfileStatInterval, TextForms) {
  ProfileInfo p = Info("k", 12.5, 150, 3 * 1048576);
  p.DiskIO = {{"sda", 1048576, 2097152, 3, 4}};
  p.CostTime = 1002;
  EXPECT_EQ(p.String(),
            "PID: 7 CPUUsage: 12.50% SystemCPU: 150.00% CpuCores: 4 MemRss: 3.00 MB MemAlloc: 3.00 MB MemSys: 0.00 MB "
            "MemCgoRss: 0.00 MB MemTotal: 1024.00 MB MemTotalUsed: 0.00 MB "
            "Disk[Name: sda Read: 1.00 MB/s Write: 2.00 MB/s ReadIOPS: 3.00 WriteIOPS: 4.00] Cost: 1002 ms");
}

// One real sample of this process.
TEST(ProfileStatInterval, ARealSampleOfThisProcess) {
  ProfileInfo p = NewProfileInfo();
  EXPECT_EQ(p.Pid, static_cast<int32_t>(::getpid()));
  EXPECT_FALSE(p.ProcessName.empty());
  EXPECT_EQ(p.CpuCores, LogicalCpus());
  EXPECT_GT(p.MemRss, 0u);
  EXPECT_GT(p.MemTotal, p.MemTotalAvailable);
  EXPECT_GE(p.CostTime, 500);
}

}  // namespace
}  // namespace kemor::common::profiling
