// The system methods and the chat database through the real kemor program and its socket.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"
#include "kemor_version.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::system {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;

// Rows of a one-column query on a file opened read-only (the vec0 module is not needed to list names).
std::vector<std::string> QueryColumn(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    ADD_FAILURE() << "cannot open " << db;
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(h);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::set<std::string> Names(const fs::path& db, const std::string& type) {
  auto v = QueryColumn(db, "SELECT name FROM sqlite_master WHERE type='" + type + "' AND name NOT LIKE 'sqlite_%'");
  return {v.begin(), v.end()};
}

class SystemE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    if (!PrepareWorkFolder()) return;
    auto p = testing::StartEngine(work_);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }
  // Runs before the engine starts; false leaves the engine unstarted.
  virtual bool PrepareWorkFolder() { return true; }
  fs::path DbPath() const { return work_ / "cache" / "db" / "local.db"; }
  std::unique_ptr<Peer> Connect() {
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    EXPECT_TRUE(p.has_value());
    return std::unique_ptr<Peer>(p.value_or(nullptr));
  }
  static json Req(int id, const std::string& method, json params = nullptr) {
    json j{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) j["params"] = params;
    return j;
  }
  json Initialize(const fs::path& folder) {
    return json{{"processId", 1},
                {"workspaceFolders", json::array({json{{"uri", "file://" + folder.string()}, {"name", "w"}}})},
                {"ideSeries", "vscode"},
                {"idePlatform", "VS Code"},
                {"ideVersion", "1.90"},
                {"pluginVersion", "0.1"}};
  }

  testing::LoopbackEngineEnv remote_;  // the engine inherits it: no test reaches the network
  testing::TempDir tmp_{"ksys"};
  fs::path work_ = tmp_.Path() / "w";  // made by the engine itself
  std::unique_ptr<base::Process> engine_;
};

TEST_F(SystemE2E, ErrorsNotificationsAndPing) {
  auto peer = Connect();
  peer->Send(json{{"jsonrpc", "2.0"}, {"method", "no/such"}});  // notifications never get a reply
  peer->Send(json{{"jsonrpc", "2.0"}, {"method", "ping"}});
  peer->Send(Req(1, "no/such"));
  auto r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["id"], 1);
  EXPECT_EQ((*r)["error"]["code"], -32601);
  EXPECT_EQ((*r)["error"]["message"], "method not found: no/such");
  peer->Send(Req(2, "ping", "not an object"));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["id"], 2);
  EXPECT_EQ((*r)["error"]["code"], -32602);
  peer->Send(Req(3, "ping", json{{"anything", 1}}));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], (json{{"success", true}}));
  peer->Send(Req(4, "system/reportDiagnosisLog", json{{"feedback", ""}}));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"]["errorCode"], "param_error");
  EXPECT_EQ((*r)["result"]["result"]["feedbackId"], "");
  EXPECT_FALSE(peer->Recv(100ms).has_value());
}

TEST_F(SystemE2E, NetworkDiagnosisSaysEachCheckIsUnavailableAndEnds) {
  auto peer = Connect();
  peer->Send(Req(1, "system/network/diagnosis/start"));
  // The reply and the run's notifications travel apart: the reply may come before or among them.
  std::optional<json> reply;
  std::vector<json> notes;
  while (!reply || notes.size() < 5) {
    auto m = peer->Recv();
    ASSERT_TRUE(m.has_value()) << notes.size() << " notifications so far";
    if (m->contains("id")) {
      reply = *m;
    } else {
      notes.push_back(*m);
    }
  }
  ASSERT_EQ((*reply)["id"], 1);
  const json& started = (*reply)["result"];
  EXPECT_EQ(started["status"], "running");
  const std::string id = started["diagnosisId"];
  EXPECT_EQ(id.size(), 36u);
  std::vector<std::string> types;
  for (const auto& item : started["items"]) types.push_back(item["type"]);
  ASSERT_EQ(types, (std::vector<std::string>{"dns", "http", "ping", "marketplace"}));
  // One failed item per check, in order, then the end of the run: never a silent success.
  for (size_t i = 0; i < types.size(); ++i) {
    const json& n = notes[i];
    EXPECT_EQ(n["method"], "system/network/diagnosis/item");
    EXPECT_EQ(n["params"]["diagnosisId"], id);
    EXPECT_EQ(n["params"]["item"], types[i]);
    EXPECT_EQ(n["params"]["result"]["success"], false);
    EXPECT_EQ(n["params"]["result"]["error"], "network diagnosis is not available in this version");
  }
  const json& done = notes[4];
  EXPECT_EQ(done["method"], "system/network/diagnosis/completed");
  EXPECT_EQ(done["params"]["diagnosisId"], id);
  EXPECT_EQ(done["params"]["status"], "completed");
  EXPECT_GE(done["params"]["totalDuration"].get<int64_t>(), 0);
}

