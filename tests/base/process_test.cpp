#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/test_wait.h"
#include "support/test_util.h"

namespace kemor::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// True once pid no longer runs (gone, or a zombie nobody reaped yet).
bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(clock); }
  void TearDown() override { SetClock(nullptr); }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST(Process, RunCases) {
  kemor::testing::TempDir dir("kproc");
  auto tmp = std::filesystem::canonical(dir.Path());
  struct Case {
    const char* name;
    ProcessOptions opts;
    int exit_code;
    int signal;
    std::string out;
    std::string err;
    std::string check;  // Check()'s error text, empty when ok
  };
  std::vector<Case> cases = {
      {"echo", {.argv = {"echo", "hello", "world"}}, 0, 0, "hello world\n", "", ""},
      {"cat stdin", {.argv = {"cat"}, .stdin_data = "line 1\nline 2"}, 0, 0, "line 1\nline 2", "", ""},
      {"exit code", {.argv = {"sh", "-c", "exit 3"}}, 3, 0, "", "", "exit status 3"},
      {"stderr", {.argv = {"sh", "-c", "echo out; echo first >&2; echo oops >&2; exit 1"}}, 1, 0, "out\n",
       "first\noops\n", "exit status 1: oops"},
      {"signal", {.argv = {"sh", "-c", "kill -TERM $$"}}, -1, SIGTERM, "", "", "signal: terminated"},
      {"extra env", {.argv = {"sh", "-c", "echo $KEMOR_A-$KEMOR_B"}, .extra_env = {"KEMOR_A=1", "KEMOR_B=2", "KEMOR_A=3"}},
       0, 0, "3-2\n", "", ""},
      {"replaced env", {.argv = {"env"}, .env = std::vector<std::string>{"ONLY=this"}}, 0, 0, "ONLY=this\n", "", ""},
      {"working folder", {.argv = {"pwd"}, .dir = tmp.string()}, 0, 0, tmp.string() + "\n", "", ""},
      {"merged stderr", {.argv = {"sh", "-c", "echo a; echo b >&2"}, .merge_stderr = true}, 0, 0, "a\nb\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProcess(Background(), c.opts);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    auto st = r->Check();
    EXPECT_EQ(st ? "" : st.error().String(), c.check);
    EXPECT_GT(r->pid, 0);
  }
}

TEST(Process, StartErrors) {
  struct Case {
    const char* name;
    ProcessOptions opts;
    std::string text;
    const Error* is;
  };
  std::vector<Case> cases = {
      {"missing program", {.argv = {"kemor-no-such-program"}},
       "exec: \"kemor-no-such-program\": executable file not found in $PATH", &ErrNotFound},
      {"missing path", {.argv = {"/nonexistent/prog"}}, "exec: \"/nonexistent/prog\": No such file or directory", nullptr},
      {"no argv", {}, "exec: no command", nullptr},
      {"missing folder", {.argv = {"pwd"}, .dir = "/nonexistent-kemor"}, "chdir /nonexistent-kemor: No such file or directory",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProcess(Background(), c.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().String(), c.text);
    if (c.is) {
      EXPECT_TRUE(r.error().Is(*c.is));
    }
  }
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto r = RunProcess(ctx, {.argv = {"true"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled));
}

TEST(Process, LookPath) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh) << sh.error().String();
  EXPECT_EQ((*sh)[0], '/');
  EXPECT_TRUE(std::filesystem::path(*sh).filename() == "sh");
  EXPECT_EQ(LookPath("/bin/sh").value(), "/bin/sh");
  EXPECT_FALSE(LookPath("/etc/passwd"));  // not executable
  EXPECT_FALSE(LookPath("/bin"));         // a folder
  EXPECT_TRUE(LookPath("kemor-no-such-program").error().Is(ErrNotFound));
}

TEST(Process, LargeOutputAndInput) {
  constexpr size_t kBig = 5 * 1024 * 1024;
  auto r = RunProcess(Background(), {.argv = {"head", "-c", std::to_string(kBig), "/dev/zero"}});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->out.size(), kBig);
  EXPECT_FALSE(r->out_truncated);

  auto capped = RunProcess(Background(), {.argv = {"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"},
                                   .max_output = 1000});
  ASSERT_TRUE(capped) << capped.error().String();
  EXPECT_EQ(capped->exit_code, 0);  // the child was never blocked by the cap
  EXPECT_EQ(capped->out.size(), 1000u);
  EXPECT_EQ(capped->err.size(), 1000u);
  EXPECT_TRUE(capped->out_truncated);
  EXPECT_TRUE(capped->err_truncated);

  // Stdin larger than a pipe while the child echoes it back: no deadlock, nothing lost.
  std::string in(3 * 1024 * 1024, 'x');
  for (size_t i = 0; i < in.size(); i += 4096) in[i] = char('a' + i / 4096 % 26);
  auto echoed = RunProcess(Background(), {.argv = {"cat"}, .stdin_data = in});
  ASSERT_TRUE(echoed) << echoed.error().String();
  EXPECT_TRUE(echoed->out == in);
}

