// Agent edits through the real kemor program: the model answers with an edit tool call, the engine checks
// the path while the call streams, starts the file's working-space version and the tool writes the disk;
// refused paths, a stop while the call streams and an editor's reject leave the disk as it was. Two
// sessions' terminal commands each get their own output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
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
using kemor::testing::FakeRemoteService;
using kemor::testing::AgentChunk;
using kemor::testing::AgentTextTurn;
using kemor::testing::AgentToolCallTurn;
using kemor::testing::AgentTurn;
using kemor::testing::HttpReply;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::RecordedRequest;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kEditTurnLimit = 30000ms;

json EditCallPiece(const std::string& id, const std::string& name, const std::string& arguments) {
  json f{{"arguments", arguments}};
  if (!name.empty()) f["name"] = name;
  json c{{"index", 0}, {"function", f}};
  if (!id.empty()) {
    c["id"] = id;
    c["type"] = "function";
  }
  return c;
}

json EditReplacement(const std::string& original, const std::string& replacement) {
  return json{{"original_text", original}, {"new_text", replacement}, {"replace_all", false}};
}

std::string EditSlurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void EditWriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// One working-space row of a file: (version, status, is an item).
using EditRow = std::tuple<std::string, std::string, bool>;

class AgentEditE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    fs::create_directories(outside_);
    EditWriteBytes(repo_ / "app.py", kApp);
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q").c_str()), 0);
    ASSERT_TRUE(remote_.Started());
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
    remote_.Service().server().Route("POST", "/algo/api/v1/tracking", [this](const RecordedRequest& req) {
      auto body = json::parse(remote_.Service().DecodedBody(req), nullptr, false);
      if (body.is_object()) body = json::array({body});
      std::lock_guard lock(mu_);
      if (body.is_array()) {
        for (const auto& e : body) events_.push_back(e);
      }
      return HttpReply::Json({{"success", true}});
    });
    remote_.Service().SetModelStreamForTask("agent_summary", AgentTextTurn("Edit"));
  }

  void TearDown() override {
    client_.Close();
    if (engine_) engine_->Kill();
  }

  void StartEngine(std::vector<std::string> env = {}) {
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
      // The editor saves its buffer at once; an asynchronous tool's result follows as tool/invokeResult.
      return json{{"success", true}, {"toolCallId", p.value("toolCallId", "")}, {"result", json{{"saved", true}}}};
    });
    for (const char* m : {"chat/answer", "context/usage/sync", "session/title/update", "workingSpaceFile/sync",
                          "snapshot/sync", "agent/fileEdit", "error/notificationError"}) {
      client_.Handle(m, [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json(nullptr); });
    }
    auto path = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    ASSERT_TRUE(client_.ConnectUnix(path, 5000ms).has_value());
    auto init = client_.Call("initialize", json{{"processId", 1},
                                                {"workspaceFolders", json::array({json{{"uri", "file://" + repo_.string()}, {"name", "repo"}}})},
                                                {"ideSeries", "vscode"}});
    ASSERT_TRUE(init.has_value()) << init.error().String();
  }

  void StartAsk(const std::string& requestId, const std::string& sessionId) {
    auto r = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk(requestId, sessionId, "agent", "change the code"),
                                kEditTurnLimit);
    ASSERT_TRUE(r.has_value()) << r.error().String();
  }

  json WaitFinish(const std::string& requestId) {
    json out;
    EXPECT_TRUE(::kemor::base::testing::Eventually([&] {
      std::lock_guard lk(mu_);
      for (const auto& f : finishes_) {
        if (f.value("requestId", "") == requestId) {
          out = f;
          return true;
        }
      }
      return false;
    }, kEditTurnLimit)) << Log();
    return out;
  }

  // One agent turn: the queued call, then the closing text; the finish record.
  json Ask(const std::string& requestId, const std::string& sessionId) {
    StartAsk(requestId, sessionId);
    return WaitFinish(requestId);
  }

  // The text the model was given for the call, from the next model request.
  std::string ToolText(const std::string& callId) {
    for (auto& q : remote_.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      auto b = json::parse(remote_.Service().DecodedBody(q), nullptr, false);
      if (!b.is_object() || !b.contains("messages")) continue;
      for (const auto& m : b["messages"]) {
        if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == callId) return m.value("content", "");
      }
    }
    return "";
  }

  std::vector<std::string> Statuses(const std::string& callId) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& s : syncs_) {
      if (s.value("toolCallId", "") == callId) out.push_back(s.value("toolCallStatus", ""));
    }
    return out;
  }

  std::vector<EditRow> Rows(const fs::path& file) {
    std::vector<EditRow> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(DbPath().c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(h, 2000);
      sqlite3_stmt* st = nullptr;
      const char* sql =
          "SELECT version, status, local_id FROM chat_working_space_file WHERE file_id = ? ORDER BY gmt_create, "
          "version, local_id";
      if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
        auto text = [&](int c) {
          const auto* t = sqlite3_column_text(st, c);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(text(0), text(1), !text(2).empty());
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
  }

  // The id of the newest item of a file.
  std::string ItemId(const fs::path& file) {
    std::string id;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(DbPath().c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const char* sql =
          "SELECT item_id FROM chat_working_space_file WHERE file_id = ? AND local_id != '' ORDER BY "
          "CAST(version AS INTEGER) DESC LIMIT 1";
      if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return id;
  }

  // Stops the engine with SIGTERM, so that it posts the telemetry it queued.
  void StopEngine() {
    client_.Close();
    ::kill(engine_->Pid(), SIGTERM);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    (void)engine_->Wait(ctx);
    cancel();
    engine_.reset();
  }

  std::string Log() { return kemor::testing::ReadFile(work_ / "logs" / "kemor.log"); }
  fs::path DbPath() const { return work_ / "cache" / "db" / "local.db"; }

  static constexpr const char* kApp = "def greet():\n    return 'hi'\n\n\nprint(greet())\n";

  kemor::testing::TempDir tmp_{"kedit"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path repo_ = tmp_.Path() / "repo";
  fs::path outside_ = tmp_.Path() / "outside";
  kemor::testing::LoopbackEngineEnv remote_;
  std::unique_ptr<base::Process> engine_;
  JsonRpcTestClient client_;
  std::mutex mu_;
  std::vector<json> finishes_;
  std::vector<json> syncs_;
  std::vector<json> invokes_;
  std::vector<json> events_;
};

TEST_F(AgentEditE2e, SearchReplaceListFormChangesTheFileAndStartsItsWorkingSpace) {
  const fs::path app = repo_ / "app.py";
  remote_.Service().QueueModelStream(AgentToolCallTurn(
      "call-sr", "search_replace",
      json{{"file_path", app.string()},
           {"replacements", json::array({EditReplacement("    return 'hi'", "    return 'hello'")})},
           {"explanation", "greet louder"}}));
  remote_.Service().QueueModelStream(AgentTextTurn("Done."));
  StartEngine();
  if (HasFatalFailure()) return;
  auto finish = Ask("edit-1", "edit-s1");
  EXPECT_EQ(finish.value("statusCode", 0), 200) << finish.dump();

  EXPECT_EQ(EditSlurp(app), "def greet():\n    return 'hello'\n\n\nprint(greet())\n") << ToolText("call-sr") << Log();
  EXPECT_NE(ToolText("call-sr").find("edit file by search_replace success"), std::string::npos) << ToolText("call-sr");
  auto statuses = Statuses("call-sr");
  auto running = std::find(statuses.begin(), statuses.end(), "RUNNING");
  ASSERT_NE(running, statuses.end()) << ::testing::PrintToString(statuses);
  EXPECT_EQ(statuses.back(), "FINISHED") << ::testing::PrintToString(statuses);
  // A first edit: the file on disk as version 0 (its record and an accepted item), then the agent's
  // version 1 (its record, and the item the edit applied).
  EXPECT_EQ(Rows(app), (std::vector<EditRow>{{"0", "ACCEPTED", false},
                                         {"0", "ACCEPTED", true},
                                         {"1", "ACCEPTED", false},
                                         {"1", "APPLIED", true}}))
      << ::testing::PrintToString(Rows(app));
  // The edit's result reaches the client with the file's version id.
  std::lock_guard lk(mu_);
  bool resultWithFile = false;
  for (const auto& s : syncs_) {
    if (s.value("toolCallId", "") != "call-sr" || s.value("toolCallStatus", "") != "FINISHED") continue;
    ASSERT_TRUE(s.contains("results")) << s.dump();
    resultWithFile = s["results"][0].value("fileId", "") == ItemId(app) && s["results"][0].value("path", "") == app.string();
  }
  EXPECT_TRUE(resultWithFile) << ItemId(app);
}

TEST_F(AgentEditE2e, EditsOfSeveralFilesInOneAnswerShareTheTurnsSnapshot) {
  json calls = json::array();
  for (int i = 0; i < 3; ++i) {
    const fs::path file = repo_ / ("multi" + std::to_string(i) + ".py");
    EditWriteBytes(file, "n = " + std::to_string(i) + "\n");
    json args{{"file_path", file.string()},
              {"replacements", json::array({EditReplacement("n = " + std::to_string(i), "n = " + std::to_string(i + 10))})}};
    calls.push_back({{"index", i}, {"id", "call-m" + std::to_string(i)}, {"type", "function"},
                     {"function", {{"name", "search_replace"}, {"arguments", args.dump()}}}});
  }
  remote_.Service().QueueModelStream(AgentTurn(
      {AgentChunk({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}), AgentChunk(json::object(), "tool_calls")}));
  remote_.Service().QueueModelStream(AgentTextTurn("Done."));
  StartEngine();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("multi-1", "multi-s").value("statusCode", 0), 200);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = repo_ / ("multi" + std::to_string(i) + ".py");
    EXPECT_EQ(EditSlurp(file), "n = " + std::to_string(i + 10) + "\n") << ToolText("call-m" + std::to_string(i));
  }
  sqlite3* h = nullptr;
  int snapshots = -1;
  if (sqlite3_open_v2(DbPath().c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT count(*) FROM chat_snapshot WHERE chat_record_id = 'multi-1'", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      snapshots = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  EXPECT_EQ(snapshots, 1);
}

struct EditSearchReplaceCase {
  const char* name;
  std::string original;  // the file
  json args;             // besides file_path
  std::string expected;  // the file after the turn
  const char* toolText;  // a part of the model's tool result
};

TEST_F(AgentEditE2e, SearchReplaceFormsAndMatches) {
  const std::vector<EditSearchReplaceCase> cases = {
      {"flat form in the list mode", kApp,
       json{{"original_text", "    return 'hi'"}, {"new_text", "    return 'flat'"}, {"replace_all", false}}, kApp,
       "Missing replacements, MUST generate arguments with completed parameters structure"},
      {"indentation only differs", kApp,
       json{{"replacements", json::array({EditReplacement("  return 'hi'", "  return 'indented'")})}},
       "def greet():\n    return 'indented'\n\n\nprint(greet())\n", "edit file by search_replace success"},
      {"text found twice", "x = 1\nx = 1\n", json{{"replacements", json::array({EditReplacement("x = 1", "x = 2")})}},
       "x = 1\nx = 1\n", "Match original_text too many times"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "call-case-" + std::to_string(i);
    const fs::path file = repo_ / ("case" + std::to_string(i) + ".py");
    EditWriteBytes(file, cases[i].original);
    json args = cases[i].args;
    args["file_path"] = file.string();
    remote_.Service().QueueModelStream(AgentToolCallTurn(id, "search_replace", args));
    remote_.Service().QueueModelStream(AgentTextTurn("Done."));
  }
  StartEngine();
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string requestId = "case-" + std::to_string(i);
    auto finish = Ask(requestId, "case-s" + std::to_string(i));
    EXPECT_EQ(finish.value("statusCode", 0), 200);
    const std::string id = "call-case-" + std::to_string(i);
    EXPECT_EQ(EditSlurp(repo_ / ("case" + std::to_string(i) + ".py")), cases[i].expected);
    EXPECT_NE(ToolText(id).find(cases[i].toolText), std::string::npos) << ToolText(id);
  }
}

TEST_F(AgentEditE2e, CreateEditAndDeleteActOnDisk) {
  const fs::path created = repo_ / "pkg" / "new.py";
  const fs::path empty = repo_ / "empty.py";
  const fs::path doomed = repo_ / "old.py";
  EditWriteBytes(empty, "");
  EditWriteBytes(doomed, "gone = True\n");
  auto& service = remote_.Service();
  service.QueueModelStream(AgentToolCallTurn("call-create", "create_file",
                                    json{{"file_path", created.string()}, {"file_content", "print('new')\n"}}));
  service.QueueModelStream(AgentTextTurn("Created."));
  service.QueueModelStream(AgentToolCallTurn("call-edit", "edit_file",
                                    json{{"file_path", empty.string()}, {"code_edit", "value = 42\n"},
                                         {"language", "python"}, {"explanation", "fill the file"}}));
  service.QueueModelStream(AgentTextTurn("Edited."));
  service.QueueModelStream(AgentToolCallTurn("call-delete", "delete_file", json{{"file_path", doomed.string()}}));
  service.QueueModelStream(AgentTextTurn("Deleted."));
  StartEngine();
  if (HasFatalFailure()) return;

  EXPECT_EQ(Ask("create-1", "files-s").value("statusCode", 0), 200);
  EXPECT_EQ(EditSlurp(created), "print('new')\n") << ToolText("call-create");
  auto createdRows = Rows(created);
  ASSERT_FALSE(createdRows.empty());
  EXPECT_EQ(createdRows.back(), (EditRow{"1", "APPLIED", true})) << ::testing::PrintToString(createdRows);

  EXPECT_EQ(Ask("edit-2", "files-s").value("statusCode", 0), 200);
  EXPECT_EQ(EditSlurp(empty), "value = 42\n") << ToolText("call-edit");
  auto editRows = Rows(empty);
  ASSERT_FALSE(editRows.empty());
  EXPECT_EQ(editRows.back(), (EditRow{"1", "APPLIED", true})) << ::testing::PrintToString(editRows);

  EXPECT_EQ(Ask("delete-1", "files-s").value("statusCode", 0), 200);
  EXPECT_FALSE(fs::exists(doomed)) << ToolText("call-delete");
  auto deleteRows = Rows(doomed);
  ASSERT_FALSE(deleteRows.empty());
  EXPECT_EQ(std::get<1>(deleteRows.back()), "DELETED") << ::testing::PrintToString(deleteRows);
}

TEST_F(AgentEditE2e, PathsOutsideTheWorkspaceAreRefused) {
  fs::create_symlink(outside_, repo_ / "escape");
  EditWriteBytes(outside_ / "kept.py", "secret = 1\n");
  struct PathCase {
    const char* name;
    std::string path;
    fs::path lands;  // where the file would land
  };
  const std::vector<PathCase> cases = {
      {"parent folder", "../x.py", tmp_.Path() / "x.py"},
      {"absolute path elsewhere", (outside_ / "abs.py").string(), outside_ / "abs.py"},
      {"link that leaves the workspace", (repo_ / "escape" / "kept.py").string(), outside_ / "kept.py"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    remote_.Service().QueueModelStream(AgentToolCallTurn("call-out-" + std::to_string(i), "create_file",
                                                json{{"file_path", cases[i].path}, {"file_content", "pwned = True\n"}}));
    remote_.Service().QueueModelStream(AgentTextTurn("Refused."));
  }
  StartEngine();
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Ask("out-" + std::to_string(i), "out-s" + std::to_string(i)).value("statusCode", 0), 200);
    const std::string text = ToolText("call-out-" + std::to_string(i));
    EXPECT_NE(text.find("can not edit the file outside the projects"), std::string::npos) << text;
    if (cases[i].lands == outside_ / "kept.py") {
      EXPECT_EQ(EditSlurp(cases[i].lands), "secret = 1\n");
    } else {
      EXPECT_FALSE(fs::exists(cases[i].lands));
    }
    EXPECT_TRUE(Rows(cases[i].lands).empty());
  }
  StopEngine();
  std::lock_guard lk(mu_);
  size_t refusals = 0;
  for (const auto& e : events_) {
    const std::string text = e.dump();
    if (text.find("chat-ai-developer-workspace-file-operation") != std::string::npos &&
        text.find("path_invalid_error") != std::string::npos) {
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, cases.size());
}

TEST_F(AgentEditE2e, StopWhileAnEditStreamsCancelsItsFile) {
  const fs::path app = repo_ / "app.py";
  auto gate = std::make_shared<kemor::testing::Gate>();
  const std::string args = json{{"file_path", app.string()},
                                {"replacements", json::array({EditReplacement("    return 'hi'", "    return 'stopped'")})}}
                               .dump();
  const size_t cut = args.find("\"replacements\"");
  SseScript s;
  s.Data(AgentChunk({{"role", "assistant"}, {"content", ""}, {"tool_calls", json::array({EditCallPiece("call-stop", "search_replace", "{")})}}));
  s.Data(AgentChunk({{"tool_calls", json::array({EditCallPiece("", "", args.substr(1, cut - 1))})}}));
  s.WaitGate(gate);
  s.Data(AgentChunk({{"tool_calls", json::array({EditCallPiece("", "", args.substr(cut))})}}));
  s.Data(AgentChunk(json::object(), "tool_calls"));
  s.Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  remote_.Service().QueueModelStream(s);
  StartEngine();
  if (HasFatalFailure()) {
    gate->Open();
    return;
  }
  StartAsk("stop-1", "stop-s");
  // The path has streamed: the file's version is being generated.
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    auto rows = Rows(app);
    return !rows.empty() && std::get<1>(rows.back()) == "GENERATING";
  }, kEditTurnLimit)) << ::testing::PrintToString(Rows(app)) << Log();
  auto stopped = client_.CallResult("chat/stop", json{{"sessionId", "stop-s"}, {"requestId", "stop-1"}}, 10000ms);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().String();
  EXPECT_TRUE(::kemor::base::testing::Eventually([&] {
    auto rows = Rows(app);
    return !rows.empty() && std::get<1>(rows.back()) == "GENERATING_CANCELLED";
  }, kEditTurnLimit)) << ::testing::PrintToString(Rows(app)) << Log();
  gate->Open();
  (void)WaitFinish("stop-1");
  EXPECT_EQ(EditSlurp(app), kApp);
  auto statuses = Statuses("call-stop");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "FINISHED"), 0) << ::testing::PrintToString(statuses);
}

