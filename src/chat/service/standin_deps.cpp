#include "chat/service/standin_deps.h"

#include "auth/user_info.h"
#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::chat::service {

namespace db = storage::database;
namespace log = common::logging;
using definition::Json;

namespace {

const base::Error kDbClosed("chat database is not open");

}  // namespace

base::Result<definition::ChatSession> SessionServiceManager::GetChatSession(const std::string& sessionId) {
  if (!auth::GetCachedUserInfo()) return base::Fail("user not login");
  auto sessions = db::ChatSessionTemplate();
  auto records = db::ChatRecordTemplate();
  if (!sessions || !records) return base::Fail(kDbClosed);
  auto s = sessions->GetChatSession(sessionId);
  if (!s) return base::Fail(s.error());
  auto chats = records->GetSessionChats(sessionId, db::PageInfoAll);
  if (!chats) return base::Fail(chats.error());
  s->chatRecords = std::move(*chats);
  return std::move(*s);
}

std::optional<std::vector<definition::ChatSession>> SessionServiceManager::ListAllChatSessions(
    const definition::WorkspaceInfo& workspace, bool onlyV1) {
  auto user = auth::GetCachedUserInfo();
  if (!user) return std::vector<definition::ChatSession>{};
  const std::string uri = workspace.Hash();
  if (uri.empty()) {
    log::Warnf("get root project uri empty, workspaceInfo: {}", Json(workspace).dump());
    return std::nullopt;
  }
  auto sessions = db::ChatSessionTemplate();
  std::vector<definition::ChatSession> out;
  if (!sessions) return out;
  auto all = onlyV1 ? sessions->ListV1ChatSessions(user->Uid, user->OrgId) : sessions->ListChatSessions(user->Uid, user->OrgId);
  for (const auto& s : all) {
    if (s.projectUri != uri) continue;
    out.push_back(s);
    if (out.size() == 50) break;
  }
  return out;
}

void SessionServiceManager::DeleteChatSession(const std::string& sessionId) {
  if (auto sessions = db::ChatSessionTemplate()) (void)sessions->DeleteChatSession(sessionId);
}

void SessionServiceManager::ClearUserChatSessions() {
  auto user = auth::GetCachedUserInfo();
  auto sessions = db::ChatSessionTemplate();
  if (!user || !sessions) return;
  (void)sessions->ClearUserChatSessions(user->Uid);
}

base::Status SessionServiceManager::DeleteChat(const std::string& sessionId, const std::string& requestId) {
  auto records = db::ChatRecordTemplate();
  auto messages = db::ChatMessageTemplate();
  if (!records || !messages) return base::Fail(kDbClosed);
  if (auto s = records->DeleteChat(sessionId, requestId); !s) return s;
  if (auto s = messages->DeleteChatMessage(sessionId, requestId); !s) {
    log::Errorf("delete chat messages failed, sessionId: {}, requestId: {}, err: {}", sessionId, requestId, s.error());
  }
  auto left = records->CountSessionChats(sessionId);
  if (left && *left == 0) DeleteChatSession(sessionId);
  return base::Ok();
}

base::Result<std::vector<definition::ChatMessage>> SessionServiceManager::GetChatMessageBySession(
    const std::string& sessionId) {
  auto messages = db::ChatMessageTemplate();
  if (!messages) return base::Fail(kDbClosed);
  auto rows = messages->ListChatMessageBySession(sessionId);
  if (!rows) return base::Fail(rows.error());
  return std::move(*rows);
}

SessionServiceManager& ChatSessionServiceManager() {
  static SessionServiceManager m;
  return m;
}

}  // namespace kemor::chat::service
