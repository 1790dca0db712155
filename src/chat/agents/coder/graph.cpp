#include "chat/agents/coder/graph.h"

#include "base/clock.h"
#include "chat/agents/coder/session_title.h"
#include "chat/agents/support/chat_context.h"
#include "chat/chains/common/helpers.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::chat::agents::coder {

namespace lg = ::kemor::common::logging;

std::string SessionTitleOf(const definition::AskParams& ask) {
  if (ask.chatTask == "FREE_INPUT") {
    std::string text = ::kemor::chat::chains::common::GetUserInputQueryWithoutCode(ask.chatContext);
    return text.empty() ? ask.questionText : text;
  }
  return ask.questionText.empty() ? ask.chatTask : ask.questionText;
}

base::Result<definition::ChatSession> NewChatSession(const std::string& sessionVersion,
                                                     const std::vector<definition::WorkspaceFolder>& folders,
                                                     const SessionTitleFunc& title, const definition::AskParams& ask) {
  return ::kemor::chat::service::NewChatSessionRow(folders, ask, title ? title(ask) : "", sessionVersion);
}

void CreateSessionAndRecord(const base::Context& ctx, const definition::AskParams& ask) {
  auto log = lg::FromContext(ctx);
  std::vector<definition::WorkspaceFolder> folders;
  std::string version;
  base::Context clientCtx = ctx;
  if (auto cc = support::GetChatContext(ctx)) {
    if (auto ws = cc->GetWorkspaceInfo()) folders = ws->WorkspaceFolders;
    version = cc->GetSessionVersion();
    clientCtx = cc->Ctx();
  }
  auto session = NewChatSession(version, folders, SessionTitleOf, ask);
  if (!session) {
    log.Errorf("[common_dev_agent] create chat session failed, sessionId={}, err={}", ask.sessionId, session.error());
    return;
  }
  auto store = service::SessionServiceManager();
  if (!store) {
    log.Errorf("[common_dev_agent] chat session store is not ready, sessionId={}", ask.sessionId);
    return;
  }
  const std::string chatContext = ask.chatContext.is_null() ? "" : ask.chatContext.dump();
  const std::string extra = definition::Json(ask.extra).dump();

  bool isNew = true;
  if (auto sessions = storage::database::ChatSessionTemplate()) {
    auto stored = sessions->GetChatSession(ask.sessionId);
    isNew = !stored || stored->sessionId.empty();
  }
  store->CheckCreateChatSession(*session);
  if (isNew) {
    // The title call may outlast the turn: the task keeps the client of the request, not its end.
    const base::Context titleCtx = base::WithoutCancel(clientCtx);
    const std::string sessionId = ask.sessionId, title = session->sessionTitle, chatTask = ask.chatTask;
    core::stable::GoSafe(
        titleCtx,
        [titleCtx, sessionId, title, chatTask] {
          if (auto st = SyncSessionTitle(titleCtx, sessionId, title, chatTask); !st) {
            lg::FromContext(titleCtx).Errorf("[agent]SyncSessionTitle failed, {}", st.error());
          }
        },
        core::stable::SceneChatAsk);
  }

  const int64_t now = base::UnixMillis(base::Now());
  definition::ChatRecord r;
  r.requestId = ask.requestId;
  r.sessionId = session->sessionId;
  r.chatTask = ask.chatTask;
  r.question = ask.questionText;
  r.codeLanguage = ask.codeLanguage;
  r.mode = ask.mode;
  r.chatContext = chatContext;
  r.extra = extra;
  r.sessionType = "assistant";
  r.intentionType = "common_agent";
  r.gmtCreate = now;
  r.gmtModified = now;
  store->CreateChat(r);
}

void SaveRetryChatRecordAndSession(const base::Context&, const definition::ChatRecord& record,
                                   const definition::ChatSession& session) {
  auto store = service::SessionServiceManager();
  if (!store) return;
  store->CheckCreateChatSession(session);
  const int64_t now = base::UnixMillis(base::Now());
  definition::ChatRecord r = record;
  r.gmtCreate = now;
  r.gmtModified = now;
  store->CreateChat(r);
}

base::Result<std::vector<common::ToolCallSyncRequest>> GetToolResultsBySession(const std::string& sessionId) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail(base::Error("failed to get chat messages: session store is not ready"));
  auto messages = store->GetChatMessageBySession(sessionId);
  if (!messages) {
    lg::Errorf("Error getting chat messages for session {}: {}", sessionId, messages.error());
    return base::Fail(messages.error().Wrap("failed to get chat messages"));
  }
  std::vector<common::ToolCallSyncRequest> out;
  out.reserve(messages->size());
  for (const auto& m : *messages) {
    if (m.role != "tool" || m.toolResult.empty()) continue;
    auto parsed = definition::Json::parse(m.toolResult, nullptr, false);
    if (parsed.is_discarded()) {
      lg::Errorf("Error unmarshalling tool result for message ID {}: {}", m.id, "invalid JSON");
      continue;
    }
    try {
      out.push_back(parsed.get<common::ToolCallSyncRequest>());
    } catch (const std::exception& e) {
      lg::Errorf("Error unmarshalling tool result for message ID {}: {}", m.id, e.what());
    }
  }
  return out;
}

}  // namespace kemor::chat::agents::coder