TEST_F(SystemE2E, InitializeOncePerConnection) {
  auto peer = Connect();
  peer->Send(Req(1, "initialize", Initialize(work_)));
  auto r = peer->Recv(10s);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->contains("result")) << r->dump();
  const json& res = (*r)["result"];
  EXPECT_EQ(res["serverInfo"], (json{{"name", "kemor"}, {"version", KEMOR_VERSION}}));
  EXPECT_EQ(res["capabilities"]["textDocumentSync"], (json{{"openClose", true}, {"change", 2}}));
  EXPECT_EQ(res["capabilities"]["completionProvider"]["triggerCharacters"], (json{".", " ", "\r"}));
  EXPECT_EQ(res["capabilities"]["workspace"]["workspaceFolders"]["changeNotifications"],
            "workspace/didChangeWorkspaceFolders");
  EXPECT_TRUE(res["experimental"]["features"].is_object());

  peer->Send(Req(2, "initialize", Initialize(work_)));
  r = peer->Recv(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error"]["code"], -32603);
  EXPECT_EQ((*r)["error"]["message"], "cannot initialize the workspace twice");

  auto second = Connect();
  second->Send(Req(7, "initialize", Initialize(work_)));
  r = second->Recv(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->contains("result")) << r->dump();
}

TEST_F(SystemE2E, ExitEndsTheProcessWithStatusZeroAndNoReply) {
  auto peer = Connect();
  peer->Send(Req(1, "exit"));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto done = engine_->Wait(ctx);
  cancel();
  ASSERT_TRUE(done.has_value()) << done.error().String();
  EXPECT_EQ(done->exit_code, 0) << done->err;
  EXPECT_FALSE(peer->Recv(200ms).has_value());
}

TEST_F(SystemE2E, FreshWorkFolderGetsTheChatDatabase) {
  // the engine answers, so its database module has finished
  auto peer = Connect();
  peer->Send(Req(1, "ping"));
  ASSERT_TRUE(peer->Recv().has_value());
  ASSERT_TRUE(fs::is_regular_file(DbPath()));
  // the chats are private: the folder, the database and its journal files
  EXPECT_EQ(fs::status(DbPath().parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  for (const auto& e : fs::directory_iterator(DbPath().parent_path())) {
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms(0600)) << e.path();
  }
  EXPECT_EQ(QueryColumn(DbPath(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  const std::set<std::string> tables = Names(DbPath(), "table");
  for (const char* t : {"chat_session", "chat_record", "chat_message", "chat_snapshot", "chat_working_space_file",
                        "chat_working_space_file_reference", "task_tree", "supabase_token", "agent_memory",
                        "agent_wiki_repo", "agent_wiki_readme", "agent_wiki_overview", "agent_wiki_item",
                        "agent_wiki_catalog", "agent_wiki_event", "memory_common_embedding"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  auto vec = QueryColumn(DbPath(), "SELECT sql FROM sqlite_master WHERE name='memory_common_embedding'");
  ASSERT_EQ(vec.size(), 1u);
  EXPECT_NE(vec[0].find("USING vec0"), std::string::npos) << vec[0];
  const std::set<std::string> indexes = Names(DbPath(), "index");
  for (const char* i : {"session_id_chat_record_id", "item_id", "snapshot_id_file_id", "session_id_local_id_file_id_version",
                        "message_id_session_id", "message_id_request_id", "idx_session_parent_session_id",
                        "idx_record_parent_session_id", "idx_session_parent_tool_call_id", "idx_record_parent_tool_call_id",
                        "idx_task_plan_session_id", "idx_agent_memory_user_id", "idx_agent_memory_type",
                        "idx_agent_memory_scope_scope_id", "idx_agent_memory_session_id",
                        "idx_agent_wiki_repo_workspace_path_unique", "idx_agent_wiki_readme_repo_id",
                        "idx_agent_wiki_overview_repo_id", "idx_agent_wiki_item_repo_id", "idx_agent_wiki_catalog_repo_id",
                        "idx_agent_wiki_catalog_repo_status", "idx_project_path", "idx_event_type_gmt_create"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
}

// A local.db that is not a database is moved aside and the engine starts on a new one.
class DamagedDatabaseE2E : public SystemE2E {
 protected:
  static constexpr const char* kJunk = "this file is not a database, whatever its name says; it is long enough to have a header";
  bool PrepareWorkFolder() override {
    fs::create_directories(work_ / "cache" / "db");
    std::ofstream(DbPath(), std::ios::binary) << kJunk;
    std::ofstream(DbPath().string() + "-wal", std::ios::binary) << "stale log";
    return true;
  }
};

TEST_F(DamagedDatabaseE2E, IsMovedAsideAndRebuilt) {
  auto peer = Connect();
  peer->Send(Req(1, "ping"));
  auto r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"]["success"], true);
  std::ifstream bak(DbPath().string() + ".bak", std::ios::binary);
  std::stringstream ss;
  ss << bak.rdbuf();
  EXPECT_EQ(ss.str(), kJunk);
  EXPECT_FALSE(fs::exists(DbPath().string() + "-wal") && fs::file_size(DbPath().string() + "-wal") == 9)
      << "the stale log met the new file";
  EXPECT_TRUE(Names(DbPath(), "table").contains("chat_session"));
}

}  // namespace
}  // namespace kemor::core::api::system
