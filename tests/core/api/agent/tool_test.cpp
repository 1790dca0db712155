// The tool-call methods through the method registry.
#include "agent_fixture.h"
#include "chat/agents/tool/common/confirm.h"
#include "ide/common/invoke_tool.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace confirm = ::kemor::chat::agents::tool::common;

using ToolMethods = AgentMethods;

TEST_F(ToolMethods, ApproveReachesTheWaitingToolCall) {
  Json r = Result("tool/call/approve", {{"requestId", "r1"}, {"toolCallId", "nobody"}, {"approval", true}});
  EXPECT_EQ(r, Json::parse(R"({"requestId":"r1","errorMessage":"tool confirm chan not found","successful":false})"));

  confirm::ToolConfirmChan ch(confirm::kToolConfirmChanSize);
  confirm::SetToolConfirmChan("tc1", ch);
  r = Result("tool/call/approve",
             {{"requestId", "r1"}, {"toolCallId", "tc1"}, {"approval", false}, {"meta", {{"k", "v"}}}});
  EXPECT_EQ(r, Json::parse(R"({"requestId":"r1","errorMessage":"","successful":true})"));
  auto got = ch.TryRecv();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE((*got)->approval);
  EXPECT_EQ((*got)->meta.at("k"), "v");
  confirm::RemoveToolConfirmChan("tc1");
}

TEST_F(ToolMethods, InvokeResultGoesToItsWaiterOnce) {
  auto missing = Call("tool/invokeResult", {{"toolCallId", "x"}, {"success", true}});
  ASSERT_TRUE(missing.err.has_value());
  EXPECT_EQ(missing.err->Code, -32603);
  EXPECT_EQ(missing.err->Message, "[common_dev_agent] no waiting tool call, toolCallId=x");

  auto waiter = ::kemor::ide::common::RegisterToolWaiter("t1");
  Json r = Result("tool/invokeResult", {{"toolCallId", "t1"}, {"name", "run"}, {"success", true}, {"result", {{"out", 1}}}});
  EXPECT_EQ(r, Json::object());
  auto got = waiter.TryRecv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "run");
  EXPECT_EQ(got->result.at("out"), 1);
  auto again = Call("tool/invokeResult", {{"toolCallId", "t1"}, {"success", true}});
  ASSERT_TRUE(again.err.has_value());
  EXPECT_EQ(again.err->Message, "[common_dev_agent] no waiting tool call, toolCallId=t1");

  // A waiter that gave up is gone.
  (void)::kemor::ide::common::RegisterToolWaiter("t2");
  ::kemor::ide::common::RemoveToolWaiter("t2");
  EXPECT_TRUE(Call("tool/invokeResult", {{"toolCallId", "t2"}}).err.has_value());
}

TEST_F(ToolMethods, StoredToolResultsOfASession) {
  EXPECT_EQ(Result("tool/call/results", {{"sessionId", "empty"}}),
            Json::parse(R"({"errorMessage":"","successful":true,"toolResults":null})"));

  AddMessage("m1", "s", "r", "user", "");
  AddMessage("m2", "s", "r", "tool", R"({"toolCallId":"c1","toolCallStatus":"FINISHED","errorCode":0})");
  AddMessage("m3", "s", "r", "tool", "not json");
  AddMessage("m4", "s", "r", "tool", "");
  AddMessage("m5", "s", "r", "assistant", R"({"toolCallId":"ignored"})");
  AddMessage("m6", "s", "r", "tool", R"({"toolCallId":"c2","parameters":{"q":"x"},"errorCode":3})");
  Json r = Result("tool/call/results", {{"sessionId", "s"}});
  EXPECT_EQ(r["successful"], true);
  EXPECT_EQ(r["toolResults"], Json::parse(R"([{"toolCallId":"c1","toolCallStatus":"FINISHED"},
                                              {"toolCallId":"c2","parameters":{"q":"x"},"errorCode":3}])"));

  db::Close();
  auto closed = Call("tool/call/results", {{"sessionId", "s"}});
  ASSERT_TRUE(closed.err.has_value());
  EXPECT_EQ(closed.err->Message.rfind("failed to get chat messages: ", 0), 0u) << closed.err->Message;
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
