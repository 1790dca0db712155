// The editor-executed tools through Invoke, with the JSON-RPC test client on the engine's unix socket as
// the editor: run_in_terminal (asynchronous: acknowledged, then "tool/invokeResult"), get_terminal_output,
// get_problems; and the interaction tools that keep session state: switch_mode.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent_fixture.h"
#include "base/clock.h"
#include "base/test_wait.h"
#include "chat/agents/tool/common/confirmable.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/mode/switch_mode.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "config/user_config.h"
#include "core/errors/errors.h"
#include "core/telemetry/reporter.h"
#include "core/transport/ipc/ipc_server.h"
#include "support/jsonrpc_test_client.h"
#include "util/fake_flags.h"
#include "util/offload.h"

namespace kemor::core::api::agent::testing {
namespace {

using namespace std::chrono_literals;
namespace ide_tool = ::kemor::chat::agents::tool::ide;
namespace mode_tool = ::kemor::chat::agents::tool::mode;
namespace kit = ::kemor::agent_graph::tool;
using RpcResult = std::expected<Json, kemor::testing::RpcError>;

std::pair<int64_t, std::string> Unified(const std::optional<base::Error>& err) {
  auto [e, ok] = core::errors::IsUnifiedError(err);
  if (!ok) return {-1, err ? err->String() : ""};
  return {e->Code, e->Message};
}

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

class IdeToolsOverSocket : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    ipc_ = std::make_shared<tr::ipc::IPCServer>(server_, tr::ipc::IPCServerConfig{sockDir_.File("k.sock"), 0600});
    ipc_->Start();
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->Listening(); }));
    settings_ = config::NewMemoryUserConfigManager();
    config::SetUserConfig(settings_);
    core::telemetry::LogReporter::Options o;
    // Nothing is posted: a flush hands every queued record to this builder, which keeps the bodies.
    o.build = [this](const std::string&, const std::string&, const std::string& body) -> base::Result<common::remoting::client::Request> {
      std::lock_guard l(telMu_);
      posted_.push_back(body);
      return base::Fail(base::Error("no route"));
    };
    reporter_ = core::telemetry::InstallReporter(std::move(o));
  }
  void TearDown() override {
    editor_.Close();
    ipc_->Stop();
    base::SetClock(nullptr);
    core::telemetry::ResetReporterForTest();
    config::SetUserConfig(nullptr);
    AgentMethods::TearDown();
  }
  base::Context EditorCtx() {
    EXPECT_TRUE(editor_.ConnectUnix(ipc_->Config().Path).has_value());
    EXPECT_TRUE(base::testing::Eventually([&] { return ipc_->GetClientList().size() == 1; }));
    auto clients = ipc_->GetClientList();
    return tr::WithClient(base::Background(), clients.empty() ? nullptr : clients[0]);
  }
  // The editor acknowledges run_in_terminal, then delivers `result` with "tool/invokeResult".
  void AnswerTerminal(Json result, bool resultFirst = false) {
    editor_.Handle("tool/invoke", [this, result, resultFirst](const Json& p) -> RpcResult {
      const std::string id = p["toolCallId"];
      auto deliver = [this, id, result] {
        (void)editor_.CallResult("tool/invokeResult",
                                 Json{{"toolCallId", id}, {"name", "run_in_terminal"}, {"success", true}, {"result", result}});
      };
      if (resultFirst) {
        deliver();
      } else {
        std::lock_guard l(sendersMu_);
        senders_.emplace_back(deliver);
      }
      return Json{{"success", true}};
    });
  }
  void JoinSenders() {
    std::lock_guard l(sendersMu_);
    for (auto& t : senders_) t.join();
    senders_.clear();
  }
  kit::InvokeResult Run(const kit::InvokableTool& tool, const base::Context& ctx, const Json& args, const std::string& callId) {
    auto in = std::make_shared<kit::ToolInput>();
    in->Arguments = args.dump();
    in->Extra["tool_call_id"] = callId;
    auto r = tool.Invoke(ctx, in);
    JoinSenders();
    return r;
  }
  std::vector<Json> PostedEvents() {
    reporter_->summitAsyncReport();
    std::lock_guard l(telMu_);
    std::vector<Json> out;
    for (const auto& b : posted_) {
      for (const auto& e : Json::parse(b)) out.push_back(e);
    }
    return out;
  }

  kemor::testing::TempDir sockDir_{"sock"};
  kemor::testing::TempDir home_{"home"};
  kemor::testing::ScopedEnv homeEnv_{"HOME", home_.Path().string()};
  kemor::testing::TempDir ws_{"ws"};
  std::shared_ptr<tr::ipc::IPCServer> ipc_;
  kemor::testing::JsonRpcTestClient editor_;
  std::mutex sendersMu_;
  std::vector<std::thread> senders_;
  std::shared_ptr<config::UserConfigManager> settings_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
  std::mutex telMu_;
  std::vector<std::string> posted_;
  util::testing::FakeFlags flags_;
};

