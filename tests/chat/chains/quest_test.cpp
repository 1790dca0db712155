#include <gtest/gtest.h>

#include "chat/agents/support/chat_context.h"
#include "chat/chains/chat_service.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "definition/extension_records.h"

namespace kemor::chat::chains {
namespace {

using ::kemor::util::chain::Values;
namespace support = agents::support;

// The quest side of a turn: its ids and workspace only.
class FakeQuestContext : public support::QuestContext {
 public:
  base::Context Ctx() const override { return base::Background(); }
  std::string GetAgentClass() const override { return ""; }
  std::shared_ptr<support::ChatHandler> GetChatHandler() const override { return nullptr; }
  std::shared_ptr<support::ProjectFileIndex> GetFileIndexer() const override { return nullptr; }
  ::kemor::common::logging::Logger GetLogger() const override { return ::kemor::common::logging::Default(); }
  std::shared_ptr<::kemor::core::transport::Notifier> GetNotifier() const override { return nullptr; }
  std::string GetPreferredLanguage() const override { return "en"; }
  definition::Json GetPrompt() const override { return definition::Json::array(); }
  definition::JsonMap GetPromptMeta() const override { return {}; }
  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override { return std::nullopt; }
  std::string GetRequestId() const override { return "qr"; }
  std::string GetSessionId() const override { return "qs"; }
  std::string GetTaskId() const override { return ""; }
  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }
  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override { return workspace; }
  std::optional<definition::WorkspaceInfo> workspace;
};

// The quest set's stand-in: keeps what it was handed and changes the ask it was given.
class RecordingQuestChain : public ::kemor::util::chain::Chain {
 public:
  base::Result<Values> Call(const base::Context&, const Values& inputs) override {
    seen = inputs;
    if (fail) return base::Fail("quest agent failed");
    if (const auto* a = ::kemor::util::chain::Get<std::shared_ptr<definition::AskParams>>(
            inputs, std::string(common::KeyChatAskParams))) {
      (*a)->questionText = "changed by the chain";
    }
    return inputs;
  }
  std::vector<std::string> GetInputKeys() const override { return {std::string(common::KeyChatAskParams)}; }
  std::string Name() const override { return "CLIQuestChain"; }
  Values seen;
  bool fail = false;
};

TEST(ChatServiceQuest, TheQuestSetSeesTheCallersAskAndTheQuestIds) {
  auto chain = std::make_shared<RecordingQuestChain>();
  ChainSets sets;
  auto cli = NewChainSet({chain}, false, "CLIQuestChains");
  ASSERT_TRUE(cli);
  sets.CLIDelegate = *cli;
  auto service = NewChatService(sets);
  auto qc = std::make_shared<FakeQuestContext>();
  qc->workspace = definition::WorkspaceInfo{};
  qc->workspace->WorkspaceFolders.push_back({"/w", "w"});
  auto ask = std::make_shared<definition::AskParams>();
  ask->requestId = "ask-r";
  ask->questionText = "build it";
  ask->extra["context"] = definition::Json::array(
      {{{"name", "questDesign"}, {"selectedItem", {{"content", "d"}}}},
       {{"name", "selectedCode"}, {"selectedItem", {{"content", "int x;"}}}}});
  auto [result, status] = service->Quest(qc, ask);
  ASSERT_TRUE(status) << status.error().String();
  EXPECT_EQ(result.requestId, "ask-r");
  EXPECT_EQ(ask->questionText, "changed by the chain");  // the caller's ask, not a copy
  EXPECT_EQ(common::GetString(chain->seen, common::KeySessionId), "qs");
  EXPECT_EQ(common::GetString(chain->seen, common::KeyRequestId), "qr");
  EXPECT_EQ(common::GetString(chain->seen, common::KeyWorkSpacePath), "/w");
  const auto* extras = ::kemor::util::chain::Get<std::vector<definition::CustomContextProviderExtra>>(
      chain->seen, std::string(common::KeyContextProviderExtra));
  ASSERT_NE(extras, nullptr);
  ASSERT_EQ(extras->size(), 1u);  // the design provider is left out
  EXPECT_EQ(extras->front().Name, "selectedCode");

  chain->fail = true;
  qc->workspace.reset();
  auto [failed, failure] = service->Quest(qc, ask);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().String(), "quest agent failed");
  EXPECT_EQ(common::GetString(chain->seen, common::KeyWorkSpacePath), "");
}

}  // namespace
}  // namespace kemor::chat::chains
