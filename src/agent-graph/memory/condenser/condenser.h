#pragma once
// Condensers: cut a transcript down to a token budget before it goes to a model.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/result.h"

namespace kemor::agent_graph::memory::condenser {

using definition::MessagePtr;

// What a condense gives. An error may come with lists (the fallback of the token-limited condenser)
// or without (both empty).
struct CondenseResult {
  std::vector<MessagePtr> kept;
  std::vector<MessagePtr> removed;
  base::Status status = base::Ok();
};

class Condenser {
 public:
  virtual ~Condenser() = default;
  virtual CondenseResult Condense(const std::vector<MessagePtr>& messages) = 0;
};

// Free metadata of a condenser; nothing in the kit reads it.
class BaseCondenser {
 public:
  // Stores value under key, replacing.
  void AddMetadata(const std::string& key, std::any value) { metadata_[key] = std::move(value); }
  std::map<std::string, std::any>& GetMetadata() { return metadata_; }

 private:
  std::map<std::string, std::any> metadata_;
};

// Keeps every message.
class NoOpCondenser : public Condenser {
 public:
  NoOpCondenser() : base_(std::make_shared<BaseCondenser>()) {}
  CondenseResult Condense(const std::vector<MessagePtr>& messages) override;
  void AddMetadata(const std::string& key, std::any value) { base_->AddMetadata(key, std::move(value)); }
  std::map<std::string, std::any>& GetMetadata() { return base_->GetMetadata(); }

 private:
  std::shared_ptr<BaseCondenser> base_;
};

// Counts the tokens of a text.
using TokenCountFunc = std::function<int64_t(std::string_view)>;

// Drops older messages (never the first, the system prompt) until the list's JSON fits
// maxAllowedSize tokens; see Condense.
class TokenLimitedCondenser : public Condenser {
 public:
  // count: CalDravoTokenCount unless given.
  TokenLimitedCondenser(int64_t maxAllowedSize, std::string model, TokenCountFunc count = nullptr);

  // Lists whose JSON is shorter than 2 × budget bytes come back as they are. Otherwise a last tool
  // message longer than the budget in bytes is cut, in the shared message, to its last
  // (budget / 10) × 3 bytes (fewer, to start on a character); then up to five passes drop about half
  // of the messages after the first, until the JSON's token count fits. A list that cannot fit comes
  // back as the first message, the last user message and a short tail, with the error "failed to
  // condense messages within token limit after attempts".
  CondenseResult Condense(const std::vector<MessagePtr>& messages) override;

  void AddMetadata(const std::string& key, std::any value) { base_->AddMetadata(key, std::move(value)); }
  std::map<std::string, std::any>& GetMetadata() { return base_->GetMetadata(); }

 private:
  std::shared_ptr<BaseCondenser> base_;
  int64_t maxAllowedSize_;
  std::string model_;
  TokenCountFunc count_;
};

std::shared_ptr<NoOpCondenser> NewNoOpCondenser();
std::shared_ptr<TokenLimitedCondenser> NewTokenLimitedCondenser(int64_t maxAllowedSize, std::string model);

// The messages as one JSON array; "error marshaling messages: ..." when that fails. Invalid UTF-8 in a
// text is written as U+FFFD.
base::Result<std::string> SerializeMessages(const std::vector<MessagePtr>& messages);

}  // namespace kemor::agent_graph::memory::condenser