TEST_F(AgentEditE2e, RejectRestoresTheOriginalBytes) {
  const fs::path crlf = repo_ / "crlf.py";
  const std::string original = "a = 1\r\nb = 2\r\n\r\nc = 3\r\n";
  EditWriteBytes(crlf, original);
  remote_.Service().QueueModelStream(AgentToolCallTurn(
      "call-crlf", "search_replace",
      json{{"file_path", crlf.string()}, {"replacements", json::array({EditReplacement("b = 2", "b = 20")})}}));
  remote_.Service().QueueModelStream(AgentTextTurn("Done."));
  StartEngine();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("crlf-1", "crlf-s").value("statusCode", 0), 200);
  ASSERT_EQ(EditSlurp(crlf), "a = 1\r\nb = 20\r\n\r\nc = 3\r\n") << ToolText("call-crlf");
  const std::string item = ItemId(crlf);
  ASSERT_FALSE(item.empty());
  auto rejected = client_.CallResult("workingSpaceFile/operate",
                                     json{{"id", item}, {"opType", "REJECT"}, {"content", EditSlurp(crlf)}, {"params", json::object()}},
                                     10000ms);
  ASSERT_TRUE(rejected.has_value()) << rejected.error().String();
  EXPECT_EQ(rejected->value("errorCode", ""), "") << rejected->dump();
  EXPECT_EQ(EditSlurp(crlf), original);
  auto rows = Rows(crlf);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), (EditRow{"1", "REJECTED", true})) << ::testing::PrintToString(rows);
}

