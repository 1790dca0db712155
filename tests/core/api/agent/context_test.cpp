// Chat and stop contexts built from a handler context.
#include "core/api/agent/context/context.h"

#include <gtest/gtest.h>

#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/default_chat_handler.h"
#include "chat/agents/support/response_handler.h"
#include "chat/agents/support/tool_status.h"
#include "chat/chains/common/context_keys.h"
#include "core/trace/trace.h"
#include "core/transport/comm_server.h"
#include "longruntask/standin_deps.h"

namespace kemor::core::api::agent::context {
namespace {

namespace tr = core::transport;
using definition::Json;

class ChatContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = tr::NewIPCClient();
    auto [ctx, cancel] = base::WithCancel(tr::WithClient(core::trace::WithTraceId(base::Background(), "trace-1"), client_));
    cancel_ = cancel;
    hc_.SetCtx(ctx);
    hc_.Client = client_;
    hc_.Workspace.WorkspaceFolders.push_back({"file:///w", "w"});
    hc_.Selector = std::make_shared<rpc::ProcessorSelector>(&processors_);
  }
  static definition::AskParams Ask(const std::string& mode, Json taskInfo, const std::string& session = "s1") {
    definition::AskParams a;
    a.requestId = "r1";
    a.sessionId = session;
    a.mode = mode;
    a.sessionType = "assistant";
    if (!taskInfo.is_null()) a.extra["taskInfo"] = taskInfo;
    return a;
  }

  rpc::Processors processors_{{"others", rpc::standin::NewProcessor("others")}};
  tr::ClientPtr client_;
  base::CancelFunc cancel_;
  rpc::HandlerContext hc_;
};

TEST_F(ChatContexts, ChainValuesAndOperations) {
  auto cc = NewChatContext(hc_, Ask("agent", nullptr));
  cancel_();  // the call ends
  auto ctx = cc->Ctx();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_EQ(tr::GetClient(ctx), client_);
  EXPECT_EQ(core::trace::GetTraceId(ctx).first, "trace-1");
  ASSERT_NE(ctx.Value(::kemor::chat::chains::common::CtxKeyChatAskParams), nullptr);
  EXPECT_EQ(ctx.Value(::kemor::chat::chains::common::CtxKeyChatAskParams)->requestId, "r1");
  EXPECT_NE(ctx.Value(kContextKeyEntryTimestamp), nullptr);
  ASSERT_NE(ctx.Value(rpc::kProcessorKey), nullptr);
  EXPECT_EQ(*ctx.Value(rpc::kProcessorKey), processors_["others"]);
  EXPECT_EQ(ctx.Value(rpc::kContextKeyIdeConfig), nullptr);
  EXPECT_EQ(ctx.Value(rpc::kContextKeyProjectConfiguration), nullptr);
  EXPECT_EQ(cc->GetFileIndexer(), nullptr);
  EXPECT_EQ(cc->GetPreferredLanguage(), "");
  ASSERT_TRUE(cc->GetWorkspaceInfo().has_value());
  EXPECT_EQ(cc->GetWorkspaceInfo()->WorkspaceFolders[0].uri, "file:///w");
  EXPECT_FALSE(cc->GetQuestTaskSessionInfo().has_value());
  EXPECT_EQ(cc->GetSessionVersion(), "2");
  EXPECT_FALSE(cc->GetUserPromptExtra().has_value());
  auto clone = cc->CloneForSubAgent(ctx, "sub", "", "", "", "");
  ASSERT_FALSE(clone.has_value());
  EXPECT_EQ(clone.error().String(), "chatContext does not support creating sub-agents");

  static const base::ContextKey<std::string> k{"test_key"};
  cc->AddValue(k, std::string("v"));
  ASSERT_NE(cc->Ctx().Value(k), nullptr);
  EXPECT_EQ(*cc->Ctx().Value(k), "v");
  EXPECT_EQ(support::GetChatContext(cc->Ctx()), cc);

  auto h = std::dynamic_pointer_cast<support::DefaultChatHandler>(cc->GetChatHandler());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->RequestId(), "r1");
  EXPECT_EQ(h->SessionType(), "assistant");
  EXPECT_EQ(h->Mode(), "agent");
  EXPECT_EQ(support::GetChatContext(h->Ctx()), cc);
  auto tools = std::dynamic_pointer_cast<support::DefaultToolCallbackHandler>(cc->GetToolCallbackHandler());
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->SessionId, "s1");
  EXPECT_EQ(support::GetChatContext(tools->CtxForClient), cc);

  ::kemor::chat::agents::coder::common::CoderAgentState state;
  state.ToolCallCount = 3;
  auto streamer = std::dynamic_pointer_cast<support::LLMResponseHandler>(cc->NewLlmStreamer(Ask("agent", nullptr), state, [] {}));
  ASSERT_TRUE(streamer);
  EXPECT_EQ(streamer->ToolCallCount, 3);
  EXPECT_EQ(streamer->SessionType, "assistant");
  EXPECT_TRUE(streamer->Mode.empty());
}

