// The confirmation registry and confirmable tools.
#include "chat/agents/tool/common/confirm.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent-graph/definition/message.h"
#include "chat/agents/tool/common/confirmable.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::tool::common {
namespace {

ToolCallPtr Call(const std::string& id) {
  auto c = std::make_shared<agent_graph::definition::ToolCall>();
  c->ID = id;
  return c;
}

std::vector<std::string> Ids(const std::vector<ToolCallPtr>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c->ID);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ConfirmRegistry, ChannelsLiveFromRegistrationToTheEndOfTheWait) {
  EXPECT_FALSE(GetToolConfirmChan("never").has_value());
  ToolConfirmChan first(kToolConfirmChanSize), second(kToolConfirmChanSize);
  SetToolConfirmChan("c", first);
  SetToolConfirmChan("c", second);
  auto got = GetToolConfirmChan("c");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->TrySend(std::make_shared<definition::ToolConfirmRequest>()));
  EXPECT_TRUE(second.TryRecv().has_value());  // the replacement is the one found
  EXPECT_FALSE(first.TryRecv().has_value());
  RemoveToolConfirmChan("c");
  EXPECT_FALSE(GetToolConfirmChan("c").has_value());
}

TEST(ConfirmRegistry, PendingCallsOfASession) {
  SetToolConfirmToolCall("p1", Call("p1"));
  SetToolConfirmSession("p1", "sess-a");
  SetToolConfirmToolCall("p2", Call("p2"));
  SetToolConfirmSession("p2", "sess-a");
  SetToolConfirmToolCall("p3", Call("p3"));
  SetToolConfirmSession("p3", "sess-b");
  SetToolConfirmSession("p4", "sess-a");  // a session without its call is left out
  EXPECT_EQ(Ids(GetConfirmToolCallBySession("sess-a")), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(GetToolConfirmToolCall("p3")->ID, "p3");
  EXPECT_EQ(GetToolConfirmToolCall("none"), nullptr);

  for (const char* id : {"p1", "p2", "p4"}) RemoveToolConfirmToolCall(id);
  EXPECT_TRUE(GetConfirmToolCallBySession("sess-a").empty());
  EXPECT_EQ(Ids(GetConfirmToolCallBySession("sess-b")), (std::vector<std::string>{"p3"}));
  RemoveToolConfirmToolCall("p3");
}

class EchoTool : public agent_graph::tool::InvokableTool {
 public:
  base::Result<std::shared_ptr<agent_graph::tool::ToolInfo>> Info(const base::Context&) const override {
    auto info = std::make_shared<agent_graph::tool::ToolInfo>();
    info->Name = "echo";
    return info;
  }
  agent_graph::tool::InvokeResult Invoke(const base::Context&, const std::shared_ptr<agent_graph::tool::ToolInput>& in,
                                         const std::vector<agent_graph::tool::Option>&) const override {
    auto out = std::make_shared<agent_graph::tool::ToolOutput>();
    out->Content = in->Arguments;
    return {out, std::nullopt};
  }
};

TEST(ConfirmableTools, WrapperPassesThroughAndAsksItsFunctions) {
  auto plain = NewConfirmableTool(std::make_shared<EchoTool>(), nullptr, nullptr);
  auto in = std::make_shared<agent_graph::tool::ToolInput>();
  in->Arguments = R"({"x":1})";
  EXPECT_TRUE(plain->PreValidate(base::Background(), in));
  EXPECT_EQ(plain->GetCancelledPrompt(base::Background(), in), "");
  EXPECT_EQ((*plain->Info(base::Background()))->Name, "echo");
  auto r = plain->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.Output->Content, R"({"x":1})");

  auto checked = NewConfirmableTool(
      std::make_shared<EchoTool>(),
      [](const base::Context&, const std::shared_ptr<agent_graph::tool::ToolInput>& i) -> base::Status {
        if (i->Arguments.empty()) return base::Fail("no arguments");
        return base::Ok();
      },
      [](const base::Context&, const std::shared_ptr<agent_graph::tool::ToolInput>&) { return std::string("refused"); });
  EXPECT_TRUE(checked->PreValidate(base::Background(), in));
  auto empty = std::make_shared<agent_graph::tool::ToolInput>();
  auto bad = checked->PreValidate(base::Background(), empty);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().String(), "no arguments");
  EXPECT_EQ(checked->GetCancelledPrompt(base::Background(), in), "refused");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::common
