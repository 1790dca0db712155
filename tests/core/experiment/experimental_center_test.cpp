#include "core/experiment/experimental_center.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/test_wait.h"
#include "config/log_capture.h"
#include "support/test_util.h"

namespace kemor::core::experiment {
namespace {

using config::testing::LogCapture;

// Records callback calls and lets a test wait for them. Every scheduled callback run holds its own
// copy of the callback, so once only the registered copy is left no run is pending or running.
// Declare it before the centre: the centre's copy reports to it when destroyed.
struct CallbackRecorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Configs, Configs>> calls;
  int copies = 0;  // live copies of the callback

  struct Fn {
    CallbackRecorder* rec;
    bool throws;
    Fn(CallbackRecorder* r, bool t) : rec(r), throws(t) { rec->Track(+1); }
    Fn(const Fn& o) : rec(o.rec), throws(o.throws) { rec->Track(+1); }
    Fn& operator=(const Fn&) = delete;
    ~Fn() { rec->Track(-1); }
    void operator()(const Configs& o, const Configs& n) const {
      {
        std::lock_guard lock(rec->mu);
        rec->calls.emplace_back(o, n);
        rec->cv.notify_all();
      }
      if (throws) throw std::runtime_error("boom");
    }
  };

  void Track(int d) {
    std::lock_guard lock(mu);
    copies += d;
    cv.notify_all();
  }
  // Waits for the runs still holding a copy, so none outlives the recorder.
  ~CallbackRecorder() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return copies == 0; });
  }
  UpdateCallback Callback(bool throws = false) { return Fn(this, throws); }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= n; });
  }
  // Waits until every scheduled run finished and released its copy; the number of calls then.
  size_t SettledCount() {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return copies <= 1; })) << copies << " copies left";
    return calls.size();
  }
};

using ::kemor::testing::ScopedEnv;

TEST(ExperimentalCenterTest, FirstEmptyMapAppliesOnceAndRunsCallbacksWithNoFlags) {
  CallbackRecorder rec;
  ExperimentalCenter c;
  c.RegisterCallback(rec.Callback());
  EXPECT_TRUE(c.UpdateAll({}));
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_TRUE(rec.calls[0].first.empty());
  EXPECT_TRUE(rec.calls[0].second.empty());
  EXPECT_FALSE(c.UpdateAll({}));
  EXPECT_EQ(rec.SettledCount(), 1u);
}

TEST(ExperimentalCenterTest, SameEntriesInAnotherOrderAreSkippedByDigest) {
  CallbackRecorder rec;
  ExperimentalCenter c;
  c.RegisterCallback(rec.Callback());
  EXPECT_TRUE(c.UpdateAll({{"client.a", "1"}, {"client.b", "2"}}));
  std::string first = c.Md5();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_FALSE(c.UpdateAll({{"client.b", "2"}, {"client.a", "1"}}));
  EXPECT_TRUE(c.UpdateAll({{"client.a", "1"}, {"client.b", "3"}}));
  ASSERT_TRUE(rec.WaitFor(2));
  ASSERT_EQ(rec.SettledCount(), 2u);
  // Old and new flags of the second change, seen second.
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.calls[1].first.at("client").at("b").Value, "2");
  EXPECT_EQ(rec.calls[1].second.at("client").at("b").Value, "3");
  EXPECT_EQ(rec.calls[1].second.at("client").at("a").Value, "1");
}

