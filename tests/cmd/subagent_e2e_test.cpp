// Sub-agents through the real kemor program: an agent-mode leader launches a custom sub-agent read from
// the project's `.kemor/agents` folder with the Agent tool; the sub-agent runs with its own tools, session
// and reports, and its final answer comes back to the leader as the tool result. The search kind turns its
// retained line ranges into numbered file excerpts for the leader and hides its results block from the client.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/test_wait.h"
#include "support/cached_login.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::AgentChunk;
using kemor::testing::AgentTextTurn;
using kemor::testing::AgentToolCallTurn;
using kemor::testing::AgentTurn;
using kemor::testing::FakeRemoteService;
using kemor::testing::HttpReply;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::RecordedRequest;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kTurnLimit = 30000ms;

std::vector<std::string> ToolNames(const json& body) {
  std::vector<std::string> out;
  if (!body.contains("tools") || !body["tools"].is_array()) return out;
  for (const auto& t : body["tools"]) {
    if (t.contains("function")) out.push_back(t["function"].value("name", ""));
  }
  return out;
}

const json* FindTool(const json& body, const std::string& name) {
  if (!body.contains("tools") || !body["tools"].is_array()) return nullptr;
  for (const auto& t : body["tools"]) {
    if (t.contains("function") && t["function"].value("name", "") == name) return &t["function"];
  }
  return nullptr;
}

// The first column of the first row, as text; empty without a row.
std::string QueryText(const fs::path& file, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      if (const auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

class SubAgentE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_ / ".kemor" / "agents");
    std::ofstream(repo_ / "README.md") << "# Demo\n";
    std::ofstream(repo_ / ".kemor" / "agents" / "Reviewer.MD")
        << "---\nname: reviewer\ndescription: Reviews the latest change\ntools: Read, Grep\n---\n"
           "You review code and report problems.\n";
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q").c_str()), 0);
    ASSERT_TRUE(remote_.Started());
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
    remote_.Service().server().Route("POST", "/algo/api/v1/tracking", [this](const RecordedRequest& req) {
      auto body = json::parse(remote_.Service().DecodedBody(req), nullptr, false);
      if (body.is_object()) body = json::array({body});
      std::lock_guard lock(mu_);
      if (body.is_array()) {
        for (const auto& e : body) events_.push_back(e.value("event_type", ""));
      }
      return HttpReply::Json({{"success", true}});
    });
    remote_.Service().SetModelStreamForTask("agent_summary", AgentTextTurn("Review"));
  }

  void StartEngine(std::vector<std::string> env) {
    env.push_back("KEMOR_HOME=" + work_.string());
    env.push_back("HOME=" + (tmp_.Path() / "home").string());
    auto engine = kemor::testing::StartEngine(work_, kemor::testing::EngineLaunch{.extraEnv = env});
    ASSERT_TRUE(engine.has_value()) << engine.error().String();
    engine_ = std::move(*engine);
    client_.Handle("chat/finish", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      finishes_.push_back(p);
      return json(nullptr);
    });
    client_.Handle("tool/call/sync", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      syncs_.push_back(p);
      return json(nullptr);
    });
    client_.Handle("tool/invoke", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      invokes_.push_back(p);
      return json{{"success", true}, {"result", json::object()}};
    });
    client_.Handle("chat/answer", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      answers_.push_back(p.value("text", ""));
      return json(nullptr);
    });
    for (const char* m : {"context/usage/sync", "session/title/update"}) {
      client_.Handle(m, [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json(nullptr); });
    }
    auto path = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    ASSERT_TRUE(client_.ConnectUnix(path, 5000ms).has_value());
    auto init = client_.Call("initialize", json{{"processId", 1},
                                                {"workspaceFolders", json::array({json{{"uri", "file://" + repo_.string()}, {"name", "repo"}}})},
                                                {"ideSeries", "vscode"}});
    ASSERT_TRUE(init.has_value()) << init.error().String();
  }

  void Ask(const std::string& requestId, const std::string& sessionId, const std::string& mode) {
    auto r = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk(requestId, sessionId, mode, "review my change"),
                                kTurnLimit);
    ASSERT_TRUE(r.has_value()) << r.error().String();
    ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
      std::lock_guard lk(mu_);
      return !finishes_.empty();
    }, kTurnLimit)) << Log();
  }

  std::vector<json> ModelBodies() {
    std::vector<json> bodies;
    for (auto& q : remote_.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      auto b = json::parse(remote_.Service().DecodedBody(q), nullptr, false);
      if (b.is_object() && b.value("task_id", "") != "agent_summary") bodies.push_back(b);
    }
    return bodies;
  }

  // Stops the engine with SIGTERM, so that it posts the telemetry it queued.
  void Stop() {
    client_.Close();
    ::kill(engine_->Pid(), SIGTERM);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    (void)engine_->Wait(ctx);
    cancel();
  }

  std::string Log() { return kemor::testing::ReadFile(work_ / "logs" / "kemor.log"); }
  fs::path DbPath() const { return work_ / "cache" / "db" / "local.db"; }

  kemor::testing::TempDir tmp_{"ksub"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path repo_ = tmp_.Path() / "repo";
  kemor::testing::LoopbackEngineEnv remote_;
  std::unique_ptr<base::Process> engine_;
  JsonRpcTestClient client_;
  std::mutex mu_;
  std::vector<json> finishes_;
  std::vector<json> syncs_;
  std::vector<json> invokes_;
  std::vector<std::string> answers_;
  std::vector<std::string> events_;
};

