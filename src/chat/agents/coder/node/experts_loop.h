#pragma once
// Experts mode in the coding agent's loop: the leader's inbox "leader" is taken in before each model turn,
// and the leader does not finish while messages wait or members of its request still run.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"

namespace kemor::agent_graph::definition {
struct Message;
}
namespace kemor::acp_sdk::api {
struct SessionUpdateRequest;
}
namespace kemor::chat::experts::types {
struct InboxMessage;
}

namespace kemor::chat::agents::coder {
namespace common {
struct CoderAgentState;
}

namespace node {

inline constexpr const char* kLeaderInbox = "leader";

// Whether the leader's inbox holds an unread message; false without an inbox manager or on error.
bool checkExpertInbox(const base::Context& ctx, const std::string& sessionId);
// False when background members of the request are running.
bool areAllExpertAgentsFinished(const std::string& sessionId, const std::string& requestId);
// Waits, polling every 5 s, until the inbox has a message (true) or ctx ends (false). The first pass
// pushes the waiting notification from a background task.
bool handleExpertsModeWaiting(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId);
void pushLeaderWaitingExpertsNotification(const base::Context& ctx, const std::string& sessionId,
                                          const std::string& requestId);
// Takes the unread inbox messages into the state's memory and the stored history.
void consumeExpertInboxMessages(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId,
                                const std::string& requestId);
// The user-message chunks that show a user's supplementary message to the client: its "promptChunks", or
// one text chunk with the inbox message's summary. Empty when the chunks do not decode.
std::vector<::kemor::acp_sdk::api::SessionUpdateRequest> buildExpertMessageUpdates(
    const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
    const ::kemor::chat::experts::types::InboxMessage& inboxMessage, const ::kemor::agent_graph::definition::Message& user);
void pushExpertMessageToIDE(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                            const ::kemor::chat::experts::types::InboxMessage& inboxMessage,
                            const ::kemor::agent_graph::definition::Message& user);

}  // namespace node
}  // namespace kemor::chat::agents::coder