TEST_F(IdeToolsOverSocket, RunInTerminalSendsNineParametersAndClampsTheTimeout) {
  ASSERT_TRUE(settings_->Update("terminalRunMode", "auto"));
  AnswerTerminal(Json{{"exitCode", 0}, {"content", "ok"}, {"cwd", "/w"}});
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewRunInTerminalTool({.WorkspacePath = ws_.Path().string(), .SessionId = "sess1", .RequestId = "req1", .Timeout = 10});
  ASSERT_TRUE(tool.has_value());
  const std::vector<std::pair<int64_t, int64_t>> timeouts = {{0, 180000}, {2000000, 1680000}, {1680000, 1680000}};
  for (size_t i = 0; i < timeouts.size(); ++i) {
    Json args = {{"command", "make"}, {"is_background", false}, {"has_risk", true}, {"command_names", {"make"}}};
    if (timeouts[i].first != 0) args["timeout"] = timeouts[i].first;
    auto r = Run(**tool, ctx, args, "tc-run-" + std::to_string(i));
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(r.Output->Content, "Command completed. \nCommand output:\n```\nok\n```\nShell reuse available. Working directory: /w \n");
  }
  auto sent = editor_.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 3u);
  const Json& p = sent[0]["params"];
  EXPECT_EQ(p["async"], true);
  EXPECT_EQ(p["name"], "run_in_terminal");
  EXPECT_EQ(p["sessionId"], "sess1");
  EXPECT_EQ(p["requestId"], "req1");
  EXPECT_EQ(p["toolCallId"], "tc-run-0");
  EXPECT_EQ(p["parameters"], (Json{{"command", "make"}, {"command_names", {"make"}}, {"cwd", ws_.Path().string()},
                                   {"exec_mode", ""}, {"has_risk", true}, {"isBackground", false}, {"is_background", false},
                                   {"run_mode", "auto"}, {"timeout", 180000}}));
  EXPECT_EQ(sent[1]["params"]["parameters"]["timeout"], 1680000);
  EXPECT_EQ(sent[2]["params"]["parameters"]["timeout"], 1680000);
}

TEST_F(IdeToolsOverSocket, LongOutputIsCutAndOffloaded) {
  std::string content = Lines(1, 300);
  content.pop_back();
  AnswerTerminal(Json{{"exitCode", 0}, {"content", content}});
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewRunInTerminalTool({.WorkspacePath = ws_.Path().string(), .SessionId = "sess2", .RequestId = "req2", .Timeout = 10});
  auto r = Run(**tool, ctx, {{"command", "seq 300"}, {"is_background", false}}, "tc-long");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  const std::string& text = r.Output->Content;
  std::string tail = Lines(151, 300);
  tail.pop_back();
  EXPECT_NE(text.find("Command output:\n```\n" + Lines(1, 50) + "// This is the omitted part\n" + tail + "\n```\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("line 51\n"), std::string::npos);

  auto dir = util::GetOffloadAgentToolsDir(ws_.Path().string());
  ASSERT_TRUE(dir.has_value());
  const std::string prefix = "Full output saved to: " + *dir + "/sess2/";
  const size_t at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find(" (", at);
  const std::string file = text.substr(at + std::string("Full output saved to: ").size(), end - at - 22);
  EXPECT_EQ(text.substr(end, text.find('\n', end) - end + 1),
            fmt::format(" ({:.1f} KB, 300 lines, use grep_code to search for specific content if needed)\n", content.size() / 1024.0));
  std::ifstream in(file);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), content);

  ASSERT_TRUE(base::testing::Eventually([&] { return reporter_->Queued() >= 1; }));
  auto events = PostedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "agent-tool-call-offload");
  EXPECT_EQ(events[0]["event_data"]["line_count"], "300");
  EXPECT_EQ(events[0]["event_data"]["tool_name"], "run_in_terminal");
}

