// The coding agent's processor: the first state, the finish of a turn and what the client is told while
// the graph runs.
#include "chat/agents/coder/coder_processor.h"

#include <gtest/gtest.h>

#include "agent/types/model_config.h"
#include "chat/agents/coder/common/state.h"
#include "coder_fixture.h"
#include "compact_fixture.h"
#include "core/errors/errors.h"
#include "definition/extension_records.h"
#include "storage/database/chat_orm.h"

namespace kemor::chat::agents::coder {
namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace errs = ::kemor::core::errors;
namespace db = ::kemor::storage::database;
using testing::Ask;
using testing::FakeCoderChatContext;
using testing::Msg;
using testing::StateOf;
using testing::ToolMsg;

TEST(FinishTable, StatusCodeAndReason) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<base::Error> inner;
    FinishOutcome want;
  };
  const Case cases[] = {
      {"done", "done", std::nullopt, {"Success", 200, "success"}},
      {"done with an error", "done", base::Error("x"), {"Success", 200, "success"}},
      {"cancelled", "user_canceled", std::nullopt, {"UserCanceled", 200, "success"}},
      {"limit", "error", errs::AsError(errs::New(40429, "limit")), {"ToolCallOverLimit", 40429, "limit"}},
      {"timeout", "error", errs::AsError(errs::New(80408, "slow")), {"ModelResponseTimeout", 80408, "slow"}},
      {"unified", "error", errs::AsError(errs::New(10501, "bad")), {"Error", 10501, "bad"}},
      {"inner 200", "error", errs::AsError(errs::New(200, "odd")), {"Error", 500, "odd"}},
      {"queue", "error", errs::AsError(errs::New(10605, "{}")), {"Error", 10605, "{}"}},
      {"plain", "error", base::Error("boom"), {"Error", 500, "boom"}},
      {"no inner", "error", std::nullopt, {"Error", 500, "error"}},
      {"success text", "error", base::Error("success"), {"Error", 500, "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComputeFinish(c.status, c.inner), c.want);
  }
}

TEST(InputLimit, ModelLimitTruncationOrDefault) {
  EXPECT_EQ(InputLimitOf(std::nullopt, 96000), (std::pair<int64_t, std::string>{120000, "dravo3"}));
  agent::types::ModelConfig m;
  m.display_name = "Big";
  m.max_input_tokens = 64000;
  EXPECT_EQ(InputLimitOf(m, 96000), (std::pair<int64_t, std::string>{64000, "Big"}));
  m.max_input_tokens = 0;
  EXPECT_EQ(InputLimitOf(m, 96000).first, 96000);
  // Without a truncation setting the limit is a usable budget, never -1.
  EXPECT_EQ(InputLimitOf(m, -1).first, 180000);
  m.max_input_tokens = -5;
  EXPECT_EQ(InputLimitOf(m, -1).first, 180000);
}

TEST(Processor, InitialStateFromTheChainInputs) {
  CoderAgentProcessor p;
  auto ask = Ask("s", "r");
  definition::CustomContextProviderExtra image;
  image.Name = "image";
  std::map<std::string, std::any> inputs{{"key_chat_ask_params", ask},
                                         {"key_x", std::string("v")},
                                         {"key_context_provider_extra", std::vector{image}}};
  auto out = p.ConvertInitInput(base::Background(), inputs);
  ASSERT_TRUE(out) << out.error().String();
  auto s = std::dynamic_pointer_cast<common::CoderAgentState>(*out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->MaxInputTokens, 120000);
  auto memory = std::dynamic_pointer_cast<agent_graph::memory::TokenLimitedMemory>(s->ShortTermMemory);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->MaxAllowedSize, 120000);
  EXPECT_EQ(memory->Model, "dravo3");
  EXPECT_EQ(common::AskParamsOf(*s), ask);
  EXPECT_EQ(ask->AttachedInputs.at("key_x"), "v");
  ASSERT_TRUE(ask->AttachedInputs.at("key_context_provider_extra").is_array());
  EXPECT_EQ(ask->AttachedInputs.at("key_context_provider_extra")[0].value("name", ""), "image");
  EXPECT_FALSE(p.ConvertInitInput(base::Background(), std::string("not inputs")));

  definition::ToolConfirmRequest confirm;
  confirm.approval = true;
  ASSERT_TRUE(p.ConvertResumeInput(confirm, s));
  EXPECT_TRUE(s->Approval);
  ASSERT_TRUE(p.ConvertResumeInput(std::string("other"), s));
  EXPECT_TRUE(s->Approval);
}