TEST_F(SubAgentE2e, AgentModeRunsTheCustomKindAndHandsItsAnswerToTheLeader) {
  remote_.Service().QueueModelStream(AgentToolCallTurn(
      "call-agent", "Agent", json{{"description", "Review change"}, {"prompt", "Review the README"}, {"subagent_type", "REVIEWER"}}));
  remote_.Service().QueueModelStream(AgentTextTurn("No problems found."));
  remote_.Service().QueueModelStream(AgentTextTurn("The reviewer found no problems."));
  StartEngine({"TAVISH_CLIENT_AGENT_SUBAGENT_CODE_REVIEW_AUTORUN=true"});
  if (HasFatalFailure()) return;
  Ask("lead-1", "lead-s1", "agent");
  {
    std::lock_guard lk(mu_);
    ASSERT_EQ(finishes_.size(), 1u);
    EXPECT_EQ(finishes_[0]["statusCode"], 200) << finishes_[0].dump();
  }

  auto bodies = ModelBodies();
  ASSERT_EQ(bodies.size(), 3u) << Log();
  // The leader offers Agent with the built-in kind before the custom one.
  const json* agent = FindTool(bodies[0], "Agent");
  ASSERT_NE(agent, nullptr) << bodies[0].dump();
  EXPECT_EQ(agent->at("parameters").at("properties").at("subagent_type").at("enum"), json::array({"CodeReview", "reviewer"}));
  // The sub-agent's request offers the mapped tools that exist, in the map's order, and its own prompt.
  EXPECT_EQ(ToolNames(bodies[1]), (std::vector<std::string>{"read_file", "grep_code"})) << bodies[1].dump();
  EXPECT_NE(bodies[1]["messages"][0].value("content", "").find("You review code and report problems."), std::string::npos);
  // The leader's next request carries the sub-agent's answer as the tool result.
  const auto& msgs = bodies[2]["messages"];
  ASSERT_GE(msgs.size(), 2u);
  const auto& tool = msgs[msgs.size() - 1];
  EXPECT_EQ(tool["role"], "tool");
  EXPECT_EQ(tool.value("tool_call_id", ""), "call-agent");
  EXPECT_EQ(tool.value("content", ""), "No problems found.");

  const std::string parent = QueryText(DbPath(), "SELECT parent_session_id FROM chat_session WHERE session_type = 'agent_sub_custom'");
  EXPECT_EQ(parent, "lead-s1") << Log();

  Stop();
  std::lock_guard lk(mu_);
  EXPECT_NE(std::find(events_.begin(), events_.end(), "subagent-start"), events_.end());
  EXPECT_NE(std::find(events_.begin(), events_.end(), "chat-llm-token-info"), events_.end());
}


