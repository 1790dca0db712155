#pragma once
// Checks on the coding agent's model answers: whether a final answer only announces further work, and
// the reminders a tool turn adds when edit_file is used too early or an answer repeats an earlier one.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kemor::agent_graph::definition {
struct Message;
}
namespace kemor::definition {
struct AskParams;
}

namespace kemor::chat::agents::coder {
namespace common {
struct CoderAgentState;
}

namespace node {

using MessagePtr = std::shared_ptr<::kemor::agent_graph::definition::Message>;

inline constexpr const char* kDefaultRepeatHint =
    "I notice that your message contains duplicate content, which may cause user confusion. Should use unique "
    "message content for subsequent response.";

// True when the memory's last message is a short final answer (an assistant message with a "resp_" id and
// no tool calls) that announces next steps without saying the work is done.
bool isAbnormalLLMFinish(const common::CoderAgentState& state);
// The rule on the answer's text alone.
bool isAbnormalFinishText(const std::string& content);

// (tool name, "file_path" argument, found) of the call with that id, looked up in the assistant messages
// from the newest; key is not used.
std::tuple<std::string, std::string, bool> getToolCallArgument(const std::vector<MessagePtr>& messages,
                                                               const std::string& toolCallId, const std::string& key);

// For each edit_file result of the turn: counts the failed search_replace calls on the same file since
// the last edit_file or successful search_replace; below 3 the result gets the workflow reminder.
void checkEditFileInvalidInvoke(const std::vector<MessagePtr>& toolMessages, const std::vector<MessagePtr>& memory,
                                const ::kemor::definition::AskParams* ask);
// When the newest answer equals one of the 6 before it (trimmed, not empty) often enough
// ("message.repeat.limit"), the last tool result gets the hint as a reminder.
void checkRepeatMessage(const std::vector<MessagePtr>& toolMessages, const std::vector<MessagePtr>& memory,
                        const ::kemor::definition::AskParams* ask, const std::string& hint);

}  // namespace node
}  // namespace kemor::chat::agents::coder
