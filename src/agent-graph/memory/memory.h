#pragma once
// Short-term memory: an agent's transcript, a list of shared messages, condensed on request. A memory
// belongs to one agent state and is used by one task at a time; it has no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/condenser/condenser.h"

namespace kemor::agent_graph::memory {

using definition::MessagePtr;

class ShortTermMemory {
 public:
  virtual ~ShortTermMemory() = default;
  virtual void AddMessage(MessagePtr message) = 0;
  virtual void AppendMessages(std::vector<MessagePtr> messages) = 0;
  virtual void Clear() = 0;
  // The list itself, oldest first.
  virtual std::vector<MessagePtr>& Messages() = 0;
  // Condenses the list, stores the kept list (whatever the error) and returns the condenser's result.
  virtual condenser::CondenseResult MessagesWithCondenser() = 0;
  virtual void SetMessages(std::vector<MessagePtr> messages) = 0;
};

class BaseShortTermMemory : public ShortTermMemory {
 public:
  // A null condenser keeps every message.
  explicit BaseShortTermMemory(std::shared_ptr<condenser::Condenser> condenser) : condenser_(std::move(condenser)) {}

  void AddMessage(MessagePtr message) override { messages_.push_back(std::move(message)); }
  void AppendMessages(std::vector<MessagePtr> messages) override;
  void Clear() override { messages_.clear(); }
  std::vector<MessagePtr>& Messages() override { return messages_; }
  condenser::CondenseResult MessagesWithCondenser() override;
  void SetMessages(std::vector<MessagePtr> messages) override { messages_ = std::move(messages); }

 private:
  std::shared_ptr<condenser::Condenser> condenser_;
  std::vector<MessagePtr> messages_;
};

// A memory meant for a model with a token budget. MaxAllowedSize and Model inform its users; the
// budget that counts is its condenser's.
class TokenLimitedMemory : public BaseShortTermMemory {
 public:
  TokenLimitedMemory(std::shared_ptr<condenser::Condenser> condenser, int64_t maxAllowedSize, std::string model)
      : BaseShortTermMemory(std::move(condenser)), MaxAllowedSize(maxAllowedSize), Model(std::move(model)) {}

  int64_t MaxAllowedSize;
  std::string Model;
};

std::shared_ptr<BaseShortTermMemory> NewBaseShortTermMemory(std::shared_ptr<condenser::Condenser> condenser);
// With a token-limited condenser of the same budget and model.
std::shared_ptr<TokenLimitedMemory> NewTokenLimitedMemory(int64_t maxAllowedSize, std::string model);

}  // namespace kemor::agent_graph::memory