TEST_F(FakeClockTest, TimeOutKillsTheWholeGroup) {
  // The streaming form shows the grandchild's pid before the time-out passes.
  auto p = Process::Start(Background(), {.argv = {"sh", "-c", "sleep 100 & echo $!; sleep 100"}, .timeout = 5s});
  ASSERT_TRUE(p) << p.error().String();
  auto line = (*p)->ReadLine(Background());
  ASSERT_TRUE(line);
  int grandchild = std::stoi(*line);
  EXPECT_FALSE(ProcessGone(grandchild));
  clock->Advance(4s);
  EXPECT_FALSE(ProcessGone((*p)->Pid()));
  clock->Advance(1s);
  auto r = (*p)->Wait(Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout)) << r.error().String();
  EXPECT_EQ(r.error().String(), "sh killed after 5s: timeout");
  const ProcessResult* partial = r.error().As<ProcessResult>();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->signal, SIGKILL);
  EXPECT_TRUE(Eventually([&] { return ProcessGone(grandchild); }));
}

TEST_F(FakeClockTest, RunTimeOutKeepsPartialOutput) {
  kemor::testing::TempDir dir("kproc");
  auto marker = dir.Path() / "started";
  Result<ProcessResult> r;
  std::thread t([&] {
    r = RunProcess(Background(), {.argv = {"sh", "-c", "echo started; touch \"$0\"; exec sleep 100", marker.string()},
                                  .timeout = 1min});
  });
  // "started" is written before the marker appears; the kill comes after.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(marker); }));
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(1min);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));
  ASSERT_NE(r.error().As<ProcessResult>(), nullptr);
  EXPECT_EQ(r.error().As<ProcessResult>()->out, "started\n");
}

TEST_F(FakeClockTest, ContextDeadlineReachesTheChild) {
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  auto p = Process::Start(ctx, {.argv = {"sh", "-c", "echo $$; sleep 100"}});
  ASSERT_TRUE(p) << p.error().String();
  auto line = (*p)->ReadLine(Background());
  ASSERT_TRUE(line);
  EXPECT_EQ(std::stoi(*line), (*p)->Pid());
  clock->Advance(10s);
  auto r = (*p)->Wait(Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded)) << r.error().String();
  EXPECT_EQ(r.error().As<ProcessResult>()->signal, SIGKILL);
  EXPECT_TRUE(ProcessGone((*p)->Pid()));
}

