// The sandbox terminal tools of remote-agent mode against the loopback sandbox fake: built by the tool
// factory and run in tool turns, and directly where a test needs two calls at once.
#include "chat/agents/tool/terminal/sandbox_terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "chat/agents/tool/tool_turn_runner.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "support/fake_sandbox_service.h"

namespace kemor::chat::agents::tool::terminal {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + (i < n ? "\n" : "");
  return s;
}

class SandboxTerminal : public tool::testing::ToolTurnRunner {
 protected:
  void SetUp() override {
    ToolTurnRunner::SetUp();
    config::SetRemoteAgentMode(true);
    config::SetSandboxToolAddr(sandbox_.Endpoint());
  }
  void TearDown() override {
    config::SetSandboxToolAddr("");
    config::SetRemoteAgentMode(false);
    ToolTurnRunner::TearDown();
  }
  std::string Project() const { return project_.Path().string(); }
  static std::string Front(int64_t offset = 0) { return "terminal-" + std::to_string(GetFrontTerminalIndex() + offset); }
  std::shared_ptr<kit::InvokableTool> Direct() {
    ide::RunInTerminalConfig c;
    c.WorkspacePath = Project();
    return *terminal::NewRunInTerminalTool(c);
  }
  bool WaitForBodies(size_t n) {
    for (int i = 0; i < 500 && sandbox_.Bodies().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return sandbox_.Bodies().size() >= n;
  }
  static std::shared_ptr<kit::ToolInput> Input(const std::string& args) {
    return std::make_shared<kit::ToolInput>(kit::ToolInput{args, {}});
  }

  kemor::testing::FakeSandboxService sandbox_;
};

TEST_F(SandboxTerminal, ForegroundCommandPostsItsRequestAndAStillRunningOneMovesToTheNextTerminal) {
  const std::string first = Front();
  sandbox_.QueueReply(200, kemor::testing::FakeSandboxService::Output(first, "a.txt\nb.txt", 0));
  auto r = One("s", "run_in_terminal", R"({"command":"ls","is_background":false})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  ASSERT_EQ(sandbox_.Bodies().size(), 1u);
  EXPECT_EQ(sandbox_.Bodies()[0], R"({"arguments":{"command":"ls","work_dir":")" + Project() + R"(","session_id":")" + first +
                                      R"(","wait_for_output_seconds":240},"name":"run_in_terminal"})");
  EXPECT_EQ(r.Content, "Command completed. \nCommand output:\n```\na.txt\nb.txt\n```\n");

  sandbox_.QueueReply(200, kemor::testing::FakeSandboxService::Output(first, "building", -1));
  r = One("s", "run_in_terminal", R"({"command":"make","is_background":false})");
  EXPECT_EQ(r.Content, "Command is running, terminal_id is " + first +
                           ", you can check status and output of this terminal by get_terminal_output if necessary. \n"
                           "Partial output:\n```\nbuilding\n```\n");
  const auto* raw = std::any_cast<std::shared_ptr<ide::RunInTerminalResponse>>(&r.RawData);
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE((*raw)->IsBackground);
  EXPECT_EQ((*raw)->ExitCode, 0);
  EXPECT_EQ(Front(), "terminal-" + std::to_string(std::stoi(first.substr(9)) + 1));

  sandbox_.QueueReply(201, kemor::testing::FakeSandboxService::Output(Front(), "boom", 2));
  r = One("s", "run_in_terminal", R"({"command":"false","is_background":false})");
  EXPECT_EQ(r.Content, "Command completed. \nExitCode: 2 \nCommand output:\n```\nboom\n```\n");
  EXPECT_EQ(Json::parse(sandbox_.Bodies()[2])["arguments"]["session_id"], Front());
}

TEST_F(SandboxTerminal, BackgroundCommandGetsARandomTerminalAndAShortWait) {
  auto r = One("s", "run_in_terminal", R"({"command":"serve","is_background":true})");
  ASSERT_EQ(sandbox_.Bodies().size(), 1u);
  auto body = Json::parse(sandbox_.Bodies()[0]);
  const std::string id = body["arguments"]["session_id"];
  ASSERT_EQ(id.rfind("terminal-bg-", 0), 0u) << id;
  EXPECT_GE(std::stoll(id.substr(12)), 100);
  EXPECT_EQ(body["arguments"]["wait_for_output_seconds"], 10);
  EXPECT_NE(r.Content.find("Command is running, terminal_id is " + id), std::string::npos) << r.Content;
}