class Finish : public testing::ChatDbFixture {
 protected:
  void SetUp() override {
    db::ChatRecord r;
    r.sessionId = "s1";
    r.requestId = "r1";
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  static definition::ChatRecord Stored() {
    definition::ChatRecord key;
    key.requestId = "r1";
    key.sessionId = "s1";
    auto r = db::ChatRecordTemplate()->GetChat(key);
    EXPECT_TRUE(r.has_value());
    return r ? *r : definition::ChatRecord{};
  }
  void Run(const std::string& status, std::optional<base::Error> inner) {
    graph::Event e;
    e.Type = graph::EventTypeStatusChanged;
    e.PayLoad = graph::StatusChangedPayload{status, "", state, inner};
    processor.HandleGraphEvent(cc->Ctx(), e);
  }
  std::shared_ptr<FakeCoderChatContext> cc = std::make_shared<FakeCoderChatContext>();
  std::shared_ptr<common::CoderAgentState> state = StateOf(Ask("s1", "r1"), {Msg("user", "q")});
  CoderAgentProcessor processor;
};

TEST_F(Finish, ErrorWithoutCauseIsStoredAndReported) {
  Run("error", std::nullopt);
  EXPECT_EQ(cc->handler->Calls(), (std::vector<std::string>{"finish 500 error"}));
  EXPECT_EQ(ag::Json::parse(Stored().errorResult), (ag::Json{{"finishCode", 500}, {"reason", "error"}}));
}

TEST_F(Finish, CancelledTurnStoresNothing) {
  Run("user_canceled", std::nullopt);
  EXPECT_EQ(cc->handler->Calls(), (std::vector<std::string>{"cancel"}));
  EXPECT_EQ(Stored().errorResult, "");
}

TEST_F(Finish, QueueTakeOverSendsNoFinish) {
  Run("error", errs::AsError(errs::New(10605, "{}")));
  EXPECT_TRUE(cc->handler->Calls().empty());
}

TEST_F(Finish, DoneTurnFinishesWithSuccess) {
  Run("done", std::nullopt);
  EXPECT_EQ(cc->handler->Calls(), (std::vector<std::string>{"finish 200 success"}));
  EXPECT_EQ(Stored().errorResult, "");
}

TEST_F(Finish, StopBeforeManualConfirmOffersTheResume) {
  state->ManualConfirmErrorCode = 40429;
  state->ToolCallCount = 50;
  graph::Event e;
  e.Type = graph::EventTypeStatusChanged;
  e.PayLoad = graph::StatusChangedPayload{graph::StatusInterruptBefore, "ManualConfirmNode", state, std::nullopt};
  processor.HandleGraphEvent(cc->Ctx(), e);
  EXPECT_EQ(cc->handler->Calls(), (std::vector<std::string>{"resume 40429"}));
  // Another pause point is not a confirmation stop.
  e.PayLoad = graph::StatusChangedPayload{graph::StatusInterruptBefore, "LLMNode", state, std::nullopt};
  processor.HandleGraphEvent(cc->Ctx(), e);
  EXPECT_EQ(cc->handler->Calls().size(), 1u);
}

TEST_F(Finish, ModelAnswerIsAppendedToTheStoredAnswer) {
  auto answer = Msg("assistant", "Hello");
  answer->Extra["client_answer"] = "Hello";
  state->ShortTermMemory->AddMessage(answer);
  processor.HandleNodeEnd(cc->Ctx(), state, {{"name", "LLMNode"}});
  EXPECT_EQ(Stored().answer, "Hello");
  auto empty = Msg("assistant", "llm_return_empty");
  empty->Extra["client_answer"] = "ignored";
  state->ShortTermMemory->AddMessage(empty);
  processor.HandleNodeEnd(cc->Ctx(), state, {{"name", "LLMNode"}});
  EXPECT_EQ(Stored().answer, "Hello");
}

TEST_F(Finish, ToolResultsLeaveTheToolMessagesAfterTheToolNode) {
  auto assistant = testing::AssistantCalling("", {"c1", "c2"});
  assistant->ToolCalls[1].Extra["need_user_confirm"] = true;
  state->ShortTermMemory->AddMessage(assistant);
  processor.HandleNodeStart(cc->Ctx(), state, {{"name", "ToolNode"}});
  EXPECT_EQ(cc->callbacks->Pushes(), (std::vector<std::string>{"RUNNING c1", "PENDING c2"}));

  auto withResult = ToolMsg("c1", "read_file", "text");
  withResult->Extra["toolCallResult"] = ag::Json{{"Status", "FINISHED"}};
  auto without = ToolMsg("c2", "read_file", "other");
  state->ShortTermMemory->AppendMessages({withResult, without});
  processor.HandleNodeEnd(cc->Ctx(), state, {{"name", "ToolNode"}});
  EXPECT_EQ(withResult->Extra.count("toolCallResult"), 0u);
  EXPECT_EQ(without->Extra.count("toolCallResult"), 0u);
}

}  // namespace
}  // namespace kemor::chat::agents::coder
