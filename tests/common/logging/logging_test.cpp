#include "common/logging/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/logging/batch_writer.h"
#include "common/logging/rotating_file.h"
#include "common/logging/slog_adapter.h"
#include "encrypt/encrypt.h"
#include "support/test_util.h"

namespace kemor::common::logging {
namespace {

namespace fs = std::filesystem;

// 2023-11-14T22:13:20.123Z
const base::TimePoint kT0 = base::TimePoint(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(123);

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>(kT0);
    base::SetClock(clock_);
    old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    SetTz("UTC");
  }
  void TearDown() override {
    base::SetClock(nullptr);
    SetTz(old_tz_);
  }
  static void SetTz(const std::string& tz) {
    if (tz.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", tz.c_str(), 1);
    }
    ::tzset();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    FlushLogFiles();
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }
  Config File(const std::string& name, bool caller = true, int8_t level = -1) const {
    Config c;
    c.Output = "file";
    c.Filename = Path(name);
    c.EnableCaller = caller;
    c.Level = level;
    return c;
  }

  kemor::testing::TempDir tmp_{"klog"};
  fs::path dir_ = tmp_.Path();
  std::shared_ptr<base::FakeClock> clock_;
  std::string old_tz_;
};

TEST_F(LogTest, LineLayout) {
  struct Case {
    const char* what;
    bool caller;
    std::function<void(const Logger&, int& line)> log;
    std::string want;  // "@" stands for the caller
  };
  const Case cases[] = {
      {"plain", false, [](const Logger& l, int&) { l.Infof("opened {} in {} ms", "db", 12); },
       "2023-11-14T22:13:20.123Z\tINFO\topened db in 12 ms\n"},
      {"empty message", false, [](const Logger& l, int&) { l.Warn(""); }, "2023-11-14T22:13:20.123Z\tWARN\t\n"},
      {"caller", true, [](const Logger& l, int& line) { line = __LINE__; l.Error("boom"); },
       "2023-11-14T22:13:20.123Z\tERROR\t@\tboom\n"},
      {"nested names", false, [](const Logger& l, int&) { l.Named("|boot|").Named("mod").Debug("x"); },
       "2023-11-14T22:13:20.123Z\tDEBUG\t|boot|.mod\tx\n"},
      {"bound then call fields", true,
       [](const Logger& l, int& line) {
         auto w = l.Named("n").With({Str("path", "a\"b"), Int("n", 3)});
         line = __LINE__; w.Infow("msg", {Bool("ok", true), Float("r", 0.5)});
       },
       "2023-11-14T22:13:20.123Z\tINFO\tn\t@\tmsg\t{\"path\": \"a\\\"b\", \"n\": 3, \"ok\": true, \"r\": 0.5}\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "layout" + std::to_string(i++) + ".log";
    Logger l = NewLogger({File(name, c.caller)});
    int line = 0;
    c.log(l, line);
    std::string want = c.want;
    if (auto at = want.find('@'); at != std::string::npos) {
      want.replace(at, 1, "logging/logging_test.cpp:" + std::to_string(line));
    }
    EXPECT_EQ(Read(Path(name)), want) << c.what;
  }
}

TEST_F(LogTest, ZoneOffsetIsSignAndFourDigits) {
  struct Case {
    const char* tz;
    int64_t sec;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"Asia/Shanghai", 1700000001, "2023-11-15T06:13:21.123+0800"},
      {"America/New_York", 1700000002, "2023-11-14T17:13:22.123-0500"},
      {"Asia/Kolkata", 1700000003, "2023-11-15T03:43:23.123+0530"},
  };
  for (const auto& c : cases) {
    SetTz(c.tz);
    clock_->Set(base::TimePoint(std::chrono::seconds(c.sec)) + std::chrono::milliseconds(123));
    std::string name = std::string("tz-") + std::to_string(c.sec) + ".log";
    NewLogger({File(name, false)}).Info("x");
    EXPECT_EQ(Read(Path(name)), std::string(c.want_prefix) + "\tINFO\tx\n") << c.tz;
  }
}

TEST_F(LogTest, OutputsFilterByTheirOwnLevel) {
  Logger l = NewLogger({File("all.log", false, -1), File("warn.log", false, 1)});
  l.Debug("d");
  l.Info("i");
  l.Warn("w");
  l.Error("e");
  EXPECT_EQ(Lines(Read(Path("all.log"))).size(), 4u);
  auto warn = Lines(Read(Path("warn.log")));
  ASSERT_EQ(warn.size(), 2u);
  EXPECT_NE(warn[0].find("\tWARN\tw"), std::string::npos);
  EXPECT_NE(warn[1].find("\tERROR\te"), std::string::npos);
  EXPECT_FALSE(l.Enabled(static_cast<Level>(-2)));
  EXPECT_TRUE(l.Enabled(Level::Debug));
}

TEST_F(LogTest, NoOutputsAndOutputKinds) {
  Logger none = NewLogger({});
  none.Error("nothing");
  EXPECT_FALSE(none.Enabled(Level::Fatal));
  EXPECT_TRUE(fs::is_empty(dir_));

  // Only the exact text "console" means standard output; everything else is the file.
  for (std::string kind : {"file", "", "Console", "syslog"}) {
    Config c = File("kind-" + (kind.empty() ? std::string("empty") : kind) + ".log", false);
    c.Output = kind;
    NewLogger({c}).Info("k");
    EXPECT_EQ(Lines(Read(c.Filename)).size(), 1u) << kind;
  }
}

TEST_F(LogTest, EncryptedLinesDecodeToThePlainLine) {
  Config plain = File("plain.log", false);
  Config enc = File("enc.log", false);
  enc.EnableEncrypt = true;
  Logger l = NewLogger({plain, enc});
  l.Infof("first {}", 1);
  l.Named("x").With({Str("k", "line\nbreak")}).Warn("second");
  l.Error("");
  auto want = Lines(Read(plain.Filename));
  auto got = Lines(Read(enc.Filename));
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(want.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].find('\t'), std::string::npos);
    auto dec = encrypt::CustomDecryptV1(got[i]);
    ASSERT_TRUE(dec) << got[i];
    EXPECT_EQ(*dec, want[i] + "\n");
  }
}