TEST_F(SandboxTerminal, OutputIsShortenedByLinesForBothToolsAndByBytesOnlyForTheCommand) {
  struct Case {
    const char* name;
    std::string text;
    size_t runBytes;  // length of the fenced output in run_in_terminal
    bool runCut;
    bool outputCut;  // in get_terminal_output
  };
  const std::string omit = "// This is the omitted part";
  const Case cases[] = {
      {"210 lines stay", Lines(210), Lines(210).size(), false, false},
      {"211 lines keep 50 and 150", Lines(211), 0, true, true},
      {"one line of 70000 bytes", std::string(70000, 'x'), 20000 + 1 + omit.size() + 1 + 40000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = ShortenTerminalOutput(c.text, kRunInTerminalLimits);
    const std::string out = ShortenTerminalOutput(c.text, kGetTerminalOutputLimits);
    EXPECT_EQ(run != c.text, c.runCut);
    EXPECT_EQ(out != c.text, c.outputCut);
    if (c.runBytes) EXPECT_EQ(run.size(), c.runBytes);
  }
  const std::string cut = ShortenTerminalOutput(Lines(211), kRunInTerminalLimits);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n') + 1, 201);
  EXPECT_EQ(cut, Lines(50) + "\n" + omit + "\n" + Lines(211).substr(Lines(61).size() + 1));

  // Through the sandbox: 211 lines come back as 201.
  sandbox_.QueueReply(200, kemor::testing::FakeSandboxService::Output(Front(), Lines(211), 0));
  auto r = One("s", "run_in_terminal", R"({"command":"seq 211","is_background":false})");
  EXPECT_EQ(r.Content, "Command completed. \nCommand output:\n```\n" + cut + "\n```\n");
}

TEST_F(SandboxTerminal, ByteCutEndsOnCharacterBoundaries) {
  // Three-byte characters: byte 20000 and byte size-40000 both fall inside a character.
  std::string text;
  while (text.size() < 70002) text += "€";
  const std::string cut = ShortenTerminalOutput(text, kRunInTerminalLimits);
  const std::string marker = "\n// This is the omitted part\n";
  const auto at = cut.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string head = cut.substr(0, at), tail = cut.substr(at + marker.size());
  EXPECT_EQ(head.size(), 19998u);
  EXPECT_EQ(tail.size(), 39999u);
  EXPECT_EQ(text.compare(0, head.size(), head), 0);
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
  EXPECT_EQ(static_cast<unsigned char>(tail[0]), 0xE2u);
}

TEST_F(SandboxTerminal, FailedSandboxCallsAreUnavailableTerminals) {
  struct Case {
    const char* name;
    int status;
    std::string endpoint;  // empty: the fake
  };
  const Case cases[] = {
      {"404", 404, ""},
      {"500", 500, ""},
      {"not a loopback host", 200, "10.1.2.3:9002"},
      {"named host", 200, "sandbox.example.com:9002"},
      {"https", 200, "https://127.0.0.1:9002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sandbox_.Bodies().size();
    if (!c.endpoint.empty()) config::SetSandboxToolAddr(c.endpoint);
    if (c.endpoint.empty()) sandbox_.QueueReply(c.status, Json{{"error", "x"}});
    auto r = One("s", "run_in_terminal", R"({"command":"ls","is_background":false})");
    EXPECT_EQ(r.Status, "ERROR");
    EXPECT_EQ(r.ErrorCode, 40500);
    EXPECT_EQ(r.ErrorMsg, "Terminal is unavailable now");
    EXPECT_EQ(sandbox_.Bodies().size(), before + (c.endpoint.empty() ? 1 : 0));
    config::SetSandboxToolAddr(sandbox_.Endpoint());
  }
  auto empty = One("s", "run_in_terminal", R"({"command":"","is_background":false})");
  EXPECT_EQ(empty.ErrorCode, 40400);
  EXPECT_EQ(empty.ErrorMsg, "command is required");
  // get_terminal_output hands the sandbox's error on as it is.
  sandbox_.QueueReply(404, Json::object());
  auto got = One("s", "get_terminal_output", R"({"terminal_id":"terminal-7","wait_seconds":1})");
  EXPECT_EQ(got.Status, "ERROR");
  EXPECT_EQ(got.ErrorMsg, "http response 404");
}

TEST_F(SandboxTerminal, EndingTheCallsContextEndsTheSandboxRequest) {
  // The handler outlives the call: it holds its own reference to the gate.
  auto gate = std::make_shared<kemor::testing::Gate>();
  sandbox_.QueueHandler([gate](const kemor::testing::RecordedRequest&) {
    gate->WaitFor(10s);
    return kemor::testing::HttpReply::Json(kemor::testing::FakeSandboxService::Output("t", "late", 0));
  });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto tool = Direct();
  auto done = std::async(std::launch::async, [&, c = ctx] { return tool->Invoke(c, Input(R"({"command":"sleep 99"})")); });
  ASSERT_TRUE(WaitForBodies(1));
  cancel();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);  // the gate is still closed
  auto r = done.get();
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(gate->IsOpen());
  gate->Open();
}

TEST_F(SandboxTerminal, ForegroundCommandsRunOneAtATime) {
  kemor::testing::Gate gate;
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 2; ++i) {
    sandbox_.QueueHandler([&](const kemor::testing::RecordedRequest& req) {
      int now = ++running;
      most = std::max(most.load(), now);
      gate.WaitFor(10s);
      --running;
      return kemor::testing::HttpReply::Json(
          kemor::testing::FakeSandboxService::Output(req.Json()["arguments"]["session_id"], "ok", 0));
    });
  }
  auto tool = Direct();
  auto a = std::async(std::launch::async, [&] { return tool->Invoke(base::Background(), Input(R"({"command":"one"})")); });
  auto b = std::async(std::launch::async, [&] { return tool->Invoke(base::Background(), Input(R"({"command":"two"})")); });
  ASSERT_TRUE(WaitForBodies(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sandbox_.Bodies().size(), 1u);  // the second waits for the first
  gate.Open();
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(sandbox_.Bodies().size(), 2u);
}

TEST_F(SandboxTerminal, GetTerminalOutputWaitsTwoToThirtySecondsOnTheClock) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  struct RestoreClock {
    ~RestoreClock() { base::SetClock(nullptr); }
  } restore;
  GetTerminalOutputConfig cfg;
  auto tool = *terminal::NewGetTerminalOutputTool(cfg);
  struct Case {
    int64_t given;
    int64_t waited;
  };
  for (const Case c : {Case{0, 2}, Case{-5, 2}, Case{31, 2}, Case{30, 30}, Case{1, 1}}) {
    SCOPED_TRACE(c.given);
    const size_t before = sandbox_.Bodies().size();
    sandbox_.QueueReply(200, kemor::testing::FakeSandboxService::Output("terminal-3", "tail", 0));
    auto done = std::async(std::launch::async, [&] {
      return tool->Invoke(base::Background(), Input(Json{{"terminal_id", "terminal-3"}, {"wait_seconds", c.given}}.dump()));
    });
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(std::chrono::seconds(c.waited) - 1ms);
    EXPECT_NE(done.wait_for(50ms), std::future_status::ready);
    clock->Advance(1ms);
    auto r = done.get();
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(r.Output->Content, "Terminal output:\n```\ntail\n```\n");
    ASSERT_EQ(sandbox_.Bodies().size(), before + 1);
    EXPECT_EQ(sandbox_.Bodies().back(), R"({"arguments":{"session_id":"terminal-3"},"name":"get_terminal_output"})");
  }
  // A context that ends during the wait: 40441.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto done = std::async(std::launch::async, [&, c = ctx] { return tool->Invoke(c, Input(R"({"terminal_id":"t"})")); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  cancel();
  auto r = done.get();
  ASSERT_FALSE(r.ok());
  auto [ue, isUnified] = core::errors::IsUnifiedError(*r.Err);
  ASSERT_TRUE(isUnified);
  EXPECT_EQ(ue->Code, 40441);
  EXPECT_EQ(ue->Message, "user cancelled");
}