TEST_F(IdeToolsOverSocket, InterruptedCommandGivesTextAndError) {
  AnswerTerminal(Json{{"exitCode", 130}, {"content", "^C"}});
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewRunInTerminalTool({.WorkspacePath = ws_.Path().string(), .SessionId = "s", .Timeout = 10});
  auto r = Run(**tool, ctx, {{"command", "sleep 100"}, {"is_background", false}}, "tc-int");
  ASSERT_NE(r.Output, nullptr);
  EXPECT_TRUE(r.Output->Content.starts_with("Command canceled. \nExitCode: 130 \n")) << r.Output->Content;
  EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40441, "command is interrupted"}));
}

TEST_F(IdeToolsOverSocket, ResultBeforeAcknowledgementStillCompletes) {
  AnswerTerminal(Json{{"exitCode", 2}, {"content", "boom"}, {"isBackground", false}}, /*resultFirst=*/true);
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewRunInTerminalTool({.WorkspacePath = ws_.Path().string(), .SessionId = "s", .Timeout = 10});
  auto r = Run(**tool, ctx, {{"command", "false"}, {"is_background", false}}, "tc-early");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(r.Output->Content.starts_with("Command completed. \nExitCode: 2 \n")) << r.Output->Content;
}

TEST_F(IdeToolsOverSocket, FailedEditorAnswersFailWithTheEditorsMessage) {
  editor_.Handle("tool/invoke", [](const Json&) -> RpcResult {
    return Json{{"success", false}, {"errorMessage", "terminal unavailable"}};
  });
  auto ctx = EditorCtx();
  auto problems = ide_tool::NewGetProblemsTool({.SessionId = "s"});
  auto terminal = ide_tool::NewGetTerminalOutputTool({.SessionId = "s"});
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  std::vector<std::pair<std::shared_ptr<kit::InvokableTool>, Json>> calls = {
      {*problems, {{"file_paths", {"/w/a.go"}}}},
      {*terminal, {{"terminal_id", "t1"}, {"wait_seconds", 1}}},
  };
  for (auto& [tool, args] : calls) {
    auto call = std::async(std::launch::async, [&, t = tool, a = args] { return Run(*t, ctx, a, "tc-fail"); });
    while (call.wait_for(5ms) != std::future_status::ready) clock->Advance(1s);
    auto r = call.get();
    EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40500, "terminal unavailable"}));
  }
  base::SetClock(nullptr);
  // The asynchronous result of run_in_terminal may fail the same way.
  editor_.Handle("tool/invoke", [this](const Json& p) -> RpcResult {
    std::lock_guard l(sendersMu_);
    senders_.emplace_back([this, id = p["toolCallId"].get<std::string>()] {
      (void)editor_.CallResult("tool/invokeResult", Json{{"toolCallId", id}, {"success", false}, {"errorMessage", "shell died"}});
    });
    return Json{{"success", true}};
  });
  auto run = ide_tool::NewRunInTerminalTool({.SessionId = "s", .Timeout = 10});
  auto r = Run(**run, ctx, {{"command", "ls"}, {"is_background", false}}, "tc-fail-run");
  EXPECT_EQ(r.Output, nullptr);
  EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40500, "shell died"}));
}

TEST_F(IdeToolsOverSocket, GetTerminalOutputWaitsAtMostThirtySeconds) {
  editor_.Handle("tool/invoke", [](const Json& p) -> RpcResult {
    return Json{{"toolCallId", p["toolCallId"]}, {"success", true},
                {"result", {{"terminalId", p["parameters"]["terminal_id"]}, {"content", "still building"}}}};
  });
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewGetTerminalOutputTool({.SessionId = "s", .RequestId = "r"});
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto call = std::async(std::launch::async, [&] { return Run(**tool, ctx, {{"terminal_id", "t7"}, {"wait_seconds", 45}}, "tc-out"); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(29s);
  EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(editor_.Requests("tool/invoke").empty());
  clock->Advance(1s);
  auto r = call.get();
  base::SetClock(nullptr);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content,
            "Terminal output:\n```\nNote: wait_seconds was 45 which exceeds maximum (30s), used maximum instead.\n\n"
            "still building\n```\n");
  auto sent = editor_.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["parameters"], (Json{{"terminalId", "t7"}, {"terminal_id", "t7"}}));
  EXPECT_EQ(sent[0]["params"]["async"], false);
}

