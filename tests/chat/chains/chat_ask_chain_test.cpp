// The free chat chain: when it hands the ask to the processor, what the copy carries, and when it skips.
#include <gtest/gtest.h>

#include "chat/chains/chat_ask_chain.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "core/transport/handler/rpc/rpc.h"
#include "prompt/engine.h"
#include "definition/extension_records.h"

namespace kemor::chat::chains {
namespace {

namespace ck = common;
namespace standin = core::transport::handler::rpc::standin;
using ::kemor::util::chain::Values;
using definition::Json;

class AskRecorder : public standin::Processor {
 public:
  void Initialize(const core::transport::ClientPtr&, const definition::WorkspaceInfo&, const std::string&,
                  base::WaitGroup& wg) override {
    wg.Done();
  }
  void UnregisterClient(const core::transport::ClientPtr&) override {}
  std::string Name() const override { return "recorder"; }
  definition::AskResult Ask(const base::Context&, const definition::AskParams& ask) override {
    asks.push_back(ask);
    definition::AskResult r;
    r.requestId = ask.requestId;
    r.isSuccess = true;
    return r;
  }
  std::vector<definition::AskParams> asks;
};

std::string K(std::string_view k) { return std::string(k); }

struct ChainRun {
  std::shared_ptr<AskRecorder> proc = std::make_shared<AskRecorder>();
  std::shared_ptr<definition::AskParams> ask = std::make_shared<definition::AskParams>();
  Values values;
  ChainRun(const std::string& sessionType) {
    ask->requestId = "r1";
    ask->sessionId = "s1";
    ask->sessionType = sessionType;
    ask->chatTask = "FREE_INPUT";
    ask->chatContext = {{"text", "q"}, {"custom", 1}};
    values[K(ck::KeyChatAskParams)] = ask;
  }
  base::Result<Values> Run(bool withProcessor = true) {
    base::Context ctx = base::Background();
    if (withProcessor) {
      ctx = base::WithValue(ctx, core::transport::handler::rpc::kProcessorKey, std::shared_ptr<standin::Processor>(proc));
    }
    return ChatAskChain().Call(ctx, values);
  }
};

TEST(ChatAskChain, SkipsOrHandsTheAskOn) {
  struct Case {
    std::string name, sessionType, agentName;
    bool commandExecuted, withProcessor;
    bool wantError, wantAsk;
  };
  const Case cases[] = {
      {"plain chat", "chat", "", false, true, false, true},
      {"assistant, common agent", "assistant", "common", false, true, false, true},
      {"assistant, agent turn", "assistant", "common_dev_agent", false, true, false, false},
      {"experts message", "experts_add_user_message", "", false, true, false, false},
      {"slash command ran", "chat", "", true, false, false, false},
      {"no processor", "chat", "", false, false, true, false},
      {"no processor, agent turn", "assistant", "common_dev_agent", false, false, true, false},
  };
  for (const auto& c : cases) {
    ChainRun run(c.sessionType);
    if (!c.agentName.empty()) {
      run.values[K(ck::KeyCommonAssistantIntentDetectResult)] = ck::CommonAgentIntentDetectionResult{c.agentName, "x"};
    }
    if (c.commandExecuted) run.values[K(ck::KeyCommandExecuted)] = true;
    auto out = run.Run(c.withProcessor);
    ASSERT_EQ(!out.has_value(), c.wantError) << c.name;
    if (c.wantError) {
      EXPECT_EQ(out.error().String(), "no processor found in context") << c.name;
      continue;
    }
    EXPECT_EQ(run.proc->asks.size(), c.wantAsk ? 1u : 0u) << c.name;
    const auto* result = ::kemor::util::chain::Get<definition::AskResult>(*out, K(ck::KeyChatAskResult));
    EXPECT_EQ(result != nullptr, c.wantAsk) << c.name;
    EXPECT_TRUE(out->count(K(ck::KeyChatAskResult))) << c.name;
  }
}

TEST(ChatAskChain, TheCopyCarriesSwitchesStatisticsAndChainInputs) {
  {
    ChainRun run("chat");
    run.values[K(ck::KeyLongTermMemoryPrompt)] = std::string("remember this");
    run.values[K(ck::KeySlashCommandProcessText)] = std::string("/explain it");
    run.values[K(ck::KeyContextProviderExtra)] = std::vector<definition::CustomContextProviderExtra>{};
    ASSERT_TRUE(run.Run().has_value());
    ASSERT_EQ(run.proc->asks.size(), 1u);
    const auto& sent = run.proc->asks[0];
    EXPECT_EQ(sent.extra.at("key_enable_workspace_rag"), false);
    EXPECT_EQ(sent.extra.at("key_enable_knowledge_rag"), false);
    EXPECT_EQ(sent.extra.at("key_long_term_memory_prompt"), "remember this");
    EXPECT_EQ(sent.extra.at("key_slash_command_process_text"), "/explain it");
    EXPECT_FALSE(sent.extra.count("rag_report_chat_statistics"));
    // Neither retrieval on: the chat context is left as the client sent it.
    EXPECT_EQ(sent.chatContext, Json({{"text", "q"}, {"custom", 1}}));
    EXPECT_TRUE(sent.AttachedInputs.count("key_context_provider_extra"));
    // The turn's ask sees the entries too.
    EXPECT_EQ(run.ask->extra.at("key_long_term_memory_prompt"), "remember this");
  }
  {
    ChainRun run("chat");
    run.values[K(ck::KeyEnableWorkspaceRag)] = std::string("true");
    run.values["workspace_retrieval_time_cost_ms"] = std::string("12");
    run.values["workspace_retrieval_token_cost"] = int64_t{5};  // not text: left out
    run.values["knowledge_doc_retrieval_time_cost_ms"] = std::string("7");  // knowledge retrieval off
    ASSERT_TRUE(run.Run().has_value());
    const auto& sent = run.proc->asks.at(0);
    EXPECT_EQ(sent.extra.at("key_enable_workspace_rag"), true);
    EXPECT_EQ(sent.extra.at("rag_report_chat_statistics"), Json({{"workspace_retrieval_time_cost_ms", "12"}}));
    EXPECT_TRUE(sent.parameters.empty());
    ASSERT_TRUE(sent.chatContext.is_object());
    EXPECT_EQ(sent.chatContext["chatPrompt"], "");
    EXPECT_EQ(sent.chatContext["text"], "q");
    EXPECT_FALSE(sent.chatContext.contains("custom"));
  }
}

TEST(ChatAskChain, WorkspacePromptSetsTheModelParameters) {
  ASSERT_TRUE(prompt::InitializeRepo());
  ChainRun run("chat");
  run.values[K(ck::KeyEnableWorkspaceRag)] = true;
  run.values[K(ck::KeyEnableWorkspace)] = true;
  run.values[K(ck::KeyWorkspaceTreeStructList)] = std::string("src/\n  main.go");
  run.values[K(ck::KeyUserInputQuery)] = std::string("where is main");
  run.values[K(ck::KeyRefinedQuery)] = std::string("main function");
  run.values[K(ck::KeyWorkspaceDependencyList)] = std::vector<std::string>{"fmt"};
  auto out = run.Run();
  ASSERT_TRUE(out.has_value());
  const auto& sent = run.proc->asks.at(0);
  EXPECT_EQ(sent.customSystemRoleContent, " ");
  EXPECT_DOUBLE_EQ(sent.parameters.at("temperature").get<double>(), 0.2);
  EXPECT_DOUBLE_EQ(sent.parameters.at("top_p").get<double>(), 0.9);
  EXPECT_EQ(sent.parameters.at("seed"), 1);
  const auto* prompt = ::kemor::util::chain::Get<std::string>(*out, K(ck::KeyWorkspaceRagChatPrompt));
  ASSERT_NE(prompt, nullptr);
  EXPECT_NE(prompt->find("where is main"), std::string::npos) << *prompt;
  EXPECT_EQ(sent.chatContext["chatPrompt"], *prompt);

  // A required value missing: no prompt, the chat context stays as it came.
  ChainRun missing("chat");
  missing.values[K(ck::KeyEnableWorkspaceRag)] = true;
  missing.values[K(ck::KeyEnableWorkspace)] = true;
  ASSERT_TRUE(missing.Run().has_value());
  EXPECT_EQ(missing.proc->asks.at(0).chatContext, Json({{"text", "q"}, {"custom", 1}}));
}

}  // namespace
}  // namespace kemor::chat::chains
