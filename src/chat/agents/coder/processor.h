#pragma once
// What the coding agent's processor stores during a turn: each message of the conversation, the answer
// the client was shown, the turn's finish and its context references.
#include <cstdint>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/result.h"

namespace kemor::chat::agents::coder::common {
struct CoderAgentState;
}

namespace kemor::chat::agents::coder {

inline constexpr const char* kTruncatedToolContentPrefix =
    "Content is too long, tool return Truncated due to length limit.\n\n";

// Stores message under the request and session of the ask in the state's inputs. A missing message or
// one whose content is "empty message" is not stored. A tool message longer (in characters) than the
// state's MaxInputTokens, when that is above 100000, is cut in place to the notice and its first
// MaxInputTokens characters before it is stored.
base::Status saveMessageHistory(const common::CoderAgentState& state, ::kemor::agent_graph::definition::Message* message,
                                const std::vector<::kemor::agent_graph::definition::JsonMap>& extras);

// Appends text to the stored record's answer; nothing for an empty text or a missing record.
void updateChatRecordAnswer(const std::string& requestId, const std::string& sessionId, const std::string& text);

// Stores a finish other than 200 as the record's error result (AgentFinishStatus JSON).
void updateChatStatus(const std::string& sessionId, const std::string& requestId, int64_t finishCode,
                      const std::string& reason);

// Sets "contextReference" of the record's extra object to the parsed references; an extra that is not a
// JSON object is left as it is.
void updateChatRecordExtra(const std::string& requestId, const std::string& sessionId, const std::string& references);

}  // namespace kemor::chat::agents::coder
