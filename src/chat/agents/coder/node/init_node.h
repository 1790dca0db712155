#pragma once
// "InitNode" of the coding agent graph: loads the session's history, builds the turn's system prompt and
// first user message, lets the user-prompt hook veto or enrich the turn, takes over the state of a
// background compaction, and posts an experts add-message ask to the team leader's inbox.
#include <string>
#include <vector>

#include "agent-graph/graph/graph.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::definition {
struct ChatMessagePart;
}
namespace kemor::prompt {
struct UserPromptsResult;
}

namespace kemor::chat::agents::coder::node {

inline constexpr const char* kNoToolsReminder =
    "<system-reminder>You are currently in a mode with NO tools available. You MUST NOT attempt to call any tools. "
    "Answer the user's question directly based on your own knowledge and the conversation context.</system-reminder>";

struct MultiContentInput {
  const ::kemor::prompt::UserPromptsResult* prompts = nullptr;  // null: no prompt parts
  std::string userPrompt;
  std::string modelKey;
  std::vector<std::string> imageUrls;         // the ask's, in order
  std::vector<std::string> historyImageUrls;  // already sent in the session
  std::vector<std::string> attachedImagePaths;
};

// The parts of the turn's user message: reminder, rules, memory and wiki, skills, task text, new images and
// the attached image paths.
std::vector<::kemor::agent_graph::definition::ChatMessagePart> buildMultiContent(const MultiContentInput& in);

base::Result<::kemor::agent_graph::graph::StatePtr> initNode(const base::Context& ctx,
                                                             ::kemor::agent_graph::graph::StatePtr state);

}  // namespace kemor::chat::agents::coder::node
