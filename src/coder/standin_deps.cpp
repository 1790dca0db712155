#include "coder/standin_deps.h"

#include "chat/service/session_service.h"
#include "common/logging/logging.h"

namespace kemor::coder {

using chat::agents::coder::common::ToolCallSyncRequest;

base::Result<std::vector<ToolCallSyncRequest>> GetToolResultsBySession(const std::string& sessionId) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return base::Fail(base::Error("session service is not ready"));
  auto msgs = store->GetChatMessageBySession(sessionId);
  if (!msgs) return base::Fail(msgs.error().Wrap("failed to get chat messages"));
  std::vector<ToolCallSyncRequest> out;
  for (const auto& m : *msgs) {
    if (m.role != "tool" || m.toolResult.empty()) continue;
    try {
      out.push_back(definition::Json::parse(m.toolResult).get<ToolCallSyncRequest>());
    } catch (const std::exception& e) {
      common::logging::Errorf("unmarshal tool result failed, messageId: {}, err: {}", m.id, e.what());
    }
  }
  return out;
}

}  // namespace kemor::coder

#include "auth/user_info.h"
#include "base/clock.h"
#include "chat/service/session_service.h"

namespace kemor::coder {

void CreateSessionAndRecord(const base::Context&, const definition::AskParams& ask) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  const int64_t now = base::UnixMillis(base::Now());
  definition::ChatSession s;
  s.sessionId = ask.sessionId;
  s.sessionType = ask.sessionType;
  s.mode = ask.mode;
  s.gmtCreate = now;
  s.gmtModified = now;
  if (auto u = auth::GetCachedUserInfo()) {
    s.userId = u->Uid;
    s.orgId = u->OrgId;
  }
  store->CheckCreateChatSession(s);
  definition::ChatRecord r;
  r.requestId = ask.requestId;
  r.sessionId = ask.sessionId;
  r.chatTask = ask.chatTask;
  r.question = ask.questionText;
  r.codeLanguage = ask.codeLanguage;
  r.mode = ask.mode;
  r.sessionType = ask.sessionType;
  r.intentionType = "common_agent";  // the coding agent's turns
  r.chatContext = ask.chatContext.is_null() ? "" : ask.chatContext.dump();
  r.extra = definition::Json(ask.extra).dump();
  r.gmtCreate = now;
  r.gmtModified = now;
  store->CreateChat(r);
}

void SaveRetryChatRecordAndSession(const base::Context&, const definition::ChatRecord& record,
                                   const definition::ChatSession& session) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  const int64_t now = base::UnixMillis(base::Now());
  definition::ChatSession s = session;
  s.gmtModified = now;
  store->CheckCreateChatSession(s);
  store->UpdateChatSessionModifiedTime(s.sessionId);
  definition::ChatRecord r = record;
  r.gmtCreate = now;
  r.gmtModified = now;
  store->CreateChat(r);
}

}  // namespace kemor::coder
