#pragma once
// Where a tool call that waits for the user's consent leaves its channel, so that the consent, which
// arrives as a separate client request, reaches the waiting call. Quest agents also leave the call and
// its session here, so that the calls waiting in a session can be listed. All keyed by the tool call's
// ID; every operation is safe from any thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"

namespace kemor::definition {
struct ToolConfirmRequest;
}
namespace kemor::agent_graph::definition {
struct ToolCall;
}

namespace kemor::chat::agents::tool::common {

using ToolConfirmRequestPtr = std::shared_ptr<const ::kemor::definition::ToolConfirmRequest>;
using ToolConfirmChan = base::Chan<ToolConfirmRequestPtr>;
using ToolCallPtr = std::shared_ptr<::kemor::agent_graph::definition::ToolCall>;

// The room the confirmation nodes give a consent channel.
inline constexpr size_t kToolConfirmChanSize = 2;

// Stores or replaces the channel of callId.
void SetToolConfirmChan(const std::string& callId, ToolConfirmChan ch);
std::optional<ToolConfirmChan> GetToolConfirmChan(const std::string& callId);
// Called when the consent wait of callId ends.
void RemoveToolConfirmChan(const std::string& callId);

// The pending calls of quest agents and their sessions.
void SetToolConfirmToolCall(const std::string& callId, ToolCallPtr call);
ToolCallPtr GetToolConfirmToolCall(const std::string& callId);
void SetToolConfirmSession(const std::string& callId, const std::string& sessionId);
// Drops the pending call of callId and its session (the call was decided).
void RemoveToolConfirmToolCall(const std::string& callId);
// The pending calls of sessionId, in no fixed order.
std::vector<ToolCallPtr> GetConfirmToolCallBySession(const std::string& sessionId);

}  // namespace kemor::chat::agents::tool::common
