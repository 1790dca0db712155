#include "chat/agents/subagent/task/session.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "memory/stm/history.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace lg = ::kemor::common::logging;

std::string SubAgentSessionTitle(const definition::AskParams& ask) {
  if (!ask.questionText.empty()) return ask.questionText;
  if (ask.chatTask == "FREE_INPUT") {
    if (ask.chatContext.is_object()) {
      auto it = ask.chatContext.find("text");
      if (it != ask.chatContext.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
  }
  return ask.chatTask;
}

std::vector<definition::WorkspaceFolder> FoldersOf(const base::Context& ctx) {
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace)) return ws->WorkspaceFolders;
  return {};
}

}  // namespace

base::Result<definition::ChatSession> newChatSessionForSubAgent(
    const std::vector<definition::WorkspaceFolder>& folders, const definition::AskParams& ask,
    const std::string& parentSessionId, const std::string& parentToolCallId, const std::string& subAgentName,
    const std::string& subAgentRole, const std::string& subAgentType) {
  auto row = ::kemor::chat::service::NewChatSessionRow(folders, ask, SubAgentSessionTitle(ask), "3");
  if (!row) return row;
  definition::ChatSession& s = *row;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (!subAgentName.empty()) extra["subAgentName"] = subAgentName;
  if (!subAgentRole.empty()) extra["subAgentRole"] = subAgentRole;
  if (!subAgentType.empty()) extra["subAgentType"] = subAgentType;
  if (!extra.empty()) s.extra = extra.dump();
  s.parentSessionId = parentSessionId;
  s.parentToolCallId = parentToolCallId;
  return row;
}

definition::ChatRecord newChatRecordForSubAgent(const definition::AskParams& ask, const std::string& parentSessionId,
                                                const std::string& parentToolCallId,
                                                const std::vector<std::string>& taskIds) {
  const int64_t now = base::UnixMillis(base::Now());
  definition::ChatRecord r;
  r.requestId = ask.requestId;
  r.sessionId = ask.sessionId;
  r.chatTask = ask.chatTask;
  r.codeLanguage = ask.codeLanguage;
  r.sessionType = ask.sessionType;
  r.mode = ask.mode;
  r.chatContext = ask.chatContext.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  r.question = ask.questionText;
  r.gmtCreate = now;
  r.gmtModified = now;
  r.intentionType = "common_agent";
  // Only what survives a JSON round trip of the ask's extra is kept.
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  try {
    auto round = nlohmann::ordered_json::parse(definition::Json(ask.extra).dump());
    if (round.is_object()) extra = std::move(round);
  } catch (const std::exception&) {
  }
  if (!taskIds.empty()) extra["taskIds"] = taskIds;
  r.extra = extra.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  r.parentSessionId = parentSessionId;
  r.parentToolCallId = parentToolCallId;
  return r;
}

base::Status CreateSessionAndRecordForSubAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                               const std::string& parentSessionId, const std::string& parentToolCallId,
                                               const std::string& subAgentName, const std::string& subAgentRole,
                                               const std::string& subAgentType,
                                               const std::vector<std::string>& taskIds) {
  auto log = lg::FromContext(ctx);
  auto session = newChatSessionForSubAgent(FoldersOf(ctx), subAsk, parentSessionId, parentToolCallId, subAgentName,
                                           subAgentRole, subAgentType);
  if (!session) {
    log.Errorf("failed to create session for sub agent, sessionId={}, err={}", subAsk.sessionId, session.error());
    return base::Fail(session.error());
  }
  auto store = ::kemor::chat::service::SessionServiceManager();
  if (!store) return base::Fail("chat session store is not ready");
  store->CheckCreateChatSession(*session);
  store->CreateChat(newChatRecordForSubAgent(subAsk, parentSessionId, parentToolCallId, taskIds));
  log.Infof("created session and record for sub agent, sessionId={}, parentSessionId={}, parentToolCallId={}",
            subAsk.sessionId, parentSessionId, parentToolCallId);
  return base::Ok();
}

base::Status CreateRecordForResumedAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                         const std::string& parentSessionId, const std::string& parentToolCallId,
                                         const std::vector<std::string>& taskIds) {
  if (auto store = ::kemor::chat::service::SessionServiceManager()) {
    store->CreateChat(newChatRecordForSubAgent(subAsk, parentSessionId, parentToolCallId, taskIds));
  }
  lg::FromContext(ctx).Infof("created record for resumed agent, sessionId={}, parentSessionId={}, parentToolCallId={}",
                             subAsk.sessionId, parentSessionId, parentToolCallId);
  return base::Ok();
}

base::Result<std::vector<::kemor::agent_graph::definition::Message>> LoadHistoryMessages(const base::Context& ctx,
                                                                                         const std::string& sessionId) {
  auto log = lg::FromContext(ctx);
  auto history = ::kemor::memory::stm::GetMessageHistory(ctx, sessionId);
  if (!history.Ok) {
    log.Errorf("failed to load history messages for session {}", sessionId);
    return base::Failf("failed to get message history for session {}", sessionId);
  }
  log.Infof("loaded {} history messages for session {}", history.Messages.size(), sessionId);
  return std::move(history.Messages);
}

}  // namespace kemor::chat::agents::subagent::task
