// Experts mode in the coding agent's loop: the leader's inbox taken in before a model turn, the check
// node's wait, and how a user's added message is shown to the client.
#include "chat/agents/coder/node/experts_loop.h"

#include <gtest/gtest.h>

#include "acp-sdk/api/types.h"
#include "chat/agents/coder/node/graph_nodes.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/experts/messaging/inbox.h"
#include "coder_fixture.h"
#include "compact_fixture.h"
#include "support/test_util.h"

namespace kemor::chat::agents::coder::node {
namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace api = ::kemor::acp_sdk::api;
namespace msg = ::kemor::chat::experts::messaging;
using ::kemor::chat::experts::types::InboxMessage;
using testing::Ask;
using testing::Msg;
using testing::StateOf;

InboxMessage Inbox(std::string from, std::string text, std::string summary) {
  InboxMessage m;
  m.MessageId = "m-" + text;
  m.From = std::move(from);
  m.Text = std::move(text);
  m.Summary = std::move(summary);
  m.Timestamp = "2026-12-17T10:00:00Z";
  m.Type = "notification";
  return m;
}

class LeaderInbox : public testing::ChatDbFixture {
 protected:
  base::Context Ctx() const { return base::WithValue(base::Background(), msg::CtxKeyExpertsInboxManager, manager); }
  kemor::testing::TempDir team{"kteam"};
  std::shared_ptr<msg::InboxManager> manager = msg::NewInboxManager(experts::TeamStorage(team.Path().string()));
};

TEST_F(LeaderInbox, ExpertMessagesAreTakenInOnce) {
  EXPECT_FALSE(checkExpertInbox(base::Background(), "s")) << "no inbox manager";
  EXPECT_FALSE(checkExpertInbox(Ctx(), "s"));
  ASSERT_TRUE(manager->inboxStore->Append(kLeaderInbox, Inbox("reviewer", "found two bugs", "review")));
  EXPECT_TRUE(checkExpertInbox(Ctx(), "s"));

  auto state = StateOf(Ask("s-lead", "r-lead", "experts"), {Msg("system", "sys"), Msg("user", "go")});
  consumeExpertInboxMessages(Ctx(), *state, "s-lead", "r-lead");
  const auto& messages = state->ShortTermMemory->Messages();
  ASSERT_EQ(messages.size(), 3u);
  const auto& added = *messages.back();
  EXPECT_EQ(added.Role, "user");
  ASSERT_EQ(added.MultiContent.size(), 2u);
  EXPECT_EQ(added.MultiContent[0].Text,
            "## Receive Message From reviewer\n- **Title**: review\n- **Timestamp**: 2026-12-17T10:00:00Z\n\nfound two bugs");
  EXPECT_NE(added.MultiContent[1].Text.find("use the SendMessage tool with recipient=\"reviewer\""), std::string::npos);
  EXPECT_FALSE(checkExpertInbox(Ctx(), "s"));
  consumeExpertInboxMessages(Ctx(), *state, "s-lead", "r-lead");
  EXPECT_EQ(state->ShortTermMemory->Messages().size(), 3u);
}

TEST_F(LeaderInbox, RunningMembersComeFromTheEngineTracker) {
  namespace sub = ::kemor::chat::agents::subagent::task;
  auto tracker = sub::GetAsyncAgentTracker();
  sub::AsyncAgentInfo rex;
  rex.ParentSessionId = "s-run";
  rex.SessionId = "sub-rex";
  rex.AgentName = "Rex";
  rex.AgentRole = "qa";
  rex.Status = sub::AsyncAgentStatusRunning;
  tracker->Register("r-run", rex);
  EXPECT_FALSE(areAllExpertAgentsFinished("s-run", "r-run"));
  EXPECT_TRUE(areAllExpertAgentsFinished("s-run", "r-other"));

  ASSERT_TRUE(manager->inboxStore->Append(kLeaderInbox, Inbox("tester", "half done", "status")));
  auto state = StateOf(Ask("s-run", "r-run", "experts"), {Msg("system", "sys"), Msg("user", "go")});
  consumeExpertInboxMessages(Ctx(), *state, "s-run", "r-run");
  const auto& added = *state->ShortTermMemory->Messages().back();
  ASSERT_EQ(added.MultiContent.size(), 3u);
  EXPECT_EQ(added.MultiContent[2].Text,
            "<system_reminder>\nThere are currently 1 agent(s) running in background:\n- Rex (role: qa)\n</system_reminder>");

  tracker->UpdateStatus("r-run", "sub-rex", sub::AsyncAgentStatusCompleted, "", base::Now());
  EXPECT_TRUE(areAllExpertAgentsFinished("s-run", "r-run"));
}

TEST_F(LeaderInbox, UsersAddedMessageComesFromTheStore) {
  testing::Record("s-lead", "r-add", 5);
  ag::Message stored;
  stored.Role = "user";
  stored.Content = "also handle the edge case";
  testing::Row("s-lead", "r-add", "u-add", stored, 5);
  ASSERT_TRUE(manager->inboxStore->Append(kLeaderInbox, Inbox("user", "r-add", "also handle the edge case")));
  ASSERT_TRUE(manager->inboxStore->Append(kLeaderInbox, Inbox("user", "r-missing", "lost")));
  auto state = StateOf(Ask("s-lead", "r-lead", "experts"), {Msg("system", "sys")});
  consumeExpertInboxMessages(Ctx(), *state, "s-lead", "r-lead");
  const auto& messages = state->ShortTermMemory->Messages();
  ASSERT_EQ(messages.size(), 2u) << "a message whose request has no stored user message is skipped";
  EXPECT_EQ(messages[1]->Content,
            "also handle the edge case\n<system_reminder>\nA supplementary message has been received from the user. "
            "Evaluate if you should continue with the previous task or respond to the new message.\n</system_reminder>");
  EXPECT_EQ(messages[1]->Extra.at("sessionUpdateMeta"), (ag::Json{{"readonly", true}}));
}

TEST(ExpertMessageUpdates, ShownByPromptChunksOrTheInboxSummary) {
  ag::Message user;
  user.Extra["sessionUpdateMeta"] = ag::Json{{"readonly", true}};
  const auto inbox = Inbox("user", "req-77", "please also add tests");
  auto plain = buildExpertMessageUpdates(base::Background(), "s", "lead-req", inbox, user);
  ASSERT_EQ(plain.size(), 1u);
  auto chunk = plain[0].Update.As<api::UserMessageChunk>();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->SessionUpdate, "user_message_chunk");
  ASSERT_TRUE(chunk->Content.GetTextContent());
  EXPECT_EQ(chunk->Content.GetTextContent()->Text, "please also add tests") << "the summary, not the request id";
  EXPECT_EQ(api::GetString(plain[0].Meta, "ai-coding/request-id"), "lead-req");
  EXPECT_TRUE(api::GetBool(plain[0].Meta, "readonly"));

