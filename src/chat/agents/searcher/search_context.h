#pragma once
// What the leading agent already read in its current request, handed to the search sub-agent so that it
// does not read the same files again.
#include <string>

namespace kemor::definition {
struct AskParams;
}

namespace kemor::chat::agents::searcher {

// The first line of every successful read_file result stored for the leader's request, joined by line
// feeds; empty when the messages cannot be loaded.
std::string FetchInitialContext(const definition::AskParams& leaderAsk);

}  // namespace kemor::chat::agents::searcher
