// The coding agent's state copies and the JSON of the client push bodies.
#include "chat/agents/coder/common/state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent-graph/llms/llms.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/tool_call_result.h"
#include "chat/agents/coder/common/tool_call_sync.h"
#include "chat/agents/coder/compact_fixture.h"

namespace kemor::chat::agents::coder::common {
namespace {

using coder::testing::Memory;
using coder::testing::Msg;
namespace ag = ::kemor::agent_graph::definition;

TEST(CoderAgentStateClone, OwnsItsMemoryAndSharesInputs) {
  CoderAgentState s;
  s.Inputs["k"] = std::string("v");
  s.ShortTermMemory = Memory(1000, {Msg("system", "sys"), Msg("user", "hi")});
  s.InputTokenOverLimit = true;
  s.Approval = true;
  s.ManualConfirmErrorCode = 40429;
  s.FirstLLMFinish = true;
  s.ToolCallCount = 4;
  s.HasPlanFinish = true;
  s.TokenOverLimitCount = 2;
  s.LastUpdateTasksToolCallCount = 3;
  s.CompactState = {true, true, "m1", 123, true, 5, "LLM"};
  s.MaxInputTokens = 200000;
  s.LLMCallCount = 9;
  s.StopHookBlocked = true;
  s.LastLLMTools = std::make_shared<std::vector<agent_graph::llms::Tool>>();

  auto cloned = std::dynamic_pointer_cast<CoderAgentState>(s.Clone());
  ASSERT_TRUE(cloned);
  EXPECT_FALSE(cloned->InputTokenOverLimit);
  EXPECT_TRUE(cloned->Approval);
  EXPECT_EQ(cloned->ManualConfirmErrorCode, 40429);
  EXPECT_TRUE(cloned->FirstLLMFinish);
  EXPECT_EQ(cloned->ToolCallCount, 4);
  EXPECT_TRUE(cloned->HasPlanFinish);
  EXPECT_EQ(cloned->TokenOverLimitCount, 2);
  EXPECT_EQ(cloned->LastUpdateTasksToolCallCount, 3);
  EXPECT_EQ(cloned->CompactState, s.CompactState);
  EXPECT_EQ(cloned->MaxInputTokens, 200000);
  EXPECT_EQ(cloned->LLMCallCount, 9);
  EXPECT_TRUE(cloned->StopHookBlocked);
  EXPECT_EQ(cloned->LastLLMTools, s.LastLLMTools);

  // Its own memory: a message added or changed there does not reach the source.
  auto limited = std::dynamic_pointer_cast<agent_graph::memory::TokenLimitedMemory>(cloned->ShortTermMemory);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->MaxAllowedSize, 1000);
  cloned->ShortTermMemory->AddMessage(Msg("assistant", "new"));
  cloned->ShortTermMemory->Messages()[1]->Content = "changed";
  EXPECT_EQ(s.ShortTermMemory->Messages().size(), 2u);
  EXPECT_EQ(s.ShortTermMemory->Messages()[1]->Content, "hi");
  // The same inputs (shared values), the chain input is Inputs itself.
  EXPECT_EQ(std::any_cast<std::string>(cloned->ToChainInput().at("k")), "v");
  EXPECT_EQ(cloned->FromChainOutput({}), nullptr);
}

TEST(GetToolCallLimit, EnvironmentThenFlagDefault) {
  struct Case {
    const char* env;
    int64_t want;
  } cases[] = {{"7", 7}, {"x", 50}, {"7x", 50}, {"", 50}, {nullptr, 50}};
  for (const auto& c : cases) {
    if (c.env) ::setenv("TOOL_CALL_LIMIT", c.env, 1);
    else ::unsetenv("TOOL_CALL_LIMIT");
    EXPECT_EQ(GetToolCallLimit(), c.want) << (c.env ? c.env : "unset");
  }
  ::unsetenv("TOOL_CALL_LIMIT");
}

TEST(PushBodies, GoldenJson) {
  ToolCallSyncRequest t;
  t.SessionId = "s";
  t.RequestId = "r";
  t.ToolCallId = "c";
  t.ToolCallStatus = "RUNNING";
  EXPECT_EQ(definition::Json(t).dump(), R"({"sessionId":"s","requestId":"r","toolCallId":"c","toolCallStatus":"RUNNING"})");

  ContextUsageSyncRequest u;
  u.SessionId = "s";
  u.RequestId = "r";
  u.UsedTokens = 10;
  u.LimitTokens = 200000;
  EXPECT_EQ(definition::Json(u).dump(), R"({"sessionId":"s","requestId":"r","usedTokens":10,"limitTokens":200000})");

  ContextCompactSyncRequest c{"s", "r", "", "running"};
  EXPECT_EQ(definition::Json(c).dump(), R"({"sessionId":"s","requestId":"r","status":"running"})");
  c.ErrorMsg = "Failed to compact messages on token over limit.";
  c.Status = "failed";
  EXPECT_EQ(definition::Json(c).dump(),
            R"({"sessionId":"s","requestId":"r","errorMessage":"Failed to compact messages on token over limit.","status":"failed"})");

  ToolCallResult res;
  res.Status = ToolCallStatusFinished;
  EXPECT_EQ(definition::Json(res).dump(), R"({"Status":"FINISHED"})");
  EXPECT_EQ(definition::Json(AgentFinishStatus{40429, "ToolCallOverLimit"}).dump(),
            R"({"finishCode":40429,"reason":"ToolCallOverLimit"})");
}

}  // namespace
}  // namespace kemor::chat::agents::coder::common