TEST_F(SubAgentE2e, ExpertsModeRunsTheMemberInTheBackgroundAndTheLeaderWaitsForIt) {
  auto gate = std::make_shared<kemor::testing::Gate>();
  auto& service = remote_.Service();
  service.QueueModelStreamForSession(
      "lead-s2", AgentToolCallTurn("call-member", "Agent",
                              json{{"description", "Write code"}, {"prompt", "Add a greeting"}, {"subagent_type", "Coding"},
                                   {"name", "Alex"}, {"role", "backend-dev"}}));
  service.QueueModelStreamForSession("lead-s2", AgentTextTurn("Alex is working."));
  service.QueueModelStreamForSession("lead-s2", AgentTextTurn("Alex added the greeting."));
  // Every other model request is the member's: it answers once the test opens the gate.
  SseScript member;
  member.WaitGate(gate);
  for (auto& c : {AgentChunk({{"role", "assistant"}, {"content", "Greeting added."}}), AgentChunk(json::object(), "stop")}) member.Data(c);
  member.Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  service.SetModelStream(member);
  // The Coding member is told the project's always-on rules.
  fs::create_directories(repo_ / ".kemor" / "rules");
  std::ofstream(repo_ / ".kemor" / "rules" / "style.md") << "---\ntrigger: always_on\n---\nIndent with four spaces.\n";
  StartEngine({});
  if (HasFatalFailure()) return;
  auto r = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk("lead-2", "lead-s2", "experts", "add a greeting"),
                              kTurnLimit);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  const std::string waiting = "[experts] leader waiting for experts";
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] { return Log().find(waiting) != std::string::npos; }, kTurnLimit))
      << Log();
  {
    std::lock_guard lk(mu_);
    EXPECT_TRUE(finishes_.empty()) << "the leader ended while its member ran";
  }
  gate->Open();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    return !finishes_.empty();
  }, kTurnLimit)) << Log();

  std::vector<json> leader;
  for (auto& b : ModelBodies()) {
    if (b.value("session_id", "") == "lead-s2") leader.push_back(b);
  }
  ASSERT_EQ(leader.size(), 3u) << Log();
  std::vector<json> memberBodies;
  for (auto& b : ModelBodies()) {
    if (b.value("session_id", "") != "lead-s2") memberBodies.push_back(b);
  }
  ASSERT_FALSE(memberBodies.empty()) << Log();
  const json& firstUser = memberBodies[0]["messages"][1];
  EXPECT_EQ(firstUser["role"], "user");
  const std::string told = firstUser.dump();
  EXPECT_NE(told.find("<always_on_rules"), std::string::npos) << told;
  EXPECT_NE(told.find("Indent with four spaces."), std::string::npos) << told;
  const auto& launched = leader[1]["messages"].back();
  EXPECT_EQ(launched["role"], "tool");
  const std::string launch = launched.value("content", "");
  EXPECT_TRUE(launch.starts_with("Async agent launched successfully.\nagentId: ")) << launch;
  EXPECT_NE(leader[2].dump().find("Report from Alex"), std::string::npos) << leader[2].dump();

  // The member's output file in the leader's team folder ends with its answer.
  const fs::path agents = tmp_.Path() / "home" / ".kemor" / "cache" / "experts" / "lead-s2" / "agents";
  std::string output;
  for (const auto& e : fs::directory_iterator(agents)) {
    if (e.path().extension() == ".output") output = kemor::testing::ReadFile(e.path());
  }
  EXPECT_TRUE(output.ends_with("--- RESULT ---\nGreeting added.\n")) << output;
  const std::string log = Log();
  size_t count = 0;
  for (auto at = log.find(waiting); at != std::string::npos; at = log.find(waiting, at + 1)) ++count;
  EXPECT_EQ(count, 1u);
}

TEST_F(SubAgentE2e, CustomKindTerminalCallWaitsForTheUsersConsent) {
  std::ofstream(repo_ / ".kemor" / "agents" / "runner.md")
      << "---\nname: runner\ndescription: Runs commands\ntools: Bash\n---\nRun what you are asked.\n";
  remote_.Service().QueueModelStream(AgentToolCallTurn(
      "call-agent", "Agent", json{{"description", "Clean up"}, {"prompt", "Remove the build folder"}, {"subagent_type", "runner"}}));
  remote_.Service().QueueModelStream(AgentToolCallTurn("call-rm", "run_in_terminal", json{{"command", "rm -rf build"}, {"is_background", false}}));
  remote_.Service().QueueModelStream(AgentTextTurn("The user refused."));
  remote_.Service().QueueModelStream(AgentTextTurn("Nothing was removed."));
  StartEngine({"TAVISH_CLIENT_AGENT_SUBAGENT_CODE_REVIEW_AUTORUN=true"});
  if (HasFatalFailure()) return;
  auto r = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk("lead-3", "lead-s3", "agent", "clean up"),
                              kTurnLimit);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  // The sub-agent's command is announced as waiting for consent and does not run.
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    for (const auto& s : syncs_) {
      if (s.value("toolCallId", "") == "call-rm" && s.value("toolCallStatus", "") == "PENDING") return true;
    }
    return false;
  }, kTurnLimit)) << Log();
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lk(mu_);
    EXPECT_TRUE(invokes_.empty()) << invokes_.size();
    EXPECT_TRUE(finishes_.empty());
  }
  auto denied = client_.CallResult("tool/call/approve", json{{"sessionId", "lead-s3"}, {"requestId", "lead-3"},
                                                             {"toolCallId", "call-rm"}, {"approval", false}},
                                   5000ms);
  ASSERT_TRUE(denied.has_value()) << denied.error().String();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    return !finishes_.empty();
  }, kTurnLimit)) << Log();
  std::lock_guard lk(mu_);
  EXPECT_TRUE(invokes_.empty());
  auto bodies = ModelBodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(ToolNames(bodies[1]), (std::vector<std::string>{"run_in_terminal", "get_terminal_output"}));
  EXPECT_EQ(bodies[3]["messages"].back().value("content", ""), "The user refused.");
}

