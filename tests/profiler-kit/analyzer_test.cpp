// The analysis: type inference, the parsers' weights and frames, the summary text, a live CPU profile of a
// busy function, and the stop callbacks.
#include "profiler-kit/analyzer/analyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "profiler-kit/callback/callback.h"
#include "profiler-kit/pprof/profile.h"
#include "profiler-kit/profiler/profiler.h"
#include "profiling_fixtures.h"
#include "support/test_util.h"

namespace kemor::profiler_kit::analyzer {

// Kept out of line so that it shows as its own frame.
__attribute__((noinline)) double AnalyzerTestBusyLoop(std::chrono::milliseconds forHowLong) {
  volatile double acc = 0;
  const auto end = std::chrono::steady_clock::now() + forHowLong;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 10000; ++i) acc = acc + static_cast<double>(i) * 1.0000001;
  }
  return acc;
}

namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::RandomKey;

// f1 leaf under main, f2 recursive twice in one stack.
pprof::Profile CpuProfile(int64_t period, int64_t durationNanos) {
  pprof::Profile p;
  p.SampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
  p.PeriodType = {"cpu", "nanoseconds"};
  p.Period = period;
  p.DurationNanos = durationNanos;
  p.Functions = {{1, "kemor::app::Leaf()", "", "/src/app/leaf.cpp", 0}, {2, "kemor::app::Walk(int)", "", "/src/app/walk.cpp", 0},
                 {3, "main", "", "", 0}};
  p.Locations = {{1, 0, 1, {{1, 10}}}, {2, 0, 2, {{2, 20}}}, {3, 0, 3, {{3, 30}}}};
  p.Samples = {{{1, 3}, {200, 0}}, {{2, 2, 3}, {50, 0}}};
  return p;
}

std::string WriteProfile(const kemor::testing::TempDir& dir, const std::string& name, const pprof::Profile& p,
                         const std::optional<std::string>& key = std::nullopt) {
  const std::string path = dir.File(name);
  std::optional<crypto::EncryptionConfig> cfg;
  if (key) cfg = crypto::EncryptionConfig{true, *key};
  auto w = crypto::CreateWriter(cfg, path);
  EXPECT_TRUE(w.has_value());
  EXPECT_TRUE((*w)->Write(pprof::Gzip(pprof::Encode(p))).has_value());
  EXPECT_TRUE((*w)->Close().has_value());
  return path;
}

