// The sub-agent processor (first state, status events, tool calls into the output file) and the
// sub-agent's session and record in the chat store.
#include "chat/agents/subagent/task/processor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/compact_fixture.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/subagent/task/output_writer.h"
#include "chat/agents/subagent/task/session.h"
#include "chat/util/model_config.h"
#include "definition/chat_ask_records.h"
#include "storage/database/chat_orm.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {

namespace pc = ::kemor::chat::agents::prebuild::common;
namespace ag = ::kemor::agent_graph::definition;
namespace mem = ::kemor::agent_graph::memory;
using nlohmann::json;

std::string ProcessorFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<pc::SimpleAgentState> InitState(TaskAgentProcessor& p, const TaskAgentInputs& inputs) {
  auto s = p.ConvertInitInput(base::Background(), std::any(inputs));
  EXPECT_TRUE(s);
  return s ? std::dynamic_pointer_cast<pc::SimpleAgentState>(*s) : nullptr;
}

TEST(TaskAgentProcessorInit, WithoutAnAskDefaultsApply) {
  TaskAgentProcessor p;
  auto s = InitState(p, {{"input_key_user_query", std::string("q")}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->RuntimeMeta, nullptr);
  auto memory = std::dynamic_pointer_cast<mem::TokenLimitedMemory>(s->ShortTermMemory);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->MaxAllowedSize, 120000);
  EXPECT_EQ(memory->Model, "dravo3");
  EXPECT_TRUE(memory->Messages().empty());
  ASSERT_TRUE(s->Inputs->Load(std::string("input_key_user_query")));
}

TEST(TaskAgentProcessorInit, AskIdsParentIdsAndTheModelLimit) {
  ::kemor::chat::util::ModelConfig model;
  model.key = "m-zero";
  model.display_name = "Model Zero";
  model.max_input_tokens = 0;
  ::kemor::chat::util::SetModelListCache({model});
  auto ask = std::make_shared<definition::AskParams>();
  ask->sessionId = "sub-s";
  ask->requestId = "sub-r";
  ask->extra["modelConfig"] = definition::Json{{"key", "m-zero"}};
  TaskAgentProcessor p;
  auto s = InitState(p, {{"key_chat_ask_params", ask},
                         {"key_parent_session_id", std::string("lead-s")},
                         {"key_parent_request_id", std::string("lead-r")},
                         {"key_parent_tool_call_id", 42}});  // not a text: left out
  ::kemor::chat::util::SetModelListCache({});
  ASSERT_TRUE(s && s->RuntimeMeta);
  EXPECT_EQ(s->RuntimeMeta->SessionId, "sub-s");
  EXPECT_EQ(s->RuntimeMeta->RequestId, "sub-r");
  EXPECT_EQ(s->RuntimeMeta->ParentSessionId, "lead-s");
  EXPECT_EQ(s->RuntimeMeta->ParentRequestId, "lead-r");
  EXPECT_EQ(s->RuntimeMeta->ParentToolCallId, "");
  auto memory = std::dynamic_pointer_cast<mem::TokenLimitedMemory>(s->ShortTermMemory);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->MaxAllowedSize, 180000);
  EXPECT_EQ(memory->Model, "Model Zero");
  EXPECT_EQ(s->GetAskParams(), ask);
}

graph::Event StatusEvent(const graph::Status& status, std::optional<base::Error> err = std::nullopt) {
  graph::Event e;
  e.Type = graph::EventTypeStatusChanged;
  graph::StatusChangedPayload p;
  p.Status = status;
  p.InnerErr = std::move(err);
  e.PayLoad = p;
  return e;
}

TEST(TaskAgentProcessorEvents, LastStatusAndLatestError) {
  TaskAgentProcessor p;
  EXPECT_EQ(p.GetFinalStatus(), "");
  p.HandleGraphEvent(base::Background(), StatusEvent(graph::StatusError, base::Error("model failed")));
  p.HandleGraphEvent(base::Background(), StatusEvent(graph::StatusDone));
  EXPECT_EQ(p.GetFinalStatus(), graph::StatusDone);
  ASSERT_TRUE(p.GetInnerErr());
  EXPECT_EQ(p.GetInnerErr()->String(), "model failed");
  EXPECT_FALSE(p.IsCanceled());
  graph::Event step;
  step.Type = graph::EventTypeStepResult;
  p.HandleGraphEvent(base::Background(), step);
  EXPECT_EQ(p.GetFinalStatus(), graph::StatusDone);
  p.HandleGraphEvent(base::Background(), StatusEvent(graph::StatusUserCanceled));
  EXPECT_TRUE(p.IsCanceled());
}

