// The Agent tool: which kinds its description and enum list and in what order, the model-call limit, the
// arguments it decodes, how run outcomes become tool results, and the launch text of experts mode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/tool.h"
#include "chat/agents/subagent/task/registry.h"
#include "chat/agents/subagent/task/tool.h"
#include "chat/agents/subagent/task/tool_texts.h"
#include "chat/agents/support/tool_callback.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "support/test_util.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using nlohmann::json;
namespace kitdef = ::kemor::agent_graph::definition;

SubAgentSpec CustomKind(const std::string& type, const std::string& desc) {
  SubAgentSpec s;
  s.Type = type;
  s.Name = type;
  s.Description = desc;
  s.TaskId = "common";
  s.IsCustom = true;
  return s;
}

std::vector<std::string> EnumOf(const std::shared_ptr<kitdef::Schema>& schema) {
  std::vector<std::string> out;
  for (const auto& v : schema->Properties.at("subagent_type").Enum) out.push_back(v.get<std::string>());
  return out;
}

class AgentToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSubAgentRegistries();
    ask_.sessionId = "agent-tool-session";
    ask_.requestId = "agent-tool-request";
    ask_.mode = "agent";
  }
  void TearDown() override { CleanupSessionRegistry(ask_.sessionId); }
  ::kemor::util::testing::FakeFlags flags_;
  definition::AskParams ask_;
};

TEST_F(AgentToolTest, NoEnabledKindBuildsNoTool) {
  auto tool = NewTaskTool(base::Background(), std::make_shared<definition::AskParams>(ask_), "/w");
  ASSERT_FALSE(tool.has_value());
  EXPECT_EQ(tool.error().String(), "no enabled subagent found, task tool cannot be created");
}

TEST_F(AgentToolTest, BuiltinsSortedBeforeCustomKinds) {
  kemor::testing::ScopedEnv autorun("TAVISH_CLIENT_AGENT_SUBAGENT_CODE_REVIEW_AUTORUN", "true");
  RegisterCustomAgent(ask_.sessionId, CustomKind("reviewer", "Reviews diffs"));
  RegisterCustomAgent(ask_.sessionId, CustomKind("alpha", ""));
  auto schema = buildTaskToolParams(base::Background(), &ask_);
  EXPECT_EQ(EnumOf(schema), (std::vector<std::string>{"CodeReview", "alpha", "reviewer"}));
  EXPECT_EQ(schema->Required, (std::vector<std::string>{"description", "prompt", "subagent_type"}));
  EXPECT_FALSE(schema->Properties.contains("role"));

  const std::string desc = buildTaskToolDescription(base::Background(), &ask_, "[%s][%s] 100%%");
  const auto review = desc.find("- CodeReview: ");
  const auto alpha = desc.find("- alpha\n");
  const auto reviewer = desc.find("- reviewer: Reviews diffs\n");
  ASSERT_NE(review, std::string::npos) << desc;
  ASSERT_NE(alpha, std::string::npos) << desc;
  ASSERT_NE(reviewer, std::string::npos) << desc;
  EXPECT_LT(review, alpha);
  EXPECT_LT(alpha, reviewer);
  EXPECT_NE(desc.find("# Instructions for CodeReview\n"), std::string::npos);
  EXPECT_EQ(desc.find("# Instructions for reviewer"), std::string::npos);
  EXPECT_TRUE(desc.ends_with("] 100%")) << desc;

  auto tool = NewTaskTool(base::Background(), std::make_shared<definition::AskParams>(ask_), "/w");
  ASSERT_TRUE(tool.has_value()) << tool.error().String();
  auto info = (*tool)->Info(base::Background());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)->Name, "Agent");
  EXPECT_TRUE((*info)->ReadOnly);
  EXPECT_TRUE((*info)->Description.starts_with("Launch a new agent to handle complex, multi-step tasks autonomously."));
  EXPECT_EQ((*info)->Description.find("%s"), std::string::npos);
}

TEST_F(AgentToolTest, ExpertsSchemaAddsTeamFields) {
  ask_.mode = "experts";
  auto schema = buildExpertsTaskToolParams(base::Background(), &ask_);
  for (const char* key : {"role", "name", "task_ids", "resume"}) EXPECT_TRUE(schema->Properties.contains(key)) << key;
  EXPECT_EQ(schema->Properties.at("role").Enum.size(), 8u);
  EXPECT_EQ(schema->Properties.at("task_ids").Items->Type, "string");
  EXPECT_EQ(schema->Required, (std::vector<std::string>{"description", "prompt", "subagent_type"}));
  auto kinds = EnumOf(schema);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Search"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Coding"), 1);
}