TEST_F(ChatContexts, FileIndexAndIdeConfigWhenTheClientHasThem) {
  hc_.FileIndexer = std::make_shared<rpc::standin::ProjectFileIndex>(hc_.Workspace);
  hc_.IdeConfig = definition::IdeConfig{"vscode"};
  auto cc = NewChatContext(hc_, Ask("agent", nullptr));
  EXPECT_EQ(cc->GetFileIndexer(), hc_.FileIndexer);
  ASSERT_NE(cc->Ctx().Value(rpc::kContextKeyIdeConfig), nullptr);
  EXPECT_EQ(cc->Ctx().Value(rpc::kContextKeyIdeConfig)->ideSeries, "vscode");
}

TEST_F(ChatContexts, QuestTaskInfo) {
  auto& cache = longruntask::ChatSessionClientCache();
  struct Case {
    std::string name;
    std::string mode;
    Json taskInfo;
    std::string session;
    bool hasTask;
    bool cached;
  };
  const Case cases[] = {
      {"plan task", "plan", {{"id", "t1"}, {"designPath", "d.md"}}, "q-plan", true, true},
      {"long running task", "long_running", {{"id", "t2"}}, "q-long", true, true},
      {"agent mode", "agent", {{"id", "t3"}}, "q-agent", false, false},
      {"task info as text", "plan", Json("t4"), "q-text", false, false},
      {"numeric id", "design", {{"id", 5}}, "q-number", false, false},
      {"empty session", "plan", {{"id", "t6"}}, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cc = NewChatContext(hc_, Ask(c.mode, c.taskInfo, c.session));
    auto info = cc->GetQuestTaskSessionInfo();
    ASSERT_EQ(info.has_value(), c.hasTask);
    if (info) {
      EXPECT_EQ(info->SessionId, c.session);
      EXPECT_EQ(info->Mode, c.mode);
      ASSERT_TRUE(info->TaskInfo.has_value());
      EXPECT_EQ(info->TaskInfo->TaskId, c.taskInfo["id"]);
    }
    auto got = cache.Get(c.session);
    EXPECT_EQ(got.has_value(), c.cached);
    if (got) {
      EXPECT_EQ(*got, client_);
    }
  }
}

TEST_F(ChatContexts, StopContextCarriesOnlyTheConnection) {
  definition::ChatStopParam p;
  p.sessionId = "s1";
  p.requestId = "r1";
  auto sc = NewStopContext(hc_, p);
  cancel_();
  auto ctx = sc->Ctx();
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(tr::GetClient(ctx), client_);
  EXPECT_EQ(ctx.Value(rpc::kProcessorKey), nullptr);
  EXPECT_EQ(support::GetStopContext(ctx), sc);
  EXPECT_EQ(support::GetChatContext(ctx), nullptr);
  auto h = std::dynamic_pointer_cast<support::DefaultChatHandler>(sc->GetChatHandler());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->RequestId(), "r1");
  EXPECT_EQ(h->SessionId(), "s1");
  EXPECT_TRUE(h->SessionType().empty());
}

}  // namespace
}  // namespace kemor::core::api::agent::context