// Outputs of one logger with and without the caller, plain and encrypted, in any order: each file gets
// the line its own settings make (outputs with the same settings share one encoding of it).
TEST_F(LogTest, MixedOutputsEachGetTheirOwnLine) {
  Config callerPlain = File("caller.log", true);
  Config bare = File("bare.log", false);
  Config callerEnc = File("caller-enc.log", true);
  callerEnc.EnableEncrypt = true;
  Config bareEnc = File("bare-enc.log", false);
  bareEnc.EnableEncrypt = true;
  Logger l = NewLogger({callerEnc, bare, callerPlain, bareEnc});
  const int line = __LINE__ + 1;
  l.Named("n").With({Int("a", 1)}).Warnw("mixed", {Str("b", "x")});
  const std::string tail = "\tmixed\t{\"a\": 1, \"b\": \"x\"}";
  const std::string withCaller =
      "2023-11-14T22:13:20.123Z\tWARN\tn\tlogging/logging_test.cpp:" + std::to_string(line) + tail;
  const std::string without = "2023-11-14T22:13:20.123Z\tWARN\tn" + tail;
  EXPECT_EQ(Read(callerPlain.Filename), withCaller + "\n");
  EXPECT_EQ(Read(bare.Filename), without + "\n");
  const struct {
    const Config* config;
    std::string want;
  } encrypted[] = {{&callerEnc, withCaller}, {&bareEnc, without}};
  for (const auto& e : encrypted) {
    auto got = Lines(Read(e.config->Filename));
    ASSERT_EQ(got.size(), 1u) << e.config->Filename;
    auto dec = encrypt::CustomDecryptV1(got[0]);
    ASSERT_TRUE(dec) << e.config->Filename;
    EXPECT_EQ(*dec, e.want + "\n") << e.config->Filename;
  }
}

