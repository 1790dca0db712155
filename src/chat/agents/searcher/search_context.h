#pragma once
// What the leading agent already read in its current request, handed to the search sub-agent so that it
// does not read the same files again.
#include <string>
#include <vector>

namespace kemor::definition {
struct AskParams;
struct ChatMessage;
}  // namespace kemor::definition

namespace kemor::chat::agents::searcher {

// The first line of every successful read_file result stored for the leader's request, joined by line
// feeds; empty when the messages cannot be loaded.
std::string FetchInitialContext(const definition::AskParams& leaderAsk);
// The same over stored messages, oldest first.
std::string initialContextFromMessages(const std::vector<definition::ChatMessage>& messages);

}  // namespace kemor::chat::agents::searcher
