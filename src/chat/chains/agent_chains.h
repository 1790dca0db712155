#pragma once
// The two chains that route an assistant ask: intent detection (agent turn or plain chat) and the
// coding agent chain, which runs the agent of an agent turn to its end in the chain's task.
#include <map>
#include <string>

#include "definition/chat_ask_records.h"
#include "util/chain/chain.h"

namespace kemor::chat::chains {

inline constexpr const char* kCommonDevAgentBuilder = "common-dev-agent-builder";

class CommonAgentIntentDetectChain : public ::kemor::util::chain::Chain {
 public:
  base::Result<::kemor::util::chain::Values> Call(const base::Context& ctx, const ::kemor::util::chain::Values& inputs) override;
  std::string Name() const override { return "CommonAgentIntentDetectChain"; }
};

class CommonDevAgentChain : public ::kemor::util::chain::Chain {
 public:
  base::Result<::kemor::util::chain::Values> Call(const base::Context& ctx, const ::kemor::util::chain::Values& inputs) override;
  std::vector<std::string> GetInputKeys() const override;
  std::string Name() const override { return "CommonDevAgentChain"; }
};

// The ask repeats the session's last turn: its question and task come back, the turn's snapshots are
// undone and its record is stored again under requestId. When the last turn does not match, the ask is
// stored as a new free-input turn.
base::Status retryChat(const base::Context& ctx, definition::AskParams& ask, const std::string& requestId);
// Drops the session's stored turns from requestId onward; nothing for an empty id.
base::Status cleanChatMessage(const base::Context& ctx, const std::string& sessionId, const std::string& requestId);

// The local path of the request's first workspace folder, or "".
std::string getCurrentWorkspace(const base::Context& ctx);
// The workspace summary an agent turn carries: {"file_count": indexed files of its tree, "languages": [...]}.
definition::Json GetWorkspaceMeta(const base::Context& ctx);

// Intent of an ask by mode, chat task and task definition type (history aside).
bool IsAgentTurn(const std::string& mode, const std::string& chatTask, const std::string& taskDefinitionType);

// A URL query decoded into its keys' first values; empty on a decoding error.
std::map<std::string, std::string> parseModelParamsFunc(const std::string& params);

}  // namespace kemor::chat::chains