TEST_F(AgentToolTest, ModelCallLimit) {
  struct Case {
    const char* flag;
    int64_t normal, experts;
  } cases[] = {{nullptr, 50, 100}, {"30", 30, 60}, {"0", 50, 50}, {"-5", 50, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "unset");
    if (c.flag) flags_.stored["client.agent.sub.max.llm.call.count"] = c.flag;
    EXPECT_EQ(SubAgentMaxLLMCallCount(false), c.normal);
    EXPECT_EQ(SubAgentMaxLLMCallCount(true), c.experts);
  }
}

// A TaskAgent whose leader ask is missing fails every run: enough to see the error mapping.
class HandlerWithoutLeader : public ::testing::Test {
 protected:
  taskToolHandler handler_{std::make_shared<TaskAgent>(TaskAgentConfig{})};
};

TEST_F(HandlerWithoutLeader, ParseInputTakesExtraValuesAndRefusesBadJson) {
  auto input = std::make_shared<kitdef::ToolInput>();
  input->Arguments = R"({"toolCallId":"model-id","description":"d","subagent_type":"REVIEWER","prompt":"p","task_ids":"7","resume":"s"})";
  bool called = false;
  input->Extra["tool_call_id"] = std::string("call-9");
  input->Extra["asyncDoneCallback"] = support::AsyncDoneCallback([&](const auto&, const std::string&) { called = true; });
  auto req = handler_.parseInput(base::Background(), input);
  ASSERT_TRUE(req.has_value()) << req.error().String();
  EXPECT_EQ((*req)->ToolCallId, "call-9");
  EXPECT_EQ((*req)->SubagentType, "REVIEWER");
  EXPECT_EQ((*req)->TaskIds, (std::vector<std::string>{"7"}));  // one value read leniently as a list
  EXPECT_EQ((*req)->Resume, "s");
  ASSERT_TRUE((*req)->AsyncDoneCallback);
  (*req)->AsyncDoneCallback({}, "");
  EXPECT_TRUE(called);

  input->Arguments = "{not json";
  auto bad = handler_.parseInput(base::Background(), input);
  ASSERT_FALSE(bad.has_value());
  auto [unified, ok] = core::errors::IsUnifiedError(bad.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(unified->Code, 40400);
  EXPECT_TRUE(unified->Message.starts_with("parse arguments error: ")) << unified->Message;
}

TEST_F(HandlerWithoutLeader, RunFailureBecomesUnified40500) {
  auto reply = handler_.run(base::Background(), std::make_shared<AgentToolRequest>());
  ASSERT_TRUE(reply.Err.has_value());
  EXPECT_FALSE(reply.Response);
  auto [unified, ok] = core::errors::IsUnifiedError(reply.Err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(unified->Code, 40500);
  EXPECT_EQ(unified->Message, "AskParams is required but not provided");
}

TEST(AgentToolOutput, ForegroundAndLaunchTexts) {
  auto resp = std::make_shared<AgentToolResponse>();
  resp->Content = "content";
  auto out = taskToolHandler::convertOutput(base::Background(), std::any(resp));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)->Content, "content");
  resp->LLMContent = "summary";
  out = taskToolHandler::convertOutput(base::Background(), std::any(resp));
  EXPECT_EQ((*out)->Content, "summary");
  EXPECT_NE(std::any_cast<std::shared_ptr<AgentToolResponse>>(&(*out)->RawData), nullptr);

  resp->AgentId = "sub-1";
  resp->AgentName = "Alex";
  auto launch = taskToolHandler::convertExpertsOutput(base::Background(), std::any(resp));
  ASSERT_TRUE(launch.has_value());
  EXPECT_TRUE((*launch)->Content.starts_with("Async agent launched successfully.\nagentId: sub-1 (internal ID"));
  EXPECT_NE((*launch)->Content.find("agentName: Alex (you can send"), std::string::npos);
  EXPECT_EQ((*launch)->Content.find("agentRole:"), std::string::npos);
  EXPECT_EQ((*launch)->Content.find("summary"), std::string::npos);
  resp->AgentRole = "qa";
  launch = taskToolHandler::convertExpertsOutput(base::Background(), std::any(resp));
  EXPECT_NE((*launch)->Content.find("\nagentRole: qa\n"), std::string::npos);

  auto wrong = taskToolHandler::convertOutput(base::Background(), std::any(std::string("x")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().String().starts_with("expected *AgentToolResponse, got ")) << wrong.error().String();
}

TEST(AgentToolTemplates, EachHasTwoPlaceholders) {
  for (const char* t : {kTaskToolDescriptionTemplate, kExpertsTaskToolDescriptionTemplate}) {
    std::string s = t;
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == '%' && s[i + 1] == '%') {
        ++i;
      } else if (s[i] == '%') {
        EXPECT_EQ(s[i + 1], 's');
        ++n;
      }
    }
    EXPECT_EQ(n, 2u);
  }
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