TEST(SandboxToolAddr, SetValueThenEnvironmentThenDefault) {
  const char* old = std::getenv("KEMOR_SANDBOX_TOOL_ADDR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  config::SetSandboxToolAddr("");
  ::unsetenv("KEMOR_SANDBOX_TOOL_ADDR");
  EXPECT_EQ(config::GetSandboxToolAddr(), "127.0.0.1:9002");
  ::setenv("KEMOR_SANDBOX_TOOL_ADDR", "127.0.0.1:7000", 1);
  EXPECT_EQ(config::GetSandboxToolAddr(), "127.0.0.1:7000");
  config::SetSandboxToolAddr("[::1]:9100");
  EXPECT_EQ(config::GetSandboxToolAddr(), "[::1]:9100");
  config::SetSandboxToolAddr("");
  if (saved) {
    ::setenv("KEMOR_SANDBOX_TOOL_ADDR", saved->c_str(), 1);
  } else {
    ::unsetenv("KEMOR_SANDBOX_TOOL_ADDR");
  }
}

TEST(SandboxLoopback, OnlyLoopbackHostsAreAccepted) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true}, Case{"[::1]", true},
                        Case{"localhost", true}, Case{"128.0.0.1", false}, Case{"10.0.0.1", false}, Case{"::2", false},
                        Case{"localhost.evil.com", false}, Case{"", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(engine::IsLoopbackHost(c.host), c.loopback);
  }
}

}  // namespace
}  // namespace kemor::chat::agents::tool::terminal