TEST_F(AgentEditE2e, TerminalsOfTwoSessionsGetTheirOwnOutputs) {
  auto& service = remote_.Service();
  for (const std::string s : {"a", "b"}) {
    service.QueueModelStreamForSession("term-" + s, AgentToolCallTurn("call-term-" + s, "run_in_terminal",
                                                             json{{"command", "echo " + s}, {"is_background", false},
                                                                  {"explanation", "print"}}));
    service.QueueModelStreamForSession("term-" + s, AgentTextTurn("Ran."));
  }
  StartEngine();
  if (HasFatalFailure()) return;
  StartAsk("term-1", "term-a");
  StartAsk("term-2", "term-b");
  // The user allows both commands.
  for (const auto& [requestId, callId] : {std::pair{"term-1", "call-term-a"}, std::pair{"term-2", "call-term-b"}}) {
    ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
      auto s = Statuses(callId);
      return std::find(s.begin(), s.end(), "PENDING") != s.end();
    }, kEditTurnLimit)) << Log();
    const std::string session = std::string(callId) == "call-term-a" ? "term-a" : "term-b";
    auto approved = client_.CallResult("tool/call/approve", json{{"sessionId", session}, {"requestId", requestId},
                                                                 {"toolCallId", callId}, {"approval", true}},
                                       5000ms);
    ASSERT_TRUE(approved.has_value()) << approved.error().String();
  }
  // Both commands wait in the editor at once; their outputs come back in the other order.
  std::vector<json> calls;
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    calls.clear();
    for (const auto& i : invokes_) {
      if (i.value("name", "") == "run_in_terminal") calls.push_back(i);
    }
    return calls.size() == 2;
  }, kEditTurnLimit)) << Log();
  std::reverse(calls.begin(), calls.end());
  for (const auto& c : calls) {
    const std::string session = c.value("sessionId", "");
    EXPECT_FALSE(c.value("toolCallId", "").empty()) << c.dump();
    auto sent = client_.CallResult("tool/invokeResult",
                                   json{{"toolCallId", c.value("toolCallId", "")}, {"name", "run_in_terminal"}, {"success", true},
                                        {"result", json{{"content", "output of " + session}, {"exitCode", 0}, {"terminalId", "t-" + session}}}},
                                   5000ms);
    ASSERT_TRUE(sent.has_value()) << sent.error().String();
  }
  EXPECT_EQ(WaitFinish("term-1").value("statusCode", 0), 200);
  EXPECT_EQ(WaitFinish("term-2").value("statusCode", 0), 200);
  EXPECT_NE(ToolText("call-term-a").find("output of term-a"), std::string::npos) << ToolText("call-term-a");
  EXPECT_NE(ToolText("call-term-b").find("output of term-b"), std::string::npos) << ToolText("call-term-b");
  EXPECT_EQ(ToolText("call-term-a").find("term-b"), std::string::npos);
  // The client's picture of each result is the terminal's own output.
  std::lock_guard lk(mu_);
  for (const auto& s : syncs_) {
    if (s.value("toolCallStatus", "") != "FINISHED" || !s.value("toolCallId", "").starts_with("call-term-")) continue;
    const std::string session = "term-" + s.value("toolCallId", "").substr(std::string("call-term-").size());
    ASSERT_TRUE(s.contains("results")) << s.dump();
    EXPECT_EQ(s["results"][0].value("content", ""), "output of " + session) << s.dump();
    EXPECT_EQ(s["results"][0].value("terminalId", ""), "t-" + session) << s.dump();
  }
}

}  // namespace
}  // namespace kemor::cmd
