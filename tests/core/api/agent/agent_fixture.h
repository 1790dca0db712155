#pragma once
// Drives the agent methods through the method registry with JSON-RPC requests from one client, records
// what the engine answers and what it sends to the client, and keeps a chat database in a temp folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "auth/user_info.h"
#include "core/api/agent/agent.h"
#include "core/transport/handler/rpc/rpc.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::core::api::agent::testing {

namespace tr = core::transport;
namespace rpc = core::transport::handler::rpc;
namespace db = storage::database;
using Json = nlohmann::json;

class RecordingServer : public tr::CommServer {
 public:
  struct Answer {
    Json result;
    std::optional<tr::Error> err;
  };
  struct ToClient {
    tr::ClientPtr client;
    std::string method;
    Json params;
  };

  base::Status Reply(const base::Context&, const tr::WireRequest&, const tr::RawMessage& result,
                     const std::optional<tr::Error>& err) override {
    std::lock_guard lk(mu_);
    replies_.push_back({result ? Json::parse(*result) : Json(), err});
    return base::Ok();
  }
  base::Status RequestClient(const base::Context& ctx, const std::string& method, const tr::RawMessage& params,
                             std::string*, base::Duration) override {
    std::lock_guard lk(mu_);
    sent_.push_back({tr::GetClient(ctx), method, params ? Json::parse(*params) : Json()});
    return base::Ok();
  }
  std::vector<Answer> Replies() {
    std::lock_guard lk(mu_);
    return replies_;
  }
  std::vector<ToClient> Sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  // Waits (real time, at most 5 s) until `n` requests went to clients.
  std::vector<ToClient> WaitSent(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Sent().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Sent();
  }

  void BroadcastClient(const base::Context&, const std::string&, const tr::RawMessage&) override {}
  void BroadcastWithNotify(const base::Context&, const std::string&, const tr::RawMessage&) override {}
  void Forward(const tr::ClientMessage&) override {}
  std::vector<tr::ClientPtr> GetClientList() override { return {}; }
  base::Result<definition::IdeConfig> GetIdeInfo(const tr::ClientPtr&) override { return base::Fail("none"); }
  base::Status NotifyClient(const base::Context&, const std::string&, const tr::RawMessage&) override { return base::Ok(); }
  base::Status NotifyToClient(const base::Context&, const tr::ClientPtr&, const std::string&, const tr::RawMessage&) override {
    return base::Ok();
  }
  void Register(const tr::ClientPtr&) override {}
  void RemoveClients(const std::vector<tr::ClientPtr>&) override {}
  base::Status RequestToWsClientWithTimeout(const base::Context&, const tr::ClientPtr&, const std::string&,
                                            const tr::RawMessage&, std::string*, base::Duration) override {
    return base::Ok();
  }
  void Run(const std::shared_ptr<tr::IdleTimer>&) override {}
  void Unregister(const tr::ClientPtr&) override {}

 private:
  std::mutex mu_;
  std::vector<Answer> replies_;
  std::vector<ToClient> sent_;
};

class AgentMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { agent::InitHandlers(); });
    rec_ = std::make_shared<RecordingServer>();
    tr::SetWsInst(rec_);
    server_ = rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
    client_ = tr::NewIPCClient();
    char tmpl[] = "/tmp/kemor-agent-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = db::InitDatabaseWithPath((dir_ / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    LogIn();
  }
  void TearDown() override {
    db::Close();
    auth::SetCachedUserInfo(nullptr);
    tr::SetWsInst(nullptr);
    std::filesystem::remove_all(dir_);
  }

  static void LogIn() {
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    u->OrgId = "o1";
    auth::SetCachedUserInfo(u);
  }
  void SetWorkspace(const std::string& uri) {
    definition::WorkspaceInfo w;
    if (!uri.empty()) w.WorkspaceFolders.push_back({uri, "w"});
    server_->workspaces.Set(client_, w);
  }

  // Sends one request and returns the reply it got.
  RecordingServer::Answer Call(const std::string& method, const Json& params) {
    const size_t before = rec_->Replies().size();
    tr::WireRequest r;
    r.Method = method;
    if (!params.is_null()) r.Params = params.dump();
    r.Id = tr::ID{"", ++id_};
    (void)server_->Deliver(tr::WithClient(base::Background(), client_), r);
    auto replies = rec_->Replies();
    EXPECT_EQ(replies.size(), before + 1) << method;
    return replies.size() > before ? replies.back() : RecordingServer::Answer{};
  }
  Json Result(const std::string& method, const Json& params) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.err.has_value()) << method << ": " << (r.err ? r.err->Message : "");
    return r.result;
  }

  static void AddSession(const std::string& id, const std::string& user, const std::string& uri) {
    db::ChatSession s;
    s.sessionId = id;
    s.userId = user;
    s.orgId = "o1";
    s.projectUri = uri;
    ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(s));
  }
  static void AddRecord(const std::string& session, const std::string& request, const std::string& chatContext = "") {
    db::ChatRecord r;
    r.sessionId = session;
    r.requestId = request;
    r.chatContext = chatContext;
    r.question = "q-" + request;
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  static void AddMessage(const std::string& id, const std::string& session, const std::string& request,
                         const std::string& role, const std::string& toolResult) {
    db::ChatMessage m;
    m.id = id;
    m.sessionId = session;
    m.requestId = request;
    m.role = role;
    m.toolResult = toolResult;
    ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, m));
  }

  std::shared_ptr<RecordingServer> rec_;
  std::shared_ptr<rpc::ZarnServer> server_;
  tr::ClientPtr client_;
  std::filesystem::path dir_;
  int64_t id_ = 0;
};

}  // namespace kemor::core::api::agent::testing
