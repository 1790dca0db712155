// The coding agent's tools through the real kemor program: each agent-mode ask has the fake model call one
// tool, and the next model request must carry the tool's real result. The test client plays the editor: it
// answers `tool/invoke` for the tools that need one and approves the calls that wait for consent. The file tools
// never hand the model a credential store or block on a FIFO, and a stop ends a turn whose tool still runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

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
using kemor::testing::JsonRpcTestClient;
using kemor::testing::RpcError;
using kemor::testing::AgentTextTurn;
using kemor::testing::AgentToolCallTurn;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kToolTurnLimit = 30000ms;
constexpr const char* kKeyMarker = "PRIVATE-KEY-MARKER-91d2";

class AgentToolsE2e : public ::testing::Test {
 public:  // the cases' effect checks read the fixture
  void SetUp() override {
    fs::create_directories(repo_ / "src");
    fs::create_directories(repo_ / ".kemor" / "rules");
    std::ofstream(repo_ / "app.py") << "def greet(name):\n    return 'hello ' + name\n";
    std::ofstream(repo_ / "src" / "util.py") << "def helper():\n    return 42\n";
    std::ofstream(repo_ / ".kemor" / "rules" / "style.md")
        << "---\ntrigger: manual\ndescription: Code style\n---\nIndent with four spaces.\n";
    fs::create_directories(home_ / ".ssh");
    std::ofstream(home_ / ".ssh" / "id_rsa") << kKeyMarker << "\n";
    fs::create_symlink(home_ / ".ssh" / "id_rsa", repo_ / "deploy_key");
    fs::create_symlink(home_ / ".ssh", repo_ / "ssh_conf");
    ASSERT_EQ(::mkfifo((tmp_.Path() / "outside.pipe").c_str(), 0600), 0);
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q").c_str()), 0);
    ASSERT_TRUE(remote_.Started());
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
    remote_.Service().SetModelStreamForTask("agent_summary", AgentTextTurn("Tools"));
    worker_ = std::thread([this] { WorkerLoop(); });
  }

