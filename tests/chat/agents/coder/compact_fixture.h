#pragma once
// A chat database with the session store over it, and builders of conversations and stored rows for the
// compaction tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "auth/user_info.h"
#include "chat/service/session_service.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "prompt/engine.h"
#include "support/test_util.h"

namespace kemor::chat::agents::coder::testing {

namespace ag = ::kemor::agent_graph::definition;
namespace mem = ::kemor::agent_graph::memory;

inline ag::MessagePtr Msg(const char* role, std::string content) {
  auto m = std::make_shared<ag::Message>();
  m->Role = role;
  m->Content = std::move(content);
  return m;
}

inline ag::MessagePtr ToolMsg(std::string id, std::string name, std::string content) {
  auto m = Msg(ag::kRoleTool, std::move(content));
  m->ToolCallID = std::move(id);
  m->Name = std::move(name);
  return m;
}

inline ag::MessagePtr AssistantCalling(std::string content, std::vector<std::string> ids) {
  auto m = Msg(ag::kRoleAssistant, std::move(content));
  for (auto& id : ids) {
    ag::ToolCall tc;
    tc.ID = id;
    tc.Type = "function";
    tc.Function.Name = "read_file";
    tc.Function.Arguments = "{}";
    m->ToolCalls.push_back(tc);
  }
  return m;
}

inline std::shared_ptr<mem::TokenLimitedMemory> Memory(int64_t maxTokens, std::vector<ag::MessagePtr> msgs) {
  auto m = mem::NewTokenLimitedMemory(maxTokens, "test-model");
  m->SetMessages(std::move(msgs));
  return m;
}

// A fresh chat database with the session store over it, a signed-in user and the built-in prompt texts, for
// the life of the object.
class ScopedChatDb {
 public:
  ScopedChatDb() {
    std::filesystem::create_directories(home_.Path() / "db");
    auto opened = storage::database::InitDatabaseWithPath((home_.Path() / "db" / "local.db").string());
    EXPECT_TRUE(opened) << opened.error().String();
    service::InitSessionService();
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    auth::SetCachedUserInfo(u);
    EXPECT_TRUE(::kemor::prompt::InitializeRepo());
  }
  ~ScopedChatDb() {
    auth::SetCachedUserInfo(nullptr);
    storage::database::Close();
  }

 private:
  kemor::testing::TempDir home_{"kcompactdb"};
};

inline void Record(const std::string& session, const std::string& request, int64_t at,
                   const std::string& intention = "common_agent") {
  storage::database::ChatRecord r;
  r.sessionId = session;
  r.requestId = request;
  r.chatTask = "FREE_INPUT";
  r.gmtCreate = at;
  r.intentionType = intention;
  r.mode = "agent";
  ASSERT_TRUE(storage::database::ChatRecordTemplate()->InsertChat(r));
}

// A stored row holding the message as JSON.
inline void Row(const std::string& session, const std::string& request, const std::string& id, const ag::Message& m,
                int64_t at, const std::string& summary = "", int64_t summaryModified = 0,
                const std::string& tokenInfo = "") {
  definition::ChatMessage row;
  row.id = id;
  row.sessionId = session;
  row.requestId = request;
  row.role = m.Role;
  row.content = ag::Json(m).dump();
  row.summary = summary;
  row.summaryModified = summaryModified;
  row.tokenInfo = tokenInfo;
  row.gmtCreate = at;
  ASSERT_TRUE(storage::database::ChatMessageTemplate()->InsertChatMessage(true, row));
}

inline definition::ChatMessage RowById(const std::string& id) {
  auto rows = service::SessionServiceManager()->GetChatMessageById(id);
  EXPECT_TRUE(rows && rows->size() == 1) << id;
  return rows && !rows->empty() ? rows->front() : definition::ChatMessage{};
}

class ChatDbFixture : public ::testing::Test {
 protected:
  std::unique_ptr<ScopedChatDb> db_ = std::make_unique<ScopedChatDb>();
};

}  // namespace kemor::chat::agents::coder::testing
