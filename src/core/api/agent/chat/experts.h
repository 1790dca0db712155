#pragma once
// The experts messages: the user's extra turn addressed to a running agent team, and withdrawing a
// message from the team leader's inbox before it is read.
#include <string>

#include "acp-sdk/api/methods.h"
#include "core/transport/handler/rpc/typed.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::core::api::agent::chat {

namespace rpc = core::transport::handler::rpc;

struct ExpertsDeleteUserMessageParams {
  std::string sessionId;
  std::string messageId;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("messageId", s.messageId);)
};
KEMOR_RECORD(ExpertsDeleteUserMessageParams);

// Runs the prompt as a turn of a session of its own (`addUserMessageSessionId` names the team's session)
// and answers when it ends; a prompt that cannot become an ask is the call's error.
base::Result<definition::Response> ExpertsAddUserMessageHandler(rpc::HandlerContext& hc,
                                                                acp_sdk::api::PromptRequest& req);
// Removes the first message with the id from the leader's inbox; never a call error.
base::Result<definition::Response> ExpertsDeleteUserMessageHandler(rpc::HandlerContext& hc,
                                                                   ExpertsDeleteUserMessageParams& p);

}  // namespace kemor::core::api::agent::chat