  user.Extra["promptChunks"] = ag::Json::array({{{"type", "text"}, {"text", "one"}}, {{"type", "text"}, {"text", "two"}}});
  auto chunks = buildExpertMessageUpdates(base::Background(), "s", "lead-req", inbox, user);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].Update.As<api::UserMessageChunk>()->Content.GetTextContent()->Text, "two");

  user.Extra["promptChunks"] = "not a list";
  EXPECT_TRUE(buildExpertMessageUpdates(base::Background(), "s", "lead-req", inbox, user).empty());
}

TEST_F(LeaderInbox, CheckNodeKeepsTheLeaderGoingWhileMessagesWait) {
  auto final = Msg("assistant", "All done.");
  auto state = StateOf(Ask("s-lead", "r-lead", "experts"), {Msg("user", "go"), final});
  ASSERT_TRUE(checkNode(Ctx(), state));
  EXPECT_TRUE(state->HasPlanFinish);
  ASSERT_TRUE(manager->inboxStore->Append(kLeaderInbox, Inbox("tester", "tests pass", "status")));
  ASSERT_TRUE(checkNode(Ctx(), state));
  EXPECT_FALSE(state->HasPlanFinish);
  common::AskParamsOf(*state)->mode = "agent";  // outside experts mode the inbox is not read
  ASSERT_TRUE(checkNode(Ctx(), state));
  EXPECT_TRUE(state->HasPlanFinish);
}

}  // namespace
}  // namespace kemor::chat::agents::coder::node