// A listener that is still busy with one update gets the later ones afterwards, in order, each with
// the flags before and after it; another listener is not held up by the slow one.
TEST(ExperimentalCenterTest, ListenerSeesUpdatesOneAtATimeInOrder) {
  // Shared with the callback's runs, which may outlive the test body by a moment.
  struct Slow {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int running = 0, overlap = 0;
    std::vector<std::string> seen;
  };
  auto slow = std::make_shared<Slow>();
  CallbackRecorder fast;
  ExperimentalCenter c;
  c.RegisterCallback([slow](const Configs& o, const Configs& n) {
    std::unique_lock lock(slow->mu);
    if (slow->running++ != 0) slow->overlap++;
    slow->cv.wait_for(lock, std::chrono::seconds(5), [&] { return slow->open; });
    std::string before = o.count("client") ? o.at("client").at("v").Value : "-";
    slow->seen.push_back(before + ">" + n.at("client").at("v").Value);
    slow->running--;
  });
  c.RegisterCallback(fast.Callback());
  for (int i = 1; i <= 6; i++) ASSERT_TRUE(c.UpdateAll({{"client.v", std::to_string(i)}}));
  ASSERT_TRUE(fast.WaitFor(6));  // the slow listener is still held at its first update
  {
    std::lock_guard lock(fast.mu);
    for (int i = 0; i < 6; i++) EXPECT_EQ(fast.calls[i].second.at("client").at("v").Value, std::to_string(i + 1));
  }
  {
    std::lock_guard lock(slow->mu);
    EXPECT_TRUE(slow->seen.empty());
    slow->open = true;
  }
  slow->cv.notify_all();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lock(slow->mu);
    return slow->seen.size() == 6;
  }));
  std::lock_guard lock(slow->mu);
  EXPECT_EQ(slow->seen, (std::vector<std::string>{"->1", "1>2", "2>3", "3>4", "4>5", "5>6"}));
  EXPECT_EQ(slow->overlap, 0);
}