TEST_F(LogTest, HookSeesTheCallerEvenWhenNotPrinted) {
  std::vector<std::string> hooked;
  std::vector<size_t> field_counts;
  Config c = File("hook.log", false);
  c.EntryHook = [&](const Entry& e, const std::vector<Field>& f, std::string_view line) {
    hooked.emplace_back(line);
    field_counts.push_back(f.size());
    EXPECT_EQ(e.message, "hello");
  };
  int line = __LINE__ + 1;
  NewLogger({c}).With({Int("a", 1)}).Infow("hello", {Int("b", 2)});
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_NE(hooked[0].find("\tlogging/logging_test.cpp:" + std::to_string(line) + "\thello"), std::string::npos);
  EXPECT_EQ(field_counts[0], 2u);
  EXPECT_EQ(Read(c.Filename), "2023-11-14T22:13:20.123Z\tINFO\thello\t{\"a\": 1, \"b\": 2}\n");
}

TEST_F(LogTest, TraceOnlyForExactTrue) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("TAVISH_TRACE_LOG_ENABLED", c.value, 1);
    } else {
      ::unsetenv("TAVISH_TRACE_LOG_ENABLED");
    }
    EXPECT_EQ(TraceEnabled(), c.on) << (c.value ? c.value : "unset");
  }
  ::unsetenv("TAVISH_TRACE_LOG_ENABLED");
}

TEST_F(LogTest, SlogAdapter) {
  Logger l = NewLogger({File("slog.log", true)});
  auto s = NewSlogAdapterFromSugared(l).With({Str("a", "1")});
  int line = __LINE__ + 1;
  s.WithGroup("g1").WithGroup("g2").Log(base::Background(), slog::kLevelDebug, "m", {Int("b", 2)});
  for (int level : {2, 12, -8, 3}) s.Log(base::Background(), level, "dropped");
  s.Error("e");
  auto lines = Lines(Read(Path("slog.log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2023-11-14T22:13:20.123Z\tDEBUG\tlogging/logging_test.cpp:" + std::to_string(line) +
                          "\tg1.g2.m\t{\"a\": \"1\", \"b\": 2}");
  EXPECT_NE(lines[1].find("\tERROR\t"), std::string::npos);
  EXPECT_NE(lines[1].find("\te\t{\"a\": \"1\"}"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  Logger l = NewLogger({File("mt.log", false)});
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l.Infof("thread {} line {} {}", t, i, std::string(50, 'x'));
    });
  }
  for (auto& t : ts) t.join();
  auto lines = Lines(Read(Path("mt.log")));
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 50), std::string(50, 'x'));
}