TEST(Process, StreamingConversation) {
  std::vector<std::string> err_lines;
  auto p = Process::Start(Background(), {.argv = {"sh", "-c", "echo warn >&2; printf tail >&2; cat"},
                                         .on_stderr_line = [&](std::string_view l) { err_lines.emplace_back(l); }});
  ASSERT_TRUE(p) << p.error().String();
  auto& proc = **p;
  ASSERT_TRUE(proc.Write("first\n"));
  EXPECT_EQ(proc.ReadLine(Background()).value(), "first");
  ASSERT_TRUE(proc.Write("Content-Length: 5\r\n\r\nhello{\"more\"}\nlast"));
  EXPECT_EQ(proc.ReadLine(Background()).value(), "Content-Length: 5\r");
  EXPECT_EQ(proc.ReadLine(Background()).value(), "\r");
  EXPECT_EQ(proc.ReadN(Background(), 5).value(), "hello");
  EXPECT_EQ(proc.ReadLine(Background()).value(), "{\"more\"}");
  proc.CloseStdin();
  EXPECT_FALSE(proc.Write("late"));
  EXPECT_EQ(proc.ReadLine(Background()).value(), "last");
  auto end = proc.ReadLine(Background());
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(ErrClosed));
  auto r = proc.Wait(Background());
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->err, "warn\ntail");
  EXPECT_EQ(err_lines, (std::vector<std::string>{"warn", "tail"}));
}

TEST(Process, ReadWaitsWithContextAndKillEndsTheChild) {
  auto p = Process::Start(Background(), {.argv = {"sleep", "100"}});
  ASSERT_TRUE(p);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto read = (*p)->Read(ctx);
  t.join();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrCanceled));
  (*p)->Kill();
  auto r = (*p)->Wait(Background());
  ASSERT_TRUE(r) << r.error().String();  // an asked-for kill is not an error
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->State(), "signal: killed");
}

TEST(Process, DestroyingARunningProcessKillsItsGroup) {
  int grandchild = 0, child = 0;
  {
    auto p = Process::Start(Background(), {.argv = {"sh", "-c", "sleep 100 & echo $!; sleep 100"}});
    ASSERT_TRUE(p);
    grandchild = std::stoi((*p)->ReadLine(Background()).value());
    child = (*p)->Pid();
  }
  EXPECT_TRUE(ProcessGone(child));
  EXPECT_TRUE(Eventually([&] { return ProcessGone(grandchild); }));
}

}  // namespace
}  // namespace kemor::base

namespace kemor::base {
namespace {

TEST(Process, StderrLinesStopAtTheFirstTooLongLine) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
    int errors;
  };
  const Case cases[] = {
      {"within the limit", "printf 'ab\\ncdefgh\\nxy' >&2", {"ab", "cdefgh", "xy"}, 0},
      {"complete long line", "printf 'ab\\ncdefghijk\\nxy\\n' >&2", {"ab"}, 1},
      {"unfinished long line", "printf 'ab\\n' >&2; printf 'cdefghijklmnop' >&2", {"ab"}, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> lines;
    int errors = 0;
    auto r = RunProcess(Background(), {.argv = {"sh", "-c", tc.script},
                                       .on_stderr_line = [&](std::string_view l) { lines.emplace_back(l); },
                                       .max_stderr_line = 6,
                                       .on_stderr_error = [&](const Error&) { ++errors; }});
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(lines, tc.lines);
    EXPECT_EQ(errors, tc.errors);
  }
}

TEST(Process, ProbeNeverReachesAReapedPid) {
  auto p = Process::Start(Background(), {.argv = {"sh", "-c", "read x"}});
  ASSERT_TRUE(p) << p.error().String();
  EXPECT_TRUE((*p)->Probe());
  EXPECT_FALSE((*p)->Exited());
  (*p)->CloseStdin();
  ASSERT_TRUE((*p)->Wait(Background()));
  EXPECT_TRUE((*p)->Exited());
  auto probe = (*p)->Probe();
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().Is(ErrProcessDone));
}

TEST(Process, StdinNullGivesTheChildAnEmptyDevice) {
  // a pipe keeps `cat` waiting; /dev/null ends it at once, and is not a pipe
  auto p = Process::Start(Background(), {.argv = {"sh", "-c", "cat; test -p /dev/stdin && echo pipe || echo device"},
                                         .stdin_null = true});
  ASSERT_TRUE(p) << p.error().String();
  auto line = (*p)->ReadLine(Background());
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "device");
  auto r = (*p)->Wait(Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
}

}  // namespace
}  // namespace kemor::base