TEST(ExperimentalCenterTest, DigestIsOverSortedKeyValueTexts) {
  // "a.b=2" sorts before "a=1" ('.' < '='), so the joined text is "a.b=2a=1".
  EXPECT_EQ(Md5Config({{"a", "1"}, {"a.b", "2"}}), "8d373354579b6ee1198d610bc8041aea");
  EXPECT_EQ(Md5Config({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Config({{"a", "1"}}), "3872c9ae3f427af0be0ead09d07ae2cf");  // md5("a=1")
}

TEST(ExperimentalCenterTest, FilesFlatKeysByScope) {
  ExperimentalCenter c;
  c.UpdateAll({{"client.a.b", "x"}, {"nodot", "y"}, {"client.", "z"}, {".lost", "w"}, {"common.k", "v"}});
  EXPECT_EQ(c.GetStringConfigValue("a.b", "client", "d"), "x");
  EXPECT_EQ(c.GetStringConfigValue("nodot", "", "d"), "d");
  EXPECT_EQ(c.GetStringConfigValue("", "client", "d"), "d");
  EXPECT_EQ(c.GetStringConfigValue("lost", "", "d"), "w");  // only the empty scope sees it
  EXPECT_EQ(c.GetStringConfigValue("lost", "client", "d"), "d");
  EXPECT_EQ(c.GetExperimentConfigs("client"), (std::map<std::string, std::string>{{"a.b", "x"}}));
  // Flags missing from the next map disappear.
  c.UpdateAll({{"common.k", "v"}});
  EXPECT_EQ(c.GetStringConfigValue("a.b", "client", "gone"), "gone");
}

TEST(ExperimentalCenterTest, TypedGettersParseOrFallBackWithLogLine) {
  ExperimentalCenter c;
  c.UpdateAll({{"client.i", "42"},     {"client.ineg", "-7"},   {"client.iplus", "+8"},
               {"client.ibad", "4x"},  {"client.ispace", " 4"}, {"client.ibig", "9223372036854775808"},
               {"client.btrue", "True"}, {"client.bone", "1"},  {"client.byes", "yes"},
               {"client.d", "1.5e3"},  {"client.dhex", "0x1p-2"}, {"client.dinf", "-Infinity"},
               {"client.dbad", "1,5"}, {"client.dhuge", "1e400"}, {"client.empty", ""}});
  struct IntCase { const char* key; int64_t want; bool logged; };
  for (auto tc : {IntCase{"i", 42, false}, IntCase{"ineg", -7, false}, IntCase{"iplus", 8, false},
                  IntCase{"ibad", 99, true}, IntCase{"ispace", 99, true}, IntCase{"ibig", 99, true},
                  IntCase{"missing", 99, false}}) {
    LogCapture logs;
    EXPECT_EQ(c.GetIntConfigValue(tc.key, "client", 99), tc.want) << tc.key;
    EXPECT_EQ(logs.HasPrefix("illegal config key: " + std::string(tc.key) + ", val: "), tc.logged) << tc.key;
  }
  struct BoolCase { const char* key; bool def; bool want; bool logged; };
  for (auto tc : {BoolCase{"btrue", false, true, false}, BoolCase{"bone", false, true, false},
                  BoolCase{"byes", false, false, true}, BoolCase{"byes", true, true, true},
                  BoolCase{"empty", true, true, true}}) {
    LogCapture logs;
    EXPECT_EQ(c.GetBoolConfigValue(tc.key, "client", tc.def), tc.want) << tc.key;
    EXPECT_EQ(logs.Has(fmt::format("illegal config key: {}, val: {}", tc.key,
                                   c.GetStringConfigValue(tc.key, "client", ""))),
              tc.logged)
        << tc.key;
  }
  struct DoubleCase { const char* key; double want; bool logged; };
  for (auto tc : {DoubleCase{"d", 1500, false}, DoubleCase{"dhex", 0.25, false},
                  DoubleCase{"dinf", -HUGE_VAL, false}, DoubleCase{"dbad", -1, true},
                  DoubleCase{"dhuge", -1, true}}) {
    LogCapture logs;
    EXPECT_EQ(c.GetDoubleConfigValue(tc.key, "client", -1), tc.want) << tc.key;
    EXPECT_EQ(logs.HasPrefix("illegal config key: " + std::string(tc.key) + ", value: "), tc.logged) << tc.key;
  }
  EXPECT_EQ(c.GetStringConfigValue("empty", "client", "def"), "");
}

TEST(ExperimentalCenterTest, EnvironmentOverridesValidValuesOnly) {
  ExperimentalCenter c;
  c.UpdateAll({{"client.codebase.graph.max.file.count", "500"}, {"client.wiki.auto.update.enabled", "false"}});
  EXPECT_EQ(ExpKey2EnvKey("wiki.auto.update.enabled", "client"), "TAVISH_CLIENT_WIKI_AUTO_UPDATE_ENABLED");
  const std::string intVar = "TAVISH_CLIENT_CODEBASE_GRAPH_MAX_FILE_COUNT";
  const std::string boolVar = "TAVISH_CLIENT_WIKI_AUTO_UPDATE_ENABLED";
  struct Case { const char* env; int64_t wantInt; };
  for (auto tc : {Case{"1200", 1200}, Case{"-3", -3}, Case{"lots", 500}, Case{"", 500}, Case{nullptr, 500}}) {
    ScopedEnv e(intVar, tc.env);
    LogCapture logs;
    EXPECT_EQ(c.GetIntConfigWithEnv("codebase.graph.max.file.count", "client", 7), tc.wantInt);
    EXPECT_TRUE(logs.Lines().empty()) << "no line for the variable";
  }
  struct BoolCase { const char* env; bool want; };
  for (auto tc : {BoolCase{"1", true}, BoolCase{"T", true}, BoolCase{"TRUE", true}, BoolCase{"True", true},
                  BoolCase{"yes", false}, BoolCase{"tRuE", false}, BoolCase{"0", false}}) {
    ScopedEnv e(boolVar, tc.env);
    EXPECT_EQ(c.GetBoolConfigWithEnv("wiki.auto.update.enabled", "client", true), tc.want) << tc.env;
  }
  {
    ScopedEnv e("TAVISH_CLIENT_MISSING_FLAG", "2.5");
    EXPECT_EQ(c.GetDoubleConfigWithEnv("missing.flag", "client", 1), 2.5);
    EXPECT_EQ(c.GetStringConfigWithEnv("missing.flag", "client", "d"), "2.5");
    EXPECT_EQ(c.GetIntConfigWithEnv("missing.flag", "client", 9), 9);
  }
}

TEST(ExperimentalCenterTest, StringMapConfigParsesPairs) {
  ExperimentalCenter c;
  c.UpdateAll({{"client.m", "a:1, b : 2,c,x:y:z"}, {"client.none", "c,x:y:z"}});
  std::map<std::string, std::string> def{{"d", "d"}};
  EXPECT_EQ(c.GetStringMapConfigWithEnv("m", "client", def),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(c.GetStringMapConfigWithEnv("none", "client", def).empty());
  EXPECT_EQ(c.GetStringMapConfigWithEnv("absent", "client", def), def);
  ScopedEnv e("TAVISH_CLIENT_M", "k:v");
  EXPECT_EQ(c.GetStringMapConfigWithEnv("m", "client", def), (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(ExperimentalCenterTest, EditorSeriesMergeOverCommon) {
  ExperimentalCenter c;
  c.UpdateAll({{"common.a", "1"}, {"common.b", "2"}, {"vscode.b", "3"}, {"jetbrains.j", "9"}, {"other.o", "1"}});
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(c.GetExperimentConfigs("vscode"), (M{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(c.GetExperimentConfigs("common"), (M{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(c.GetExperimentConfigs("kemor"), (M{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(c.GetExperimentConfigs("other").empty());
  ExperimentalCenter onlySeries;
  onlySeries.UpdateAll({{"jetbrains.j", "9"}});
  EXPECT_EQ(onlySeries.GetExperimentConfigs("jetbrains"), (M{{"j", "9"}}));

  struct Case { const char* series; const char* want; const char* err; };
  for (auto tc : {Case{"JetBrains-IDEA", "jetbrains", nullptr}, Case{"vscode jetbrains", "jetbrains", nullptr},
                  Case{"VSCode", "vscode", nullptr}, Case{"Kemor IDE", "kemor", nullptr},
                  Case{"", nullptr, "IdeSeries is null. "}, Case{"emacs", nullptr, "unknown IdeSeries. emacs"}}) {
    IdeConfig ide;
    ide.ideSeries = tc.series;
    auto r = GetExperimentTypeByIdeConfig(ide);
    if (tc.want) {
      ASSERT_TRUE(r) << tc.series;
      EXPECT_EQ(*r, tc.want);
      EXPECT_TRUE(c.GetExperimentConfigsByIdeConfig(ide).has_value());
    } else {
      ASSERT_FALSE(r) << tc.series;
      EXPECT_EQ(r.error().String(), tc.err);
      EXPECT_FALSE(c.GetExperimentConfigsByIdeConfig(ide).has_value());
    }
  }
  IdeConfig vs;
  vs.ideSeries = "vscode";
  EXPECT_EQ(*c.GetExperimentConfigsByIdeConfig(vs), (M{{"a", "1"}, {"b", "3"}}));
}

TEST(ExperimentalCenterTest, CrashingCallbackIsLoggedAndOthersStillRun) {
  CallbackRecorder crash;
  CallbackRecorder rec;
  ExperimentalCenter c;
  LogCapture logs;
  c.RegisterCallback(crash.Callback(/*throws=*/true));
  c.RegisterCallback(rec.Callback());
  c.UpdateAll({{"client.x", "1"}});
  ASSERT_TRUE(rec.WaitFor(1));
  // The crashing run logs before it lets go of its copy.
  EXPECT_EQ(crash.SettledCount(), 1u);
  EXPECT_TRUE(logs.Has("callback panic: boom"));
  EXPECT_EQ(rec.calls[0].second.at("client").at("x").Value, "1");
}

TEST(ExperimentalCenterTest, ConcurrentReadsAndUpdatesSeeWholeMaps) {
  CallbackRecorder rec;
  ExperimentalCenter c;
  c.UpdateAll({{"client.a", "0"}, {"client.b", "0"}});
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto m = c.GetExperimentConfigs("client");
        if (m.size() == 2 && m["a"] != m["b"]) torn++;
        (void)c.GetIntConfigWithEnv("a", "client", -1);
      }
    });
  }
  c.RegisterCallback(rec.Callback());
  for (int i = 1; i <= 200; ++i) {
    auto v = std::to_string(i);
    c.UpdateAll({{"client.a", v}, {"client.b", v}});
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(rec.WaitFor(200));
  EXPECT_EQ(c.GetIntConfigValue("a", "client", -1), 200);
}

}  // namespace
}  // namespace kemor::core::experiment