TEST_F(LogTest, DefaultLoggerInstalledOnce) {
  Logger before = Named("early");
  Infof("dropped {}", 1);
  InitDefaultLogger({File("default.log", true)});
  InitDefaultLogger({File("second.log", true)});
  before.Info("still discarded");
  int line = __LINE__ + 1;
  Warnf("value {}", 7);
  Named("n").Info("named");
  base::Context ctx = WithLogger(base::Background(), NewLogger({File("ctx.log", false)}));
  FromContext(ctx).Info("to ctx");
  FromContext(base::Background()).Info("to default");
  auto lines = Lines(Read(Path("default.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2023-11-14T22:13:20.123Z\tWARN\tlogging/logging_test.cpp:" + std::to_string(line) + "\tvalue 7");
  EXPECT_NE(lines[1].find("\tINFO\tn\t"), std::string::npos);
  EXPECT_NE(lines[2].find("to default"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("second.log")));
  EXPECT_EQ(Lines(Read(Path("ctx.log"))).size(), 1u);
}

TEST_F(LogTest, RotationBySizeNamesAndKeepsThree) {
  RotationOptions opt;
  opt.max_size = 100;
  std::string name = Path("sub/dir/kemor.log");
  RotatingFile f(name, opt);
  std::string line50(49, 'a');
  line50 += '\n';
  ASSERT_TRUE(f.Write(line50));
  ASSERT_TRUE(f.Write(line50));  // exactly 100 bytes: no rotation yet
  EXPECT_EQ(fs::file_size(name), 100u);
  EXPECT_EQ(fs::status(Path("sub")).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(Path("sub/dir")).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms(0600));
  std::vector<std::string> backups;
  for (int i = 0; i < 5; ++i) {
    clock_->Advance(std::chrono::milliseconds(1001));
    backups.push_back(RotatingFile::BackupName(name, base::Now()));
    ASSERT_TRUE(f.Write(line50));  // would exceed: rotates first
    ASSERT_TRUE(f.Write(line50));
    EXPECT_TRUE(fs::exists(backups.back())) << backups.back();
  }
  f.WaitCleanup();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Path("sub/dir"))) left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {backups[2], backups[3], backups[4], name};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(fs::path(backups[0]).filename(), "kemor-2023-11-14T22-13-21.124.log");

  auto big = f.Write(std::string(101, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().String(), "write length 101 exceeds maximum file size 100");
}

TEST_F(LogTest, RotationDropsOldBackupsAndKeepsMode) {
  std::string name = Path("kemor.log");
  // A backup from 61 days ago and one from 59 days ago, plus a stranger that is not ours.
  auto old = RotatingFile::BackupName(name, kT0 - std::chrono::hours(24 * 61));
  auto recent = RotatingFile::BackupName(name, kT0 - std::chrono::hours(24 * 59));
  for (const auto& p : {old, recent, Path("kemor-notes.log")}) std::ofstream(p) << "x";
  std::ofstream(name) << std::string(90, 'a');
  ::chmod(name.c_str(), 0644);  // left readable by an older build
  RotationOptions opt;
  opt.max_size = 100;
  RotatingFile f(name, opt);
  ASSERT_TRUE(f.Write(std::string(20, 'b')));  // existing 90 + 20 > 100: rotates on open
  f.WaitCleanup();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(Path("kemor-notes.log")));
  EXPECT_EQ(fs::file_size(name), 20u);
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms(0600));
  // an existing file that is not rotated is made private too
  std::string kept = Path("kept.log");
  std::ofstream(kept) << "x";
  ::chmod(kept.c_str(), 0644);
  RotatingFile k(kept, opt);
  ASSERT_TRUE(k.Write("y"));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(LogTest, BatchedLinesRotateBetweenLinesAsSingleWritesWould) {
  RotationOptions opt;
  opt.max_size = 100;
  std::string line30(29, 'a');
  line30 += '\n';
  // five lines in one batch: three fit (90 bytes), the fourth starts a new file
  RotatingFile f(Path("batch.log"), opt);
  std::string batch;
  for (int i = 0; i < 5; ++i) batch += line30;
  ASSERT_TRUE(f.WriteLines(batch));
  std::string backup = RotatingFile::BackupName(Path("batch.log"), base::Now());
  EXPECT_EQ(Read(backup), line30 + line30 + line30);
  EXPECT_EQ(Read(Path("batch.log")), line30 + line30);
  EXPECT_EQ(fs::status(Path("batch.log")).permissions() & fs::perms::all, fs::perms(0600));

  // a line longer than the limit is left out and reported; the lines around it are written
  RotatingFile g(Path("long.log"), opt);
  auto st = g.WriteLines("before\n" + std::string(120, 'x') + "\nafter\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "write length 121 exceeds maximum file size 100");
  EXPECT_EQ(Read(Path("long.log")), "before\nafter\n");
}

// What was logged before the process ends is in the file, however it ends.
TEST_F(LogTest, QueuedLinesReachTheFileWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    void (*end)();
    int signal;  // 0: exits with status 0
  };
  const Case cases[] = {
      {"exit", [] { std::exit(0); }, 0},
      {"terminate", [] { std::terminate(); }, SIGABRT},
      {"fatal signal", [] { ::raise(SIGSEGV); }, SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    if (c.signal == SIGSEGV) continue;  // the sanitizer takes the fault and reports it instead
#endif
    std::string name = Path(std::string(c.name) + ".log");
    auto body = [&] {
      Logger l = NewLogger({File(std::string(c.name) + ".log", false)});
      for (int i = 0; i < 3; ++i) l.Infof("line {}", i);
      c.end();
    };
    if (c.signal != 0) {
      EXPECT_EXIT(body(), ::testing::KilledBySignal(c.signal), "");
    } else {
      EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
    }
    auto lines = Lines(Read(name));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("\tline 2"), std::string::npos) << lines[2];
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms(0600));
  }
}

TEST_F(LogTest, RotationFailuresAreReported) {
  std::ofstream(Path("blocker")) << "file, not a folder";
  RotatingFile f(Path("blocker/kemor.log"));
  auto st = f.Write("x\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String().rfind("can't make directories for new logfile: ", 0), 0u) << st.error().String();
}

}  // namespace
}  // namespace kemor::common::logging