std::shared_ptr<pc::SimpleAgentState> StateEndingWith(ag::Message last) {
  auto s = std::make_shared<pc::SimpleAgentState>();
  s->ShortTermMemory = mem::NewTokenLimitedMemory(1000, "m");
  s->ShortTermMemory->AddMessage(std::make_shared<ag::Message>(std::move(last)));
  return s;
}

ag::Message AssistantCalling(std::vector<std::pair<std::string, std::string>> calls) {
  ag::Message m;
  m.Role = ag::kRoleAssistant;
  for (auto& [name, args] : calls) {
    ag::ToolCall c;
    c.Function.Name = name;
    c.Function.Arguments = args;
    m.ToolCalls.push_back(c);
  }
  return m;
}

TEST(TaskAgentProcessorNodes, ModelTurnToolCallsGoToTheOutputFile) {
  kemor::testing::TempDir dir("kprocout");
  auto writer = std::make_shared<AgentOutputWriter>(::kemor::chat::experts::TeamStorage(dir.Path().string()), "sub");
  writer->InitRunningOutput();
  TaskAgentProcessorBuilder builder;
  EXPECT_EQ(builder.Build(), builder.GetProcessor());
  auto& p = *builder.GetProcessor();
  const graph::NodeMeta llm{{"name", "LLMNode"}}, tool{{"name", "ToolNode"}};
  // Without a writer nothing is written.
  p.HandleNodeEnd(base::Background(), StateEndingWith(AssistantCalling({{"list_dir", "{}"}})), llm);
  builder.SetOutputWriter(writer);
  const std::string empty = "--- STATUS ---\nin_progress tools_used=0\n\n--- ACTIONS ---\n";
  EXPECT_EQ(ProcessorFileText(writer->GetOutputPath()), empty);
  p.HandleNodeEnd(base::Background(), StateEndingWith(AssistantCalling({})), llm);
  p.HandleNodeEnd(base::Background(), StateEndingWith(AssistantCalling({{"list_dir", "{}"}})), tool);
  EXPECT_EQ(ProcessorFileText(writer->GetOutputPath()), empty);

  // Arguments over 500 bytes are cut: a cut object no longer parses, todo_write shows the cut text.
  const std::string longPath = R"({"file_path":")" + std::string(600, 'f') + R"("})";
  const std::string longTodos = R"({"todos":")" + std::string(497, 't') + "\xc3\xa9" + R"("})";
  p.HandleNodeEnd(base::Background(),
                  StateEndingWith(AssistantCalling({{"read_file", R"({"file_path":"a.go"})"},
                                                    {"read_file", longPath},
                                                    {"todo_write", longTodos}})),
                  llm);
  const std::string cutTodos = R"({"todos":")" + std::string(490, 't') + "...";
  EXPECT_EQ(ProcessorFileText(writer->GetOutputPath()),
            "--- STATUS ---\nin_progress tools_used=3\n\n--- ACTIONS ---\n[Tool: ReadFile] a.go\n[Tool: ReadFile] \n"
            "[Tool: TodoWrite] " + cutTodos + "\n");
}

TEST(TaskAgentProcessorNodes, ArgumentCutEndsOnACharacter) {
  EXPECT_EQ(CutToolArgsForOutput(std::string(500, 'a')), std::string(500, 'a'));
  EXPECT_EQ(CutToolArgsForOutput(std::string(501, 'a')), std::string(500, 'a') + "...");
  EXPECT_EQ(CutToolArgsForOutput(std::string(499, 'a') + "\xe2\x82\xac"), std::string(499, 'a') + "...");
}

class SubAgentSessions : public coder::testing::ChatDbFixture {
 protected:
  static definition::AskParams SubAsk(const std::string& sessionId, const std::string& requestId) {
    definition::AskParams ask;
    ask.sessionId = sessionId;
    ask.requestId = requestId;
    ask.chatTask = "FREE_INPUT";
    ask.chatContext = definition::Json{{"text", "review the parser"}};
    ask.sessionType = "agent_sub_custom";
    ask.mode = "agent_sub";
    ask.extra["key_sub_agent_role"] = "reviewer";
    return ask;
  }
};

