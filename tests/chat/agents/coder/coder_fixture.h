#pragma once
// A chat context whose handlers record what the coding agent tells the client, and a state builder for
// the coding agent's nodes.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/chat_handler.h"
#include "chat/agents/support/tool_callback.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::coder::testing {

namespace sup = ::kemor::chat::agents::support;

struct RecordingChatHandler : sup::ChatHandler {
  std::mutex mu;
  std::vector<std::string> calls;  // "finish <code> <reason>", "cancel", "resume <code>", "usage", "refs"
  void Add(std::string c) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  void ForceStop() override {}
  void OnCancel() override { Add("cancel"); }
  void OnFinish(const std::string& reason, int64_t code) override { Add("finish " + std::to_string(code) + " " + reason); }
  void OnFinishData(const ::kemor::definition::ChatFinish&) override {}
  void OnResumeConfirmation(int64_t code) override { Add("resume " + std::to_string(code)); }
  void PushContextUsage(const ::kemor::agent_graph::definition::Message*, int64_t) override { Add("usage"); }
  void PushQueueRecoverNotification(const ::kemor::definition::ChatStart*) override {}
  void PushQueueingNotification(const ::kemor::definition::ModelQueueStatusResult*) override {}
  void SyncContextReference(const std::string&) override { Add("refs"); }
  void SyncMemoryReferences(const std::string&, const std::string&) override {}
};

struct RecordingToolCallbacks : sup::ToolCallbackHandler {
  std::mutex mu;
  std::vector<std::string> pushes;  // "<status> <call id>"
  sup::ToolCallSyncRequest OnFinish(const sup::KitToolCall& call, const sup::ToolCallResult& r) override {
    std::lock_guard<std::mutex> l(mu);
    pushes.push_back(r.Status + " " + call.ID);
    return {};
  }
  sup::ToolCallSyncRequest OnStatusChange(const sup::KitToolCall& call, const std::string& status) override {
    std::lock_guard<std::mutex> l(mu);
    pushes.push_back(status + " " + call.ID);
    return {};
  }
  void PushPendingStatus(const sup::KitToolCall& call) override {
    std::lock_guard<std::mutex> l(mu);
    pushes.push_back("PENDING " + call.ID);
  }
  void PushRunningStatus(const sup::KitToolCall& call) override {
    std::lock_guard<std::mutex> l(mu);
    pushes.push_back("RUNNING " + call.ID);
  }
  std::vector<std::string> Pushes() {
    std::lock_guard<std::mutex> l(mu);
    return pushes;
  }
};

class FakeCoderChatContext : public sup::ChatContext, public std::enable_shared_from_this<FakeCoderChatContext> {
 public:
  base::Context Ctx() const override {
    std::lock_guard<std::mutex> l(mu_);
    std::shared_ptr<sup::ChatContext> self = std::const_pointer_cast<FakeCoderChatContext>(shared_from_this());
    return base::WithValue(base_, sup::kContextKeyChatContext, std::move(self));
  }
  void AddValueAny(const void* key, std::any value) override {
    std::lock_guard<std::mutex> l(mu_);
    base_ = base::WithValueAny(base_, key, std::move(value));
  }
  base::Result<std::shared_ptr<sup::ChatContext>> CloneForSubAgent(const base::Context&, const std::string&,
                                                                   const std::string&, const std::string&,
                                                                   const std::string&, const std::string&) override {
    return base::Fail("no sub-agents");
  }
  std::shared_ptr<sup::ChatHandler> GetChatHandler() const override { return handler; }
  std::shared_ptr<sup::ProjectFileIndex> GetFileIndexer() const override { return nullptr; }
  ::kemor::common::logging::Logger GetLogger() const override { return ::kemor::common::logging::Default(); }
  std::string GetPreferredLanguage() const override { return ""; }
  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override { return std::nullopt; }
  std::string GetSessionVersion() const override { return "2"; }
  std::shared_ptr<sup::ToolCallbackHandler> GetToolCallbackHandler() const override { return callbacks; }
  sup::ToolParamExtraSupplier GetToolParamExtraSupplier() const override { return nullptr; }
  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }
  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override { return std::nullopt; }
  std::shared_ptr<sup::LlmStreamer> NewLlmStreamer(const definition::AskParams&, const common::CoderAgentState&,
                                                   base::CancelFunc) const override {
    return nullptr;
  }

  std::shared_ptr<RecordingChatHandler> handler = std::make_shared<RecordingChatHandler>();
  std::shared_ptr<RecordingToolCallbacks> callbacks = std::make_shared<RecordingToolCallbacks>();

 private:
  mutable std::mutex mu_;
  base::Context base_ = base::Background();
};

inline std::shared_ptr<definition::AskParams> Ask(std::string session, std::string request, std::string mode = "agent") {
  auto a = std::make_shared<definition::AskParams>();
  a->sessionId = std::move(session);
  a->requestId = std::move(request);
  a->mode = std::move(mode);
  a->sessionType = "assistant";
  a->chatTask = "FREE_INPUT";
  return a;
}

// A state over the ask with a token-limited memory holding messages.
inline std::shared_ptr<common::CoderAgentState> StateOf(std::shared_ptr<definition::AskParams> ask,
                                                        std::vector<::kemor::agent_graph::definition::MessagePtr> messages = {}) {
  auto s = std::make_shared<common::CoderAgentState>();
  s->Inputs["key_chat_ask_params"] = ask;
  auto m = ::kemor::agent_graph::memory::NewTokenLimitedMemory(120000, "test-model");
  m->SetMessages(std::move(messages));
  s->ShortTermMemory = m;
  s->MaxInputTokens = 120000;
  return s;
}

}  // namespace kemor::chat::agents::coder::testing
