#include "chat/agents/subagent/task/processor.h"

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/subagent/task/output_writer.h"
#include "chat/agents/support/memory_state.h"
#include "chat/chains/common/keys.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"
#include "util/utf8.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace lg = ::kemor::common::logging;
namespace pc = ::kemor::chat::agents::prebuild::common;
namespace keys = ::kemor::chat::chains::common;

std::optional<std::string> InputText(const TaskAgentInputs& inputs, std::string_view key) {
  auto it = inputs.find(std::string(key));
  if (it == inputs.end()) return std::nullopt;
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return std::nullopt;
}

}  // namespace

std::string CutToolArgsForOutput(const std::string& arguments) {
  if (arguments.size() <= kOutputToolArgsMaxBytes) return arguments;
  return std::string(::kemor::util::TruncateUtf8(arguments, kOutputToolArgsMaxBytes)) + "...";
}

base::Result<graph::StatePtr> TaskAgentProcessor::ConvertInitInput(const base::Context& ctx, const std::any& request) {
  TaskAgentInputs inputs;
  if (const auto* m = std::any_cast<TaskAgentInputs>(&request)) inputs = *m;

  auto state = std::make_shared<pc::SimpleAgentState>();
  state->Inputs = std::make_shared<pc::AgentInputs>();
  for (const auto& [k, v] : inputs) state->Inputs->Store(k, v);
  state->CtxForClient = ctx;

  int64_t limit = kDefaultSubAgentTokenLimit;
  std::string modelName = kDefaultSubAgentModelName;
  std::shared_ptr<definition::AskParams> ask;
  if (auto it = inputs.find(std::string(support::kKeyChatAskParams)); it != inputs.end()) {
    if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&it->second)) ask = *p;
  }
  if (ask) {
    if (auto cfg = ::kemor::chat::util::PrepareModelConfig(*ask)) {
      limit = cfg->max_input_tokens > 0 ? cfg->max_input_tokens : kUnknownModelInputTokenLimit;
      modelName = cfg->display_name;
    }
    auto meta = std::make_shared<pc::RuntimeMeta>();
    meta->SessionId = ask->sessionId;
    meta->RequestId = ask->requestId;
    if (auto v = InputText(inputs, keys::KeyParentSessionId)) meta->ParentSessionId = *v;
    if (auto v = InputText(inputs, keys::KeyParentRequestId)) meta->ParentRequestId = *v;
    if (auto v = InputText(inputs, keys::KeyParentToolCallId)) meta->ParentToolCallId = *v;
    state->RuntimeMeta = std::move(meta);
  }
  state->ShortTermMemory = ::kemor::agent_graph::memory::NewTokenLimitedMemory(limit, modelName);
  return graph::StatePtr(state);
}

base::Result<graph::StatePtr> TaskAgentProcessor::ConvertResumeInput(const std::any&, const graph::StatePtr& current) {
  return current;
}

void TaskAgentProcessor::HandleGraphEvent(const base::Context& ctx, const graph::Event& event) {
  if (event.Type != graph::EventTypeStatusChanged) return;
  const auto* p = std::get_if<graph::StatusChangedPayload>(&event.PayLoad);
  if (p == nullptr) return;
  {
    std::lock_guard l(mu_);
    finalStatus_ = p->Status;
    finalState_ = p->State;
    if (p->InnerErr) innerErr_ = p->InnerErr;
  }
  if (p->Status != graph::StatusDone && p->Status != graph::StatusError && p->Status != graph::StatusUserCanceled) {
    return;
  }
  auto log = lg::FromContext(ctx);
  log.Infof("[TaskAgent] Graph finished with status: {}", p->Status);
  if (p->Status == graph::StatusDone) {
    log.Infof("[TaskAgent] Sub-agent completed successfully");
  } else if (p->Status == graph::StatusError) {
    if (p->InnerErr) log.Errorf("[TaskAgent] Sub-agent finished with error: {}", *p->InnerErr);
  } else {
    log.Infof("[TaskAgent] Sub-agent was canceled by user");
  }
}

void TaskAgentProcessor::HandleNodeEnd(const base::Context&, const graph::StatePtr& state, const graph::NodeMeta& meta) {
  auto name = meta.find("name");
  if (name == meta.end() || name->second != "LLMNode") return;
  std::shared_ptr<AgentOutputWriter> writer;
  {
    std::lock_guard l(mu_);
    writer = outputWriter_;
  }
  if (!writer) return;
  auto agentState = pc::AsAgentState(state);
  if (!agentState || !agentState->GetShortTermMemory()) return;
  auto& messages = agentState->GetShortTermMemory()->Messages();
  if (messages.empty() || !messages.back()) return;
  const auto& last = *messages.back();
  if (last.Role != ::kemor::agent_graph::definition::kRoleAssistant) return;
  for (const auto& call : last.ToolCalls) {
    writer->WriteToolCall(call.Function.Name, CutToolArgsForOutput(call.Function.Arguments));
  }
}

graph::Status TaskAgentProcessor::GetFinalStatus() const {
  std::lock_guard l(mu_);
  return finalStatus_;
}

graph::StatePtr TaskAgentProcessor::GetFinalState() const {
  std::lock_guard l(mu_);
  return finalState_;
}

std::optional<base::Error> TaskAgentProcessor::GetInnerErr() const {
  std::lock_guard l(mu_);
  return innerErr_;
}

bool TaskAgentProcessor::IsCanceled() const { return GetFinalStatus() == graph::StatusUserCanceled; }

void TaskAgentProcessor::SetOutputWriter(std::shared_ptr<AgentOutputWriter> writer) {
  std::lock_guard l(mu_);
  outputWriter_ = std::move(writer);
}

}  // namespace kemor::chat::agents::subagent::task