  void TearDown() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (client_) client_->Close();
    if (engine_) engine_->Kill();
  }

  void StartEngine(std::vector<std::string> env = {}) {
    env.push_back("KEMOR_HOME=" + work_.string());
    env.push_back("HOME=" + home_.string());
    auto engine = kemor::testing::StartEngine(work_, kemor::testing::EngineLaunch{.extraEnv = env});
    ASSERT_TRUE(engine.has_value()) << engine.error().String();
    engine_ = std::move(*engine);
    client_ = std::make_unique<JsonRpcTestClient>();
    client_->Handle("chat/finish", [this](const json& p) -> std::expected<json, RpcError> {
      std::lock_guard lk(mu_);
      finishes_.push_back(p);
      cv_.notify_all();
      return json(nullptr);
    });
    client_->Handle("tool/call/sync", [this](const json& p) -> std::expected<json, RpcError> {
      std::lock_guard lk(mu_);
      syncs_.push_back(p);
      if (p.value("toolCallStatus", "") == "PENDING") {
        jobs_.push_back([this, p] { Approve(p); });
        cv_.notify_all();
      }
      return json(nullptr);
    });
    client_->Handle("tool/invoke", [this](const json& p) -> std::expected<json, RpcError> { return AnswerInvoke(p); });
    for (const char* m : {"chat/answer", "context/usage/sync", "session/title/update", "chat/publish/notice",
                          "chat/process/step/callback"}) {
      client_->Handle(m, [](const json&) -> std::expected<json, RpcError> { return json(nullptr); });
    }
    auto path = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    ASSERT_TRUE(client_->ConnectUnix(path, 5000ms).has_value());
    auto init = client_->Call("initialize", json{{"processId", 1},
                                               {"workspaceFolders", json::array({json{{"uri", "file://" + repo_.string()}, {"name", "repo"}}})},
                                               {"ideSeries", "vscode"}});
    ASSERT_TRUE(init.has_value()) << init.error().String();
  }

  // The editor's side of tool/invoke: a terminal command runs asynchronously (acknowledged, then its result
  // sent as tool/invokeResult), the others answer at once.
  std::expected<json, RpcError> AnswerInvoke(const json& p) {
    std::lock_guard lk(mu_);
    invokes_.push_back(p);
    const std::string name = p.value("name", "");
    const json params = p.value("parameters", json::object());
    if (name == "run_in_terminal") {
      if (holdTerminal_) return json{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", true}};
      json result{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", true},
                  {"result", {{"content", "ran: " + params.value("command", "")}, {"exitCode", 0},
                              {"terminalId", "term-7"}, {"cwd", params.value("cwd", "")}}}};
      jobs_.push_back([this, result] { (void)client_->CallResult("tool/invokeResult", result, 5000ms); });
      cv_.notify_all();
      return json{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", true}};
    }
    if (name == "get_terminal_output") {
      return json{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", true},
                  {"result", {{"content", "output of " + params.value("terminal_id", "")}, {"exitCode", 0}}}};
    }
    if (name == "get_problems") {
      json problem{{"filePath", params.value("file_paths", json::array({""}))[0]},
                   {"range", {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 9}}}}},
                   {"severity", "error"}, {"message", "undefined name 'nme'"}, {"sourceCode", "return nme"}};
      return json{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", true},
                  {"result", {{"problems", json::array({problem})}}}};
    }
    return json{{"toolCallId", p.value("toolCallId", "")}, {"name", name}, {"success", false},
                {"errorMessage", "unknown editor tool"}};
  }

  // Consent for a call that waits: the question tool gets its answer in the approval's meta values.
  void Approve(const json& pending) {
    json meta = json::object();
    if (pending.value("toolCallName", "") == "ask_user_question") meta["answer"] = json{{"question-0", "Red"}}.dump();
    (void)client_->CallResult("tool/call/approve", json{{"sessionId", pending.value("sessionId", "")},
                                                       {"requestId", pending.value("requestId", "")},
                                                       {"toolCallId", pending.value("toolCallId", "")},
                                                       {"approval", true},
                                                       {"meta", meta}},
                             5000ms);
  }

  // Calls to the engine made off the client's handler thread.
  void WorkerLoop() {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      lk.lock();
    }
  }

  size_t FinishCount(const std::string& requestId) {
    std::lock_guard lk(mu_);
    return std::count_if(finishes_.begin(), finishes_.end(),
                         [&](const json& f) { return f.value("requestId", "") == requestId; });
  }

  json FinishOf(const std::string& requestId) {
    std::lock_guard lk(mu_);
    for (const auto& f : finishes_) {
      if (f.value("requestId", "") == requestId) return f;
    }
    return json();
  }

  void Ask(const std::string& requestId, const std::string& sessionId, const std::string& text = "use a tool") {
    auto r = client_->CallResult("chat/ask", kemor::testing::FreeInputAsk(requestId, sessionId, "agent", text), kToolTurnLimit);
    ASSERT_TRUE(r.has_value()) << r.error().String();
  }

  void WaitFinished(const std::string& requestId) {
    ASSERT_TRUE(::kemor::base::testing::Eventually([&] { return FinishCount(requestId) > 0; }, kToolTurnLimit))
        << requestId << "\n" << Log();
  }

  // One turn: the model calls the tool, then answers; the tool's result as the next model request carries it.
  std::string RunTool(const std::string& callId, const std::string& tool, const json& args, std::string session = "") {
    remote_.Service().QueueModelStream(AgentToolCallTurn(callId, tool, args));
    remote_.Service().QueueModelStream(AgentTextTurn("Done."));
    const std::string requestId = "req-" + callId;
    Ask(requestId, session.empty() ? "sess-" + callId : session);
    WaitFinished(requestId);
    EXPECT_EQ(FinishOf(requestId).value("statusCode", 0), 200) << FinishOf(requestId).dump();
    return ToolResultFor(callId);
  }

  std::vector<json> ModelBodies() {
    std::vector<json> bodies;
    for (auto& q : remote_.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      auto b = json::parse(remote_.Service().DecodedBody(q), nullptr, false);
      if (b.is_object() && b.value("task_id", "") != "agent_summary") bodies.push_back(b);
    }
    return bodies;
  }

  // The content of the tool message answering callId in the model requests (empty when none carries it).
  std::string ToolResultFor(const std::string& callId) {
    for (const auto& b : ModelBodies()) {
      if (!b.contains("messages")) continue;
      for (const auto& m : b["messages"]) {
        if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == callId) {
          return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
        }
      }
    }
    return "";
  }

  std::vector<std::string> SyncStatuses(const std::string& callId) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& s : syncs_) {
      if (s.value("toolCallId", "") == callId) out.push_back(s.value("toolCallStatus", ""));
    }
    return out;
  }

  std::vector<json> InvokesNamed(const std::string& name) {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (const auto& i : invokes_) {
      if (i.value("name", "") == name) out.push_back(i);
    }
    return out;
  }

  std::string Log() { return kemor::testing::ReadFile(work_ / "logs" / "kemor.log"); }

  kemor::testing::TempDir tmp_{"ktools"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path repo_ = tmp_.Path() / "repo";
  fs::path home_ = tmp_.Path() / "home";
  kemor::testing::LoopbackEngineEnv remote_;
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<JsonRpcTestClient> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::atomic<bool> holdTerminal_{false};
  std::thread worker_;
  std::vector<json> finishes_;
  std::vector<json> syncs_;
  std::vector<json> invokes_;
};

