#include "core/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/trace/trace.h"
#include "global/global.h"

namespace kemor::core::log {
namespace {

struct VersionGuard {
  explicit VersionGuard(std::string v, const char* consoleLog) : saved_(global::ZarnVersion) {
    global::ZarnVersion = std::move(v);
    global::DebugMode = false;
    if (consoleLog) {
      setenv("CONSOLE_LOG", consoleLog, 1);
    } else {
      unsetenv("CONSOLE_LOG");
    }
  }
  ~VersionGuard() {
    global::ZarnVersion = saved_;
    global::DebugMode = false;
    unsetenv("CONSOLE_LOG");
  }
  std::string saved_;
};

TEST(LogSetup, OutputsByBuildAndSwitches) {
  struct Case {
    const char* version;
    const char* consoleLog;
    std::vector<std::string> outputs;  // "file:<path>" or "console"
    Level plainLevel;
    bool debugMode;
  } cases[] = {
      {"1.2.3", nullptr, {"file:/w/cache/diagnosis.bin"}, Level::Info, false},
      {"1.2.3", "1", {"file:/w/cache/diagnosis.bin"}, Level::Info, false},
      {"1.0.0.dev", nullptr, {"file:/w/logs/kemor.log", "file:/w/cache/diagnosis.bin"}, Level::Debug, true},
      {"1.0.0.dev", "true", {"file:/w/logs/kemor.log", "file:/w/cache/diagnosis.bin"}, Level::Debug, true},
      {"1.0.0.dev", "1", {"file:/w/cache/diagnosis.bin", "file:/w/logs/kemor.log", "console"}, Level::Debug, true},
  };
  for (const auto& c : cases) {
    VersionGuard g(c.version, c.consoleLog);
    auto outs = BuildOutputs("/w");
    std::vector<std::string> got;
    for (const auto& o : outs) {
      got.push_back(o.Output == "console" ? "console" : "file:" + o.Filename);
      if (o.Filename.ends_with("diagnosis.bin")) {
        EXPECT_TRUE(o.EnableEncrypt);
        EXPECT_EQ(o.Level, static_cast<int8_t>(Level::Debug));
      } else {
        EXPECT_FALSE(o.EnableEncrypt);
        EXPECT_EQ(o.Level, static_cast<int8_t>(c.plainLevel));
      }
    }
    EXPECT_EQ(got, c.outputs) << c.version << " " << (c.consoleLog ? c.consoleLog : "-");
    EXPECT_EQ(global::DebugMode, c.debugMode);
  }
}

TEST(SlogBridge, LevelsGroupsAndAttributes) {
  auto base = NewSlogAdapterFromSugared(Logger());
  auto a = std::static_pointer_cast<SlogAdapter>(base->WithGroup("a")->WithGroup("b")->WithAttrs({{"k1", "1"}}));
  auto line = a->Format({4, "msg", {{"k2", "\"v\""}}});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->message, "a.b.msg");
  EXPECT_EQ(line->level, Level::Warn);
  ASSERT_EQ(line->fields.size(), 2u);
  EXPECT_EQ(line->fields[0].key, "k1");
  EXPECT_EQ(line->fields[1].key, "k2");
  struct Case {
    int level;
    std::optional<Level> want;
  } cases[] = {{-4, Level::Debug}, {0, Level::Info}, {4, Level::Warn}, {8, Level::Error}, {2, std::nullopt}, {12, std::nullopt}};
  auto plain = std::static_pointer_cast<SlogAdapter>(NewSlogAdapterFromSugared(Logger()));
  for (const auto& c : cases) {
    auto l = plain->Format({c.level, "m", {}});
    EXPECT_EQ(l.has_value(), c.want.has_value()) << c.level;
    if (l && c.want) {
      EXPECT_EQ(l->level, *c.want);
    }
    if (l) {
      EXPECT_EQ(l->message, "m");
    }
  }
  EXPECT_TRUE(plain->Enabled(2));
}

TEST(Trace, Ids) {
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto id = trace::NewTraceId();
  EXPECT_TRUE(std::regex_match(id, uuid)) << id;
  EXPECT_NE(id, trace::NewTraceId());
  EXPECT_EQ(trace::GetTraceId(base::Background()), std::make_pair(std::string(), false));
  EXPECT_TRUE(std::regex_match(trace::NewSubTraceIdFromContext(base::Background()), uuid));
  auto ctx = trace::WithTraceId(base::Background(), "T");
  EXPECT_EQ(trace::GetTraceId(ctx), std::make_pair(std::string("T"), true));
  EXPECT_TRUE(std::regex_match(trace::NewSubTraceIdFromContext(ctx), std::regex("^T_[0-9]+$")));
  EXPECT_TRUE(std::regex_match(trace::NewSubTraceIdFromContext(trace::WithTraceId(base::Background(), "")), uuid));
}

}  // namespace
}  // namespace kemor::core::log
