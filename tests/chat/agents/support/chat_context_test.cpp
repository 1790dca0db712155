// Finding a request's context from any context derived from it.
#include "chat/agents/support/chat_context.h"

#include <gtest/gtest.h>

#include "chat/agents/coder/common/state.h"
#include "core/transport/comm_server.h"

namespace kemor::chat::agents::support {
namespace {

// A chat context that records the sub-agent it was asked to clone for.
class FakeChatContext : public ChatContext, public std::enable_shared_from_this<FakeChatContext> {
 public:
  base::Context Ctx() const override {
    std::shared_ptr<ChatContext> self = std::const_pointer_cast<FakeChatContext>(shared_from_this());
    return base::WithValue(base::Background(), kContextKeyChatContext, std::move(self));
  }
  void AddValueAny(const void*, std::any) override {}
  base::Result<std::shared_ptr<ChatContext>> CloneForSubAgent(const base::Context&, const std::string& name,
                                                              const std::string& sessionType, const std::string& subSession,
                                                              const std::string& subRequest, const std::string& parentCall) override {
    cloned = name + "|" + sessionType + "|" + subSession + "|" + subRequest + "|" + parentCall;
    if (name == "refuse") return base::Fail("cannot clone");
    return std::static_pointer_cast<ChatContext>(shared_from_this());
  }
  std::shared_ptr<ChatHandler> GetChatHandler() const override { return nullptr; }
  std::shared_ptr<ProjectFileIndex> GetFileIndexer() const override { return nullptr; }
  common::logging::Logger GetLogger() const override { return common::logging::Default(); }
  std::string GetPreferredLanguage() const override { return ""; }
  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override { return std::nullopt; }
  std::string GetSessionVersion() const override { return "2"; }
  std::shared_ptr<ToolCallbackHandler> GetToolCallbackHandler() const override { return nullptr; }
  ToolParamExtraSupplier GetToolParamExtraSupplier() const override { return nullptr; }
  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }
  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override { return std::nullopt; }
  std::shared_ptr<LlmStreamer> NewLlmStreamer(const definition::AskParams&, const ::kemor::chat::agents::coder::common::CoderAgentState&,
                                              base::CancelFunc) const override {
    return nullptr;
  }

  mutable std::string cloned;
};

TEST(ChatContexts, FoundUnderTheirKeyInDerivedContexts) {
  auto cc = std::make_shared<FakeChatContext>();
  static const base::ContextKey<int> other{"other"};
  auto derived = base::WithValue(cc->Ctx(), other, 1);
  auto [cancellable, cancel] = base::WithCancel(derived);
  EXPECT_EQ(GetChatContext(cancellable), cc);
  EXPECT_EQ(GetStopContext(cancellable), nullptr);
  EXPECT_EQ(GetQuestContext(cancellable), nullptr);
  cancel();

  // Held only as a value under "context_key_chat_context".
  std::shared_ptr<ChatContext> held = cc;
  auto byValue = base::WithValue(base::Background(), kContextKeyChatContext, held);
  EXPECT_EQ(GetChatContext(byValue), cc);
  EXPECT_EQ(GetChatContext(base::Background()), nullptr);
}

TEST(ChatContexts, CloneForSubAgentGoesThroughTheChatContext) {
  auto none = CloneForSubAgent(base::Background(), "sub", "t", "ss", "sr", "pc");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "no ChatContext found in context");

  auto cc = std::make_shared<FakeChatContext>();
  auto got = CloneForSubAgent(cc->Ctx(), "sub", "t", "ss", "sr", "pc");
  ASSERT_TRUE(got) << got.error().String();
  EXPECT_EQ(*got, cc);
  EXPECT_EQ(cc->cloned, "sub|t|ss|sr|pc");
  auto refused = CloneForSubAgent(cc->Ctx(), "refuse", "", "", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().String(), "cannot clone");
}

// Keeps the notifications it is asked to send.
class RecordingNotifier : public core::transport::Notifier {
 public:
  base::Status CloseAndWait() override { return base::Ok(); }
  base::Status SendNotification(const base::Context&, const std::string& method, const core::transport::RawMessage&) override {
    sent.push_back(method);
    return base::Ok();
  }
  std::vector<std::string> sent;
};

// A quest request's context that carries the turn's notifier.
class FakeQuestContext : public QuestContext, public std::enable_shared_from_this<FakeQuestContext> {
 public:
  explicit FakeQuestContext(std::shared_ptr<core::transport::Notifier> n) : notifier_(std::move(n)) {}
  base::Context Ctx() const override {
    std::shared_ptr<QuestContext> self = std::const_pointer_cast<FakeQuestContext>(shared_from_this());
    return base::WithValue(base::Background(), kContextKeyQuestContext, std::move(self));
  }
  std::string GetAgentClass() const override { return "quest"; }
  std::shared_ptr<ChatHandler> GetChatHandler() const override { return nullptr; }
  std::shared_ptr<ProjectFileIndex> GetFileIndexer() const override { return nullptr; }
  common::logging::Logger GetLogger() const override { return common::logging::Default(); }
  std::shared_ptr<core::transport::Notifier> GetNotifier() const override { return notifier_; }
  std::string GetPreferredLanguage() const override { return ""; }
  definition::Json GetPrompt() const override { return nullptr; }
  definition::JsonMap GetPromptMeta() const override { return {}; }
  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override { return std::nullopt; }
  std::string GetRequestId() const override { return "r"; }
  std::string GetSessionId() const override { return "s"; }
  std::string GetTaskId() const override { return "t"; }
  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }
  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override { return std::nullopt; }

 private:
  std::shared_ptr<core::transport::Notifier> notifier_;
};

TEST(ChatContexts, AQuestRequestsNotifierIsReachedFromItsContext) {
  auto notifier = std::make_shared<RecordingNotifier>();
  auto qc = std::make_shared<FakeQuestContext>(notifier);
  static const base::ContextKey<int> other{"other-quest"};
  auto derived = base::WithValue(qc->Ctx(), other, 1);
  auto found = GetQuestContext(derived);
  ASSERT_EQ(found, qc);
  EXPECT_EQ(GetChatContext(derived), nullptr);
  ASSERT_TRUE(found->GetNotifier());
  ASSERT_TRUE(found->GetNotifier()->SendNotification(derived, "chat/notification", {}));
  EXPECT_EQ(notifier->sent, std::vector<std::string>{"chat/notification"});
}

}  // namespace
}  // namespace kemor::chat::agents::support