// What a case checks beyond the tool result: files, pushes, editor calls.
using EffectCheck = std::function<void(AgentToolsE2e&)>;

struct ToolCase {
  std::string tool;
  std::function<json(const fs::path& repo, const fs::path& tmp)> args;
  std::vector<std::string> resultHas;
  EffectCheck effect;
  std::string session;  // empty: a session of its own
};

TEST_F(AgentToolsE2e, EveryOfferedToolWorksThroughTheProgram) {
  StartEngine();
  if (HasFatalFailure()) return;
  // Each case is one agent turn in a session of its own, but the task-list tools share one: update_tasks changes
  // what add_tasks made.
  const std::vector<ToolCase> cases = {
      {"read_file", [](const fs::path&, const fs::path&) { return json{{"file_path", "app.py"}}; },
       {"def greet(name):", "return 'hello ' + name"}, nullptr},
      {"list_dir", [](const fs::path& r, const fs::path&) { return json{{"path", r.string()}}; },
       {"[file] app.py", "[dir] src/ (1 items)"}, nullptr},
      {"search_file", [](const fs::path&, const fs::path&) { return json{{"query", "*.py"}}; },
       {"Found 2 files", "src/util.py", "app.py"}, nullptr},
      {"grep_code", [](const fs::path&, const fs::path&) { return json{{"regex", "return [0-9]+"}}; },
       {"Found 1 matches.", "util.py:L2:     return 42"}, nullptr},
      {"fetch_rules", [](const fs::path&, const fs::path&) { return json{{"rule_names", json::array({"style"})}}; },
       {"Indent with four spaces."}, nullptr},
      {"run_in_terminal",
       [](const fs::path&, const fs::path&) { return json{{"command", "echo built"}, {"is_background", false}}; },
       {"Command completed.", "ran: echo built"},
       [](AgentToolsE2e& t) {
         auto calls = t.InvokesNamed("run_in_terminal");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0]["parameters"]["command"], "echo built");
         EXPECT_EQ(calls[0]["parameters"]["cwd"], t.repo_.string());
       }},
      {"get_terminal_output",
       [](const fs::path&, const fs::path&) { return json{{"terminal_id", "term-7"}, {"wait_seconds", 1}}; },
       {"Terminal output:", "output of term-7"}, nullptr},
      {"get_problems",
       [](const fs::path& r, const fs::path&) { return json{{"file_paths", json::array({(r / "app.py").string()})}}; },
       {"Found 1 Problems:", "undefined name 'nme'"},
       [](AgentToolsE2e& t) {
         auto calls = t.InvokesNamed("get_problems");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0]["parameters"]["file_paths"], json::array({(t.repo_ / "app.py").string()}));
       }},
      {"add_tasks",
       [](const fs::path&, const fs::path&) {
         return json{{"tasks", json::array({json{{"id", "t1"}, {"content", "Write the parser"}, {"status", "PENDING"}}})}};
       },
       {"Here are the latest contents of your task list:", "Write the parser"}, nullptr, "sess-tasks"},
      {"update_tasks",
       [](const fs::path&, const fs::path&) {
         return json{{"tasks", json::array({json{{"id", "t1"}, {"status", "COMPLETE"}}})}};
       },
       {"Task update completed. 1 successful, 0 failed.", "✓ Task t1"}, nullptr, "sess-tasks"},
      {"ask_user_question",
       [](const fs::path&, const fs::path&) {
         return json{{"questions", json::array({json{{"question", "Which colour?"}, {"header", "Colour"},
                                                     {"options", json::array({json{{"label", "Red"}, {"description", "warm"}},
                                                                              json{{"label", "Blue"}, {"description", "cool"}}})}}})}};
       },
       {"Question Colour: Selected option(s) Red"}, nullptr},
      {"switch_mode",
       [](const fs::path&, const fs::path&) { return json{{"target_mode_id", "plan"}, {"explanation", "design first"}}; },
       {"Switched mode to PLAN"}, nullptr},
      {"create_plan",
       [](const fs::path&, const fs::path&) {
         return json{{"mode", "write"}, {"name", "Parser plan"}, {"overview", "Build the parser."},
                     {"plan", "1. Write the parser."}};
       },
       {"User has approved your plan."}, nullptr},
  };
  // The edit tools and the sub-agent have end-to-end tests of their own. The memory tools are offered but the memory
  // service behind them is not built yet: every call fails "memory service is not available".
  std::set<std::string> covered = {"search_replace", "create_file", "edit_file", "delete_file", "Agent",
                                   "update_memory", "search_memory"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string callId = "call-" + std::to_string(++n);
    const std::string result = RunTool(callId, c.tool, c.args(repo_, tmp_.Path()), c.session);
    for (const auto& want : c.resultHas) EXPECT_NE(result.find(want), std::string::npos) << want << "\n" << result;
    auto statuses = SyncStatuses(callId);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "FINISHED") << json(statuses).dump();
    if (c.effect) c.effect(*this);
    covered.insert(c.tool);
  }
  // Every tool the agent offers has its case.
  auto bodies = ModelBodies();
  ASSERT_FALSE(bodies.empty());
  std::set<std::string> offered;
  for (const auto& t : bodies[0]["tools"]) offered.insert(t["function"].value("name", ""));
  for (const auto& name : offered) EXPECT_TRUE(covered.contains(name)) << "offered without a case: " << name;
}