TEST_F(SubAgentE2e, SearchKindHandsTheLeaderNumberedExcerptsAndHidesItsResultsFromTheClient) {
  {
    std::ofstream a(repo_ / "a.txt");
    for (int i = 1; i <= 14; ++i) a << "line " << i << "\n";
  }
  auto& service = remote_.Service();
  service.QueueModelStreamForSession(
      "lead-s4", AgentToolCallTurn("call-search", "Agent",
                              json{{"description", "Find the lines"}, {"prompt", "Where are the lines?"}, {"subagent_type", "Search"}}));
  service.QueueModelStreamForSession("lead-s4", AgentTextTurn("The lines are in a.txt."));
  // The search sub-agent's answer, its search_results opening tag split over two chunks.
  service.QueueModelStream(AgentTurn({AgentChunk({{"role", "assistant"}, {"content", "<documentation>\nThe lines live in a.txt.\n</documentation>\n<search_"}}),
                                    AgentChunk({{"content", "results>{\"retained\":{\"a.txt\":[\"L1-L5\",\"L8-L12\"]}}</search_results>"}}),
                                    AgentChunk(json::object(), "stop")}));
  StartEngine({"TAVISH_CLIENT_SEARCH_AGENT_ENABLED=true"});
  if (HasFatalFailure()) return;
  auto ask = kemor::testing::FreeInputAsk("lead-4", "lead-s4", "agent", "find the lines");
  ask["extra"] = {{"modelConfig", {{"key", "ultimate"}}}};
  auto r = client_.CallResult("chat/ask", ask, kTurnLimit);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    return !finishes_.empty();
  }, kTurnLimit)) << Log();

  std::vector<json> leader;
  for (auto& b : ModelBodies()) {
    if (b.value("session_id", "") == "lead-s4") leader.push_back(b);
  }
  ASSERT_EQ(leader.size(), 2u) << Log();
  const json* agent = FindTool(leader[0], "Agent");
  ASSERT_NE(agent, nullptr) << leader[0].dump();
  const auto& kinds = agent->at("parameters").at("properties").at("subagent_type").at("enum");
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Search"), kinds.end()) << kinds.dump();

  // The two retained ranges lie 2 lines apart, so they come back as one numbered excerpt.
  const auto& tool = leader[1]["messages"].back();
  EXPECT_EQ(tool["role"], "tool");
  EXPECT_EQ(tool.value("tool_call_id", ""), "call-search");
  const std::string content = tool.value("content", "");
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += fmt::format("{:6}→line {}\n", i, i);
  const std::string excerpt =
      "<file_content id=\"" + (repo_ / "a.txt").string() + "\" startLine=\"1\" endLine=\"12\">\n" + lines + "</file_content>";
  EXPECT_NE(content.find(excerpt), std::string::npos) << content;
  EXPECT_NE(content.find("The lines live in a.txt."), std::string::npos) << content;
  EXPECT_EQ(content.find("line 13"), std::string::npos) << content;

  // The client sees the documentation as it streams, and nothing of the search_results block.
  std::lock_guard lk(mu_);
  std::string shown;
  for (const auto& t : answers_) shown += t;
  EXPECT_NE(shown.find("The lines live in a.txt."), std::string::npos) << shown;
  for (const char* leak : {"<search", "search_results", "results>", "retained", "L8-L12"}) {
    EXPECT_EQ(shown.find(leak), std::string::npos) << leak << " in " << shown;
  }
}

}  // namespace
}  // namespace kemor::cmd