TEST_F(SubAgentSessions, SessionExtraNamesOnlyWhatIsGiven) {
  struct Case {
    std::string name, role, type, want;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"", "qa", "", R"({"subAgentRole":"qa"})"},
      {"Rex", "qa", "Coding", R"({"subAgentName":"Rex","subAgentRole":"qa","subAgentType":"Coding"})"},
  };
  for (const auto& c : cases) {
    auto s = newChatSessionForSubAgent({}, SubAsk("s", "r"), "lead", "call", c.name, c.role, c.type);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->extra, c.want);
  }
}

TEST_F(SubAgentSessions, SessionAndRecordLinkedToTheLeader) {
  definition::WorkspaceInfo ws;
  ws.WorkspaceFolders.push_back({"file:///proj", "proj"});
  auto ctx = definition::WithWorkspace(base::Background(), ws);
  ASSERT_TRUE(CreateSessionAndRecordForSubAgent(ctx, SubAsk("sub-1", "sub-r1"), "lead-1", "call-1", "Rex", "", "Coding",
                                                {"3", "4"}));
  auto s = storage::database::ChatSessionTemplate()->GetChatSession("sub-1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessionTitle, "review the parser");
  EXPECT_EQ(s->projectUri, "file:///proj");
  EXPECT_EQ(s->projectName, "proj");
  EXPECT_EQ(s->sessionType, "agent_sub_custom");
  EXPECT_EQ(s->mode, "agent_sub");
  EXPECT_EQ(s->version, "3");
  EXPECT_EQ(s->parentSessionId, "lead-1");
  EXPECT_EQ(s->parentToolCallId, "call-1");
  EXPECT_EQ(s->userId, "u1");

  auto r = storage::database::ChatRecordTemplate()->GetChat(definition::ChatRecord{.requestId = "sub-r1", .sessionId = "sub-1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->intentionType, "common_agent");
  EXPECT_EQ(r->parentSessionId, "lead-1");
  EXPECT_EQ(r->parentToolCallId, "call-1");
  EXPECT_EQ(json::parse(r->chatContext), json({{"text", "review the parser"}}));
  auto extra = json::parse(r->extra);
  EXPECT_EQ(extra["key_sub_agent_role"], "reviewer");
  EXPECT_EQ(extra["taskIds"], json({"3", "4"}));

  // A resume adds a record and leaves the session alone.
  auto resumed = SubAsk("sub-1", "sub-r2");
  resumed.chatContext = definition::Json{{"text", "again"}};
  ASSERT_TRUE(CreateRecordForResumedAgent(base::Background(), resumed, "lead-1", "call-2", {}));
  auto again = storage::database::ChatSessionTemplate()->GetChatSession("sub-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sessionTitle, "review the parser");
  EXPECT_EQ(again->parentToolCallId, "call-1");
  auto r2 = storage::database::ChatRecordTemplate()->GetChat(definition::ChatRecord{.requestId = "sub-r2", .sessionId = "sub-1"});
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->parentToolCallId, "call-2");
  EXPECT_FALSE(json::parse(r2->extra).contains("taskIds"));
}

TEST_F(SubAgentSessions, NoUserStoresNothing) {
  auth::SetCachedUserInfo(nullptr);
  auto st = CreateSessionAndRecordForSubAgent(base::Background(), SubAsk("sub-x", "sub-rx"), "lead", "call", "", "", "",
                                              {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "user not login");
  auto s = storage::database::ChatSessionTemplate()->GetChatSession("sub-x");
  EXPECT_TRUE(!s || s->sessionId.empty());
}

TEST_F(SubAgentSessions, ResumedTranscriptComesFromTheStore) {
  coder::testing::Record("sub-h", "sub-hr", 1);
  ag::Message user, answer;
  user.Role = "user";
  user.Content = "find the bug";
  answer.Role = "assistant";
  answer.Content = "found it";
  coder::testing::Row("sub-h", "sub-hr", "h1", user, 1);
  coder::testing::Row("sub-h", "sub-hr", "h2", answer, 2);
  auto history = LoadHistoryMessages(base::Background(), "sub-h");
  ASSERT_TRUE(history) << history.error().String();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[1].Content, "found it");
  auto none = LoadHistoryMessages(base::Background(), "sub-empty");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