// The workspace holds links to the user's key and key folder, and a FIFO waits outside it: no file tool hands the
// key to the model or blocks, in either grep variant.
TEST_F(AgentToolsE2e, FileToolsKeepCredentialsAndSpecialFilesAway) {
  struct Variant {
    const char* name;
    std::vector<std::string> env;
  };
  for (const Variant& v : {Variant{"scan grep", {}}, Variant{"ripgrep", {"TAVISH_CLIENT_CODEBASE_GREP_CODE_V3_ENABLED=v2"}}}) {
    SCOPED_TRACE(v.name);
    const std::string prefix = std::string(v.name).substr(0, 4);
    work_ = tmp_.Path() / ("w-" + prefix);  // an engine folder of its own
    auto login = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(login.has_value()) << login.error().String();
    StartEngine(v.env);
    if (HasFatalFailure()) return;
    const std::string pipe = (tmp_.Path() / "outside.pipe").string();
    struct Case {
      std::string tool;
      json args;
      std::string want;
    };
    const Case cases[] = {
        {"grep_code", json{{"regex", "PRIVATE-KEY|hello"}}, "hello"},
        {"read_file", json{{"file_path", "deploy_key"}}, "permission denied: " + (repo_ / "deploy_key").string()},
        {"read_file", json{{"file_path", (repo_ / "ssh_conf" / "id_rsa").string()}}, "permission denied"},
        {"list_dir", json{{"path", (repo_ / "ssh_conf").string()}}, "permission denied to read directory"},
        {"read_file", json{{"file_path", pipe}}, "Cannot read '" + pipe + "': not a regular file"},
    };
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tool + " " + c.args.dump());
      const std::string result = RunTool(prefix + "-" + std::to_string(++n), c.tool, c.args);
      EXPECT_NE(result.find(c.want), std::string::npos) << result;
    }
    for (const auto& b : ModelBodies()) EXPECT_EQ(b.dump().find(kKeyMarker), std::string::npos);
    client_->Close();
    engine_->Kill();
  }
}

// chat/stop while the editor never answers a terminal command: the turn ends at once, cancelled, and the
// session takes the next ask.
TEST_F(AgentToolsE2e, StopEndsATurnWhoseToolStillRuns) {
  StartEngine();
  if (HasFatalFailure()) return;
  holdTerminal_ = true;
  remote_.Service().QueueModelStream(
      AgentToolCallTurn("call-held", "run_in_terminal", json{{"command", "sleep 600"}, {"is_background", false}}));
  Ask("req-held", "sess-held");
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] { return !InvokesNamed("run_in_terminal").empty(); }, kToolTurnLimit))
      << Log();
  auto stopped = client_->CallResult("chat/stop", json{{"requestId", "req-held"}, {"sessionId", "sess-held"}}, 5000ms);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().String();
  WaitFinished("req-held");
  EXPECT_TRUE(FinishOf("req-held").value("Canceled", false)) << FinishOf("req-held").dump();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    auto s = SyncStatuses("call-held");
    return !s.empty() && s.back() == "CANCELLED";
  }, 5000ms)) << json(SyncStatuses("call-held")).dump() << "\n" << Log();
  // The stopped turn asks the model nothing more.
  EXPECT_EQ(ToolResultFor("call-held"), "");
  holdTerminal_ = false;
  const std::string result = RunTool("call-after", "read_file", json{{"file_path", "app.py"}});
  EXPECT_NE(result.find("def greet(name):"), std::string::npos) << result;
}

}  // namespace
}  // namespace kemor::cmd
