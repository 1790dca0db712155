#pragma once
// Drives the agent methods through the method registry with JSON-RPC requests from one client, records
// what the engine answers and what it sends to the client, and keeps a chat database in a temp folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "auth/user_info.h"
#include "chat/service/session_service.h"
#include "core/api/agent/agent.h"
#include "core/transport/fakes.h"
#include "core/transport/handler/rpc/rpc.h"
#include "global/global.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::core::api::agent::testing {

namespace tr = core::transport;
namespace rpc = core::transport::handler::rpc;
namespace db = storage::database;
using Json = nlohmann::json;

// The engine's answers to the test client and the requests it sent that client, as JSON.
class RecordingServer {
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

  const std::shared_ptr<tr::testing::RecordingPeer> peer = std::make_shared<tr::testing::RecordingPeer>();

  std::vector<Answer> Replies() {
    std::vector<Answer> out;
    for (auto& a : peer->Answers()) out.push_back({a.result ? Json::parse(*a.result) : Json(), a.err});
    return out;
  }
  std::vector<ToClient> Sent() { return Requests(peer->SentCalls()); }
  // Waits (real time, at most 5 s) until `n` requests went to clients.
  std::vector<ToClient> WaitSent(size_t n) {
    return Requests(peer->WaitSent([n](const auto& sent) { return Requests(sent).size() >= n; }));
  }

 private:
  static std::vector<ToClient> Requests(const std::vector<tr::testing::RecordingPeer::Sent>& sent) {
    std::vector<ToClient> out;
    for (auto& s : sent) {
      if (!s.notification) out.push_back({s.client.lock(), s.method, s.params ? Json::parse(*s.params) : Json()});
    }
    return out;
  }
};

// The method handlers are registered once per test program.
inline void InitAgentHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] { agent::InitHandlers(); });
}

class AgentMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAgentHandlersOnce();
    rec_ = std::make_shared<RecordingServer>();
    server_ = rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
    client_ = tr::testing::NewClientOf(rec_->peer);
    auto opened = db::InitDatabaseWithPath((dir_ / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    ::kemor::chat::service::InitSessionService();
    LogIn();
  }
  void TearDown() override {
    db::Close();
    auth::SetCachedUserInfo(nullptr);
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
    // As after initialize: the workspace counts as indexed.
    if (!uri.empty()) global::SetIndexerFlag(w.WorkspaceFolders[0].GetRootPath(), true);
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
  static void AddRecord(const std::string& session, const std::string& request, const std::string& chatContext = "",
                        const std::string& extra = "") {
    db::ChatRecord r;
    r.sessionId = session;
    r.requestId = request;
    r.chatContext = chatContext;
    r.extra = extra;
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
  kemor::testing::TempDir tmp_{"kagent"};
  std::filesystem::path dir_ = tmp_.Path();
  int64_t id_ = 0;
};

}  // namespace kemor::core::api::agent::testing
