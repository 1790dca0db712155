// The adapter chosen for a model settings entry, each reaching its fake service with the entry's key.
#include "agent-graph/llms/provider/provider.h"

#include <gtest/gtest.h>

#include "support/fake_model_services.h"

namespace kemor::agent_graph::llms::provider {
namespace {

TEST(ModelProvider, ClaudeKeysGoToAnthropicOthersToOpenAI) {
  kemor::testing::FakeOpenAIService openai;
  kemor::testing::FakeAnthropicService anthropic;
  ASSERT_TRUE(openai.Start());
  ASSERT_TRUE(anthropic.Start());
  openai.ReplyText("from openai");
  anthropic.ReplyMessage(nlohmann::json::parse(R"([{"type":"text","text":"from anthropic"}])"));
  struct Case {
    agent_graph::util::ModelConfig entry;
    std::string want;
  } cases[] = {
      {{"claude-sonnet", "claude-s", "ak", anthropic.BaseUrl()}, "from anthropic"},
      {{"my-gpt", "gpt-x", "ok", openai.BaseUrl()}, "from openai"},
      {{"Claude-upper", "gpt-y", "ok", openai.BaseUrl()}, "from openai"},
  };
  for (const auto& c : cases) {
    auto model = NewModel(c.entry);
    ASSERT_TRUE(model.has_value()) << model.error().String();
    auto text = (*model)->Call(base::Background(), "hi");
    ASSERT_TRUE(text.has_value()) << text.error().String();
    EXPECT_EQ(*text, c.want);
  }
  EXPECT_EQ(anthropic.Requests().at(0).Header("x-api-key"), "ak");
  EXPECT_EQ(anthropic.Requests().at(0).Json()["model"], "claude-s");
  EXPECT_EQ(openai.Requests().at(0).Header("Authorization"), "Bearer ok");
  EXPECT_EQ(openai.Requests().at(1).Json()["model"], "gpt-y");

  auto missing = NewModel({"claude-x", "m", "", ""});
  ASSERT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace kemor::agent_graph::llms::provider