TEST(ProfileAnalysis, CpuFiguresAndText) {
  kemor::testing::TempDir dir("kan");
  CapturedLog log;
  const std::string key = RandomKey();
  auto a = NewAnalyzerWithOptions({key, log.Structured(), 0, "", "", false});
  const std::string path = WriteProfile(dir, "x_cpu.pprof.enc", CpuProfile(10'000'000, 5'000'000'000), key);
  auto r = a.AnalyzeFile(path, "");
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->ProfileType, "cpu");
  EXPECT_EQ(r->TotalSamples, 250);
  EXPECT_DOUBLE_EQ(r->CPUUsage, 50);
  ASSERT_EQ(r->TopFunctions.size(), 3u);
  // main is in every stack; Walk is counted twice in its one sample
  EXPECT_EQ(r->TopFunctions[0].Name, "main");
  EXPECT_EQ(r->TopFunctions[0].Samples, 250);
  EXPECT_EQ(r->TopFunctions[1].Name, "kemor::app::Leaf()");
  EXPECT_EQ(r->TopFunctions[2].Samples, 100);
  EXPECT_DOUBLE_EQ(r->TopFunctions[2].CPUTimeSeconds, 1.0);
  EXPECT_EQ(r->TopFunctions[1].Package, "kemor");
  EXPECT_EQ(r->TopFunctions[1].Function, "Leaf()");
  const std::string text = r->String();
  for (const char* want : {"=== CPU Profile ===\n", "Total Samples: 250\n", "Duration: 5.00 seconds\n", "CPU Usage: 50.00%\n",
                           "Sampling Rate: 100 Hz\n", "\nTop Functions:\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_NE(text.find(std::string(90, '-') + "\n"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("{:<6} {:>10} {:>12} {:7.2f}% {}\n", 1, "250", "2.50s", 100.0, "main")), std::string::npos) << text;
}

TEST(ProfileAnalysis, MemoryAndGoroutineParsers) {
  kemor::testing::TempDir dir("kan");
  auto a = NewAnalyzerWithOptions({});
  pprof::Profile heap;
  heap.SampleTypes = {{"alloc_objects", "count"}, {"alloc_space", "bytes"}, {"inuse_objects", "count"}, {"inuse_space", "bytes"}};
  heap.Functions = {{1, "kemor::store::Grow()", "", "/x/store/grow.cpp", 0}, {2, "caller", "", "", 0}};
  heap.Locations = {{1, 0, 1, {{1, 12}}}, {2, 0, 2, {{2, 0}}}, {3, 0, 3, {}}};
  heap.Samples = {{{1, 2}, {1, 3145728, 1, 3145728}}, {{2}, {1, 2048, 1, 2048}}, {{3}, {1, 512, 1, 512}}, {{}, {1, 1, 1, 1}}};
  auto m = a.AnalyzeFile(WriteProfile(dir, "tmp/heap_1.pprof", heap), "");
  ASSERT_TRUE(m.has_value()) << m.error().String();
  EXPECT_EQ(m->ProfileType, "memory");
  EXPECT_EQ(m->TotalSamples, 3145728 + 2048 + 512 + 1);
  ASSERT_EQ(m->TopFunctions.size(), 2u);  // leaf frames only; a location without lines is passed over
  EXPECT_EQ(m->TopFunctions[0].Name, "kemor::store::Grow()");
  const std::string text = m->String();
  EXPECT_NE(text.find("Total Allocation: 3148289 bytes (3.00 MB)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("3.00MB"), std::string::npos);
  EXPECT_NE(text.find("2.00KB"), std::string::npos);
  EXPECT_NE(text.find("grow.cpp:12\n"), std::string::npos) << text;

  pprof::Profile threads;
  threads.SampleTypes = {{"threads", "count"}};
  threads.Samples = {{{}, {4}}};
  auto g = a.AnalyzeFile(WriteProfile(dir, "g.pprof", threads), "goroutine");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->TotalSamples, 4);
  EXPECT_NE(g->String().find("Total Goroutines: 4\n\nNo functions found.\n"), std::string::npos) << g->String();
}

TEST(ProfileAnalysis, TypesFilesAndFailures) {
  kemor::testing::TempDir dir("kan");
  CapturedLog log;
  auto a = NewAnalyzerWithOptions({"", log.Structured(), 2, "", "", false});
  const std::string cpu = WriteProfile(dir, "cpu-tests/heap.pprof", CpuProfile(0, 0));
  dir.Write("trace.out", "kemor-trace 1\n");
  dir.Write("garbage.pprof", "not a profile");
  auto r = a.AnalyzeFile(cpu, "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ProfileType, "cpu");  // "cpu" anywhere in the path wins
  EXPECT_EQ(r->TopFunctions.size(), 2u);  // TopN 2
  EXPECT_EQ(r->CPUUsage, 0);

  auto files = a.AnalyzeFiles({{"cpu", cpu}, {"trace", dir.File("trace.out")}, {"gc", dir.File("trace.out")}});
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->size(), 1u);
  EXPECT_EQ(log.Count(common::logging::Level::Warn, "Unsupported profile type, skipping"), 2);

  struct Case {
    std::map<std::string, std::string> files;
    std::string error;
  };
  const Case cases[] = {
      {{{"cpu", dir.File("garbage.pprof")}}, "failed to parse CPU profile: "},
      {{{"memory", dir.File("garbage.pprof")}}, "failed to parse memory profile: "},
      {{{"cpu", dir.File("missing.pprof")}}, "failed to read profile file: "},
  };
  for (const auto& c : cases) {
    auto got = a.AnalyzeFiles(c.files);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().String().rfind(c.error, 0), 0u) << got.error().String();
  }
  parsers::AnalysisResult failed;
  ASSERT_FALSE(a.AnalyzeFile(dir.File("garbage.pprof"), "cpu", &failed).has_value());
  EXPECT_EQ(failed.String().rfind("[CPU] Error: failed to parse CPU profile: ", 0), 0u);
  EXPECT_EQ(a.AnalyzeFile(cpu, "trace").error().String(), "unsupported profile type: trace");

  // an encrypted file and no key
  const std::string enc = WriteProfile(dir, "e_cpu.pprof.enc", CpuProfile(0, 0), RandomKey());
  EXPECT_EQ(a.AnalyzeFile(enc, "").error().String(),
            "failed to read profile file: failed to create encrypted reader: encrypted file requires 32-byte key");
}

TEST(ProfileAnalysis, Formats) {
  EXPECT_EQ(parsers::FormatCPUTime(0.0005), "500.00μs");
  EXPECT_EQ(parsers::FormatCPUTime(0.25), "250.00ms");
  EXPECT_EQ(parsers::FormatCPUTime(2), "2.00s");
  EXPECT_EQ(parsers::FormatSamples("memory", 3145728), "3.00MB");
  EXPECT_EQ(parsers::FormatSamples("memory", 2048), "2.00KB");
  EXPECT_EQ(parsers::FormatSamples("memory", 512), "512B");
  EXPECT_EQ(parsers::FormatSamples("cpu", 3145728), "3145728");
  struct Name {
    std::string name, package, function;
  };
  const Name names[] = {
      {"app.run", "app", "run"},
      {"lib/store.Pool.Get", "lib/store", "Get"},
      {"a.b/x/y.Run", "a", "Run"},
      {"main", "", "main"},
      {"kemor::a::b::Run(std::string const&)", "kemor::a", "Run(std::string const&)"},
      {"std::vector<kemor::x::Y>::push_back(kemor::x::Y&&)", "std", "push_back(kemor::x::Y&&)"},
      {"ends.", "ends", "ends."},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(parsers::PackageOf(n.name), n.package);
    EXPECT_EQ(parsers::FunctionOf(n.name), n.function);
  }
}

// A real CPU profile of a busy function, encrypted, then analysed; and the engine's stop callbacks.
TEST(ProfileAnalysis, LiveCpuProfileNamesTheBusyFunctionAndTheCallbacksClean) {
  kemor::testing::TempDir dir("kan");
  CapturedLog log;
  const std::string key = RandomKey();
  profiler::Config c;
  c.Enabled = true;
  c.OutputDir = dir.File("out");
  c.FilePrefix = "live";
  c.Log = log.Structured();
  c.EnableTrace = c.EnableGC = false;
  c.EncryptionConfig = std::make_shared<crypto::EncryptionConfig>(crypto::EncryptionConfig{true, key});
  auto p = profiler::Profiler::NewProfilerWithConfig(c);
  ASSERT_TRUE(p->Start(base::Duration{0}).has_value());
  (void)AnalyzerTestBusyLoop(std::chrono::milliseconds(1500));
  auto files = p->Stop();
  ASSERT_TRUE(files.has_value()) << files.error().String();

  // every frame of the busy thread has the same count: keep enough entries to hold its whole stack
  auto a = NewAnalyzerWithOptions({key, log.Structured(), 40, "", "", false});
  auto r = a.AnalyzeFile(files->at("cpu"), "");
  ASSERT_TRUE(r.has_value()) << r.error().String();
  const std::string text = r->String();
  EXPECT_NE(text.find("=== CPU Profile ===\n"), std::string::npos);
  EXPECT_NE(text.find("Sampling Rate: 100 Hz\n"), std::string::npos) << text;
  EXPECT_GT(r->TotalSamples, 20) << text;
  bool found = false;
  for (const auto& f : r->TopFunctions) found |= f.Name.find("AnalyzerTestBusyLoop") != std::string::npos;
  EXPECT_TRUE(found) << text;

  auto analyse = callback::AnalyzePerformanceOnStop({key, log.Structured(), 10, "", "", false});
  callback::Chain({analyse, callback::CleanFiles})(*files, std::nullopt, std::chrono::seconds(1), options::StopReasonAutoStop);
  EXPECT_EQ(log.Count(common::logging::Level::Info, "performance cpu, result: === CPU Profile ==="), 1);
  EXPECT_EQ(log.Count(common::logging::Level::Info, "performance memory, result: === MEMORY Profile ==="), 1);
  EXPECT_EQ(log.Count(common::logging::Level::Info, "performance goroutine, result: === GOROUTINE Profile ==="), 1);
  for (const auto& [name, path] : *files) EXPECT_FALSE(fs::exists(path)) << name;
}

}  // namespace
}  // namespace kemor::profiler_kit::analyzer