TEST_F(IdeToolsOverSocket, GetProblemsFromTheEditor) {
  Json problems = Json::array();
  for (int i = 0; i < 25; ++i) {
    problems.push_back({{"message", "m"}, {"severity", "Error"}, {"filePath", "/w/a.go"}, {"sourceCode", "x"},
                        {"range", {{"start", {{"line", i}, {"character", 0}}}, {"end", {{"line", i}, {"character", 1}}}}}});
  }
  std::atomic<int> calls{0};
  editor_.Handle("tool/invoke", [&](const Json& p) -> RpcResult {
    const bool first = calls++ == 0;
    return Json{{"toolCallId", p["toolCallId"]}, {"success", true},
                {"result", first ? Json{{"problems", problems}} : Json{{"problems", nullptr}, {"lintStatus", "lsp_not_ready"}}}};
  });
  auto ctx = EditorCtx();
  auto tool = ide_tool::NewGetProblemsTool({.SessionId = "s", .RequestId = "r"});
  auto r = Run(**tool, ctx, {{"file_paths", {"/w/a.go"}}}, "tc-p1");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(r.Output->Content.starts_with("Found 25 Problems:\n/w/a.go L0-L0\n")) << r.Output->Content;
  EXPECT_TRUE(r.Output->Content.ends_with("```\n5 problems has omitted\n"));
  r = Run(**tool, ctx, {{"file_paths", {"/w/a.go"}}}, "tc-p2");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, "Problems:\nUnable to detect code problems.\nLanguage server is not ready or still initializing.\n");
  auto sent = editor_.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["params"]["parameters"], (Json{{"filePaths", {"/w/a.go"}}, {"file_paths", {"/w/a.go"}}}));
  EXPECT_EQ(sent[0]["params"]["toolCallId"], "tc-p1");
}

TEST_F(IdeToolsOverSocket, SwitchModeSavesPlanOnlyWhenAllowed) {
  auto tool = mode_tool::NewSwitchModeTool();
  ASSERT_TRUE(tool.has_value());
  auto ctx = base::WithValue(base::Background(), ::kemor::chat::chains::common::CtxKeySessionId, std::string("sw-1"));

  ASSERT_TRUE(settings_->Update("planModeRunConfig", "disableThisAgent"));
  auto r = Run(**tool, ctx, {{"target_mode_id", "plan"}}, "tc-sw1");
  EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40403, "plan mode is disabled, skip this tool and continue executing. "}));
  EXPECT_EQ(::kemor::chat::agents::tool::session::GetSessionMode(ctx, "sw-1"), "");

  ASSERT_TRUE(settings_->Update("planModeRunConfig", "askEveryTime"));
  for (const std::string target : {"debug", "Plan", ""}) {
    r = Run(**tool, ctx, {{"target_mode_id", target}}, "tc-sw2");
    EXPECT_EQ(Unified(r.Err).first, 40400) << target;
  }
  EXPECT_EQ(::kemor::chat::agents::tool::session::GetSessionMode(ctx, "sw-1"), "");

  r = Run(**tool, ctx, {{"target_mode_id", "plan"}, {"explanation", "design first"}}, "tc-sw3");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(::kemor::chat::agents::tool::session::GetSessionMode(ctx, "sw-1"), "plan");
  EXPECT_EQ(r.Output->Content, "Switched mode to PLAN\n<system_reminder>\nYou are now in Plan mode. Continue with the "
                               "task in the new mode.\n</system_reminder>\n" +
                                   mode_tool::GetPlanModeActivePrompt());
  EXPECT_TRUE(std::any_cast<std::shared_ptr<mode_tool::SwitchModeResponse>>(r.Output->RawData)->Approved);
  // Questions enabled: the long reminder; off: the short one.
  EXPECT_NE(mode_tool::GetPlanModeActivePrompt().find("ask_user_question"), std::string::npos);
  flags_.stored["client.agent.tool.ask.user.question.enable"] = "false";
  EXPECT_EQ(mode_tool::GetPlanModeActivePrompt().find("ask_user_question"), std::string::npos);
  EXPECT_NE(mode_tool::GetPlanModeActivePrompt().find("5. Do NOT use emojis in the plan.\n</system_reminder>\n"), std::string::npos);

  auto confirmable = std::dynamic_pointer_cast<::kemor::chat::agents::tool::common::ConfirmableITool>(*tool);
  ASSERT_NE(confirmable, nullptr);
  EXPECT_EQ(confirmable->GetCancelledPrompt(ctx, nullptr),
            "Mode switch was rejected by the user. Do NOT attempt to switch modes again.\nNow You are in Agent Mode, DO "
            "NOT use create_plan tool");
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
