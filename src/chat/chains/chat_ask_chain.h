#pragma once
// The free chat chain: hands a chat ask that is neither an executed slash command nor an agent turn to
// the processor of the request context, with what the earlier chains gathered put into a copy of the
// ask, and stores the ask's result for the chat service.
#include "definition/chat_ask_records.h"
#include "util/chain/chain.h"

namespace kemor::chat::chains {

class ChatAskChain : public ::kemor::util::chain::Chain {
 public:
  base::Result<::kemor::util::chain::Values> Call(const base::Context& ctx,
                                                  const ::kemor::util::chain::Values& inputs) override;
  std::vector<std::string> GetInputKeys() const override;
  std::string Name() const override { return "ChatAskChain"; }
};

// Fills the copy of the ask from the chain values: retrieval switches, memory and rule entries,
// retrieval statistics and the retrieval prompt in its chat context.
void buildChatAskParam(const base::Context& ctx, ::kemor::util::chain::Values& values, definition::AskParams& ask);

}  // namespace kemor::chat::chains
