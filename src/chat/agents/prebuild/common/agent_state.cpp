#include "chat/agents/prebuild/common/agent_state.h"

#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::prebuild::common {

KitJson SessionUpdateTag(const RuntimeMeta& meta) {
  return KitJson{{"ai-coding/sub-session-id", meta.SessionId},
                 {"ai-coding/sub-request-id", meta.RequestId},
                 {"ai-coding/parent-tool-call-id", meta.ParentToolCallId}};
}

void AgentInputs::Store(Key key, std::any value) {
  std::lock_guard l(mu_);
  entries_.insert_or_assign(std::move(key), std::move(value));
}

std::optional<std::any> AgentInputs::Load(const Key& key) const {
  std::lock_guard l(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void AgentInputs::Delete(const Key& key) {
  std::lock_guard l(mu_);
  entries_.erase(key);
}

void AgentInputs::Range(const std::function<void(const Key&, const std::any&)>& fn) const {
  std::lock_guard l(mu_);
  for (const auto& [k, v] : entries_) fn(k, v);
}

graph::StatePtr SimpleAgentState::Clone() const {
  return std::const_pointer_cast<SimpleAgentState>(shared_from_this());
}

graph::StatePtr SimpleAgentState::FromChainOutput(const std::map<std::string, std::any>&) const { return nullptr; }

std::map<std::string, std::any> SimpleAgentState::ToChainInput() const {
  std::map<std::string, std::any> out;
  if (!Inputs) return out;
  Inputs->Range([&](const AgentInputs::Key& k, const std::any& v) {
    if (const auto* s = std::get_if<std::string>(&k)) out.emplace(*s, v);
  });
  return out;
}

void SimpleAgentState::AddTokenUsage(const common::TokenUsage& u) {
  TokenUsage.CompletionTokens += u.CompletionTokens;
  TokenUsage.PromptTokens += u.PromptTokens;
  TokenUsage.TotalTokens += u.TotalTokens;
  TokenUsage.CachedTokens += u.CachedTokens;
  TokenUsage.ReasoningTokens += u.ReasoningTokens;
}

std::shared_ptr<definition::AskParams> SimpleAgentState::GetAskParams() const {
  if (!Inputs) return nullptr;
  auto v = Inputs->Load(std::string(support::kKeyChatAskParams));
  if (!v) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&*v)) return *p;
  return nullptr;
}

std::shared_ptr<BaseAgentState> AsAgentState(const graph::StatePtr& state) {
  return std::dynamic_pointer_cast<BaseAgentState>(state);
}

}  // namespace kemor::chat::agents::prebuild::common
