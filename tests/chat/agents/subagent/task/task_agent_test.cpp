// The sub-agent run's refusals before anything runs (unknown or disabled kind, resumes it cannot or must
// not do), the session type and model task of a kind, and the response read from a finished graph.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent-graph/memory/memory.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/subagent/task/agent.h"
#include "chat/agents/subagent/task/registry.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "util/fake_flags.h"
#include "prompt/engine.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace kitdef = ::kemor::agent_graph::definition;
namespace pc = ::kemor::chat::agents::prebuild::common;

class TaskAgentRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSubAgentRegistries();
    auto ask = std::make_shared<definition::AskParams>();
    ask->sessionId = "task-agent-session";
    ask->requestId = "task-agent-request";
    ask->mode = "agent";
    leader_ = ask;
    SubAgentSpec custom;
    custom.Type = "reviewer";
    custom.Name = "reviewer";
    custom.IsCustom = true;
    RegisterCustomAgent(leader_->sessionId, custom);
  }
  void TearDown() override { CleanupSessionRegistry(leader_->sessionId); }
  std::string RunError(const AgentToolRequest& req) {
    TaskAgent agent(TaskAgentConfig{leader_, "/w", 50});
    auto reply = agent.Run(base::Background(), req);
    EXPECT_FALSE(reply.Response);
    return reply.Err ? reply.Err->String() : std::string();
  }
  ::kemor::util::testing::FakeFlags flags_;
  std::shared_ptr<const definition::AskParams> leader_;
};

TEST_F(TaskAgentRefusals, Table) {
  struct Case {
    const char* name;
    std::string type, resume;
    std::string prefix;
  } cases[] = {
      {"unknown kind lists the session's types", "nope", "", "unknown subagent type: nope, available types: ["},
      {"a resume id naming a parent folder", "REVIEWER", "../other", "invalid agent id for resume: ../other"},
      {"a resume id holding a separator", "reviewer", "a/b", "invalid agent id for resume: a/b"},
      {"a resume of a session nobody stored", "reviewer", "no-such-session", "session not found for resume: no-such-session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentToolRequest req;
    req.SubagentType = c.type;
    req.Resume = c.resume;
    req.Prompt = "p";
    const std::string err = RunError(req);
    EXPECT_TRUE(err.starts_with(c.prefix)) << err;
  }
  AgentToolRequest unknown;
  unknown.SubagentType = "nope";
  const std::string err = RunError(unknown);
  EXPECT_NE(err.find("reviewer"), std::string::npos) << err;
  EXPECT_NE(err.find("codereview"), std::string::npos) << err;
}

TEST_F(TaskAgentRefusals, DisabledKindIsRefusedWith40441) {
  // Outside experts mode CodeReview is offered only with its auto-run flag.
  AgentToolRequest req;
  req.SubagentType = "codereview";
  TaskAgent agent(TaskAgentConfig{leader_, "/w", 50});
  auto reply = agent.Run(base::Background(), req);
  auto [unified, ok] = core::errors::IsUnifiedError(reply.Err);
  ASSERT_TRUE(ok) << (reply.Err ? reply.Err->String() : "no error");
  EXPECT_EQ(unified->Code, 40441);
  EXPECT_EQ(unified->Message, "Agent disabled by user");
}

TEST(TaskAgentKinds, SessionTypeAndModelTask) {
  EXPECT_EQ(SubAgentSessionType("Coding", false), "agent_sub_coding");
  EXPECT_EQ(SubAgentSessionType("CodeReview", false), "agent_sub_codereview");
  EXPECT_EQ(SubAgentSessionType("Coding", true), "agent_sub_custom");
  EXPECT_EQ(SubAgentModelTaskId("search_agent", false, false), "search_agent");
  EXPECT_EQ(SubAgentModelTaskId("search_agent", true, false), "common");
  EXPECT_EQ(SubAgentModelTaskId("search_agent", false, true), "common");
  EXPECT_EQ(SubAgentModelTaskId("", false, false), "common");
}

TEST(TaskAgentResponse, LastMessageAndSummaryOfTheState) {
  AgentToolRequest req;
  req.ToolCallId = "call-1";
  auto state = std::make_shared<pc::SimpleAgentState>();
  state->ShortTermMemory = ::kemor::agent_graph::memory::NewTokenLimitedMemory(100000, "m");
  state->ShortTermMemory->AddMessage(std::make_shared<kitdef::Message>(kitdef::Message{.Role = "user", .Content = "q"}));
  state->ShortTermMemory->AddMessage(std::make_shared<kitdef::Message>(kitdef::Message{.Role = "assistant", .Content = "answer"}));
  state->RuntimeMeta = std::make_shared<pc::RuntimeMeta>();
  auto resp = extractResponse(state, req, "sub-s", "sub-r");
  EXPECT_EQ(resp.ParentToolCallId, "call-1");
  EXPECT_EQ(resp.SubSessionId, "sub-s");
  EXPECT_EQ(resp.SubRequestId, "sub-r");
  EXPECT_EQ(resp.Content, "answer");
  EXPECT_EQ(resp.LastMessage.Content, "answer");
  EXPECT_EQ(resp.LLMContent, "");
  state->RuntimeMeta->Summary = "<file_content>";
  EXPECT_EQ(extractResponse(state, req, "s", "r").LLMContent, "<file_content>");

  auto none = extractResponse(nullptr, req, "s", "r");
  EXPECT_EQ(none.Content, "");
  EXPECT_EQ(none.LLMContent, "");
}

TEST(TaskAgentUserMessage, ExpertsCodingMembersGetTheProjectRules) {
  ASSERT_TRUE(::kemor::prompt::InitializeRepo());
  ::kemor::testing::TempDir dir("tarules");
  dir.Write(".kemor/rules/style.md", "---\ntrigger: always_on\n---\nUse four spaces.");
  SubAgentSpec kind;
  kind.Type = "Coding";
  definition::AskParams sub;
  sub.sessionId = "member";
  struct Case {
    const char* mode;
    const char* type;
    const char* resume;
    const char* flag;  // "agent.subagent.coding.rule.loading"; null leaves the default
    bool rules;
  } cases[] = {
      {"experts", "Coding", "", nullptr, true},
      {"agent", "Coding", "", nullptr, false},
      {"experts", "coding", "", nullptr, false},
      {"experts", "Coding", "member-1", nullptr, false},
      {"experts", "Coding", "", "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.type + " " + c.resume);
    ::kemor::util::testing::FakeFlags flags;
    if (c.flag) flags.stored["client.agent.subagent.coding.rule.loading"] = c.flag;
    definition::AskParams leader;
    leader.mode = c.mode;
    AgentToolRequest req;
    req.SubagentType = c.type;
    req.Resume = c.resume;
    kitdef::Message msg;
    msg.Role = "user";
    msg.Content = "the task";
    auto out = appendUserMessageBlocks(base::Background(), kind, req, sub, leader, dir.Path().string(), msg);
    if (!c.rules) {
      EXPECT_EQ(out.Content, "the task");
      EXPECT_TRUE(out.MultiContent.empty());
      continue;
    }
    EXPECT_EQ(out.Content, "");
    ASSERT_EQ(out.MultiContent.size(), 2u);
    EXPECT_NE(out.MultiContent[0].Text.find("Use four spaces."), std::string::npos);
    EXPECT_EQ(out.MultiContent[1].Text, "the task");
  }
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
