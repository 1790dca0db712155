#include "agent-graph/memory/memory.h"

#include <iterator>
#include <utility>

namespace kemor::agent_graph::memory {

void BaseShortTermMemory::AppendMessages(std::vector<MessagePtr> messages) {
  messages_.insert(messages_.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
}

condenser::CondenseResult BaseShortTermMemory::MessagesWithCondenser() {
  condenser::CondenseResult result =
      condenser_ ? condenser_->Condense(messages_) : condenser::CondenseResult{messages_, {}, base::Ok()};
  messages_ = result.kept;
  return result;
}

std::shared_ptr<BaseShortTermMemory> NewBaseShortTermMemory(std::shared_ptr<condenser::Condenser> condenser) {
  return std::make_shared<BaseShortTermMemory>(std::move(condenser));
}

std::shared_ptr<TokenLimitedMemory> NewTokenLimitedMemory(int64_t maxAllowedSize, std::string model) {
  auto condenser = condenser::NewTokenLimitedCondenser(maxAllowedSize, model);
  return std::make_shared<TokenLimitedMemory>(std::move(condenser), maxAllowedSize, std::move(model));
}

}  // namespace kemor::agent_graph::memory
