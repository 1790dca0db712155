#include "core/api/agent/chat/experts.h"

#include <nlohmann/json.hpp>

#include "acp/convert_ask.h"
#include "chat/chains/chat_service.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "core/api/agent/context/context.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::core::api::agent::chat {

KEMOR_RECORD_JSON(ExpertsDeleteUserMessageParams)

namespace experts = ::kemor::chat::experts;
using definition::NewErrorResponse;
using definition::Response;

namespace {

// The checks both methods make before any path is built from the session id.
std::optional<Response> CheckTeamSessionId(const std::string& sessionId) {
  if (sessionId.empty()) return NewErrorResponse("InvalidParams", "sessionId is required", nullptr);
  if (!experts::IsPlainTeamSessionId(sessionId)) {
    return NewErrorResponse("InvalidParams", "sessionId must not contain a path separator or \"..\"", nullptr);
  }
  return std::nullopt;
}

Response TeamNotFound(const std::string& sessionId) {
  return NewErrorResponse("TeamNotFound", fmt::format("team session {} not found", sessionId), nullptr);
}

}  // namespace

base::Result<Response> ExpertsAddUserMessageHandler(rpc::HandlerContext& hc, acp_sdk::api::PromptRequest& req) {
  if (auto bad = CheckTeamSessionId(req.SessionId)) return *bad;
  auto storage = experts::NewTeamStorage(req.SessionId);
  if (!storage.Exists()) return TeamNotFound(req.SessionId);
  auto logger = hc.GetLogger().Named("|Experts-Message|");
  if (auto leader = experts::GetLeaderTeamId(storage); !leader) {
    logger.Errorf("experts/addUserMessage: failed to get leader teamId: {}", leader.error());
    return NewErrorResponse("InternalError", leader.error().String(), nullptr);
  }
  logger.Infof("prompt session: {},request:{}", req.SessionId, nlohmann::ordered_json(req).dump());
  auto ask = ::kemor::acp::ConvertAskParams(req, logger, hc.Workspace.WorkspaceFolders);
  if (!ask) {
    logger.Errorf("failed to convert ask params: {}", ask.error());
    return base::Fail(ask.error());
  }
  ask->sessionType = "experts_add_user_message";
  ask->addUserMessageSessionId = req.SessionId;
  ask->sessionId = ::kemor::util::NewUUID();
  auto service = ::kemor::chat::chains::GetChatService();
  if (!service) return NewErrorResponse("InternalError", "chat service is not ready", nullptr);
  auto cc = context::NewChatContext(hc, *ask);
  auto [result, status] = service->Ask(cc, *ask);
  if (!status) {
    logger.Errorf("experts/addUserMessage: chain pipeline failed: sessionId={}, requestId={}, err={}", ask->sessionId,
                  ask->requestId, status.error());
    return NewErrorResponse("InternalError", status.error().String(), nullptr);
  }
  logger.Infof("experts/addUserMessage: pipeline completed [session={}, requestId={}, success={}]", ask->sessionId,
               ask->requestId, true);
  return definition::NewSuccessResponse(nullptr);
}

base::Result<Response> ExpertsDeleteUserMessageHandler(rpc::HandlerContext& hc, ExpertsDeleteUserMessageParams& p) {
  if (auto bad = CheckTeamSessionId(p.sessionId)) return *bad;
  if (p.messageId.empty()) return NewErrorResponse("InvalidParams", "messageId is required", nullptr);
  auto logger = hc.GetLogger().Named("|Experts-Message|");
  auto storage = experts::NewTeamStorage(p.sessionId);
  if (!storage.Exists()) return TeamNotFound(p.sessionId);
  auto leader = experts::GetLeaderTeamId(storage);
  if (!leader) {
    logger.Errorf("experts/deleteUserMessage: failed to get leader teamId: {}", leader.error());
    return NewErrorResponse("InternalError", leader.error().String(), nullptr);
  }
  auto removed = experts::messaging::InboxStore(storage.SessionPath()).DeleteMessage(*leader, p.messageId);
  if (!removed) {
    logger.Errorf("experts/deleteUserMessage: failed to delete message: {}", removed.error());
    return NewErrorResponse("InternalError", removed.error().String(), nullptr);
  }
  if (!*removed) {
    logger.Warnf("experts/deleteUserMessage: message not found [session={}, messageId={}]", p.sessionId, p.messageId);
    return NewErrorResponse("MessageNotFound", "message with the given messageId not found", nullptr);
  }
  logger.Infof("experts/deleteUserMessage: message deleted from leader inbox [session={}, leader={}, messageId={}]",
               p.sessionId, *leader, p.messageId);
  return definition::NewSuccessResponse(nullptr);
}

}  // namespace kemor::core::api::agent::chat
