// The experts methods through the method registry: the extra turn runs through the chat service under a
// session of its own; the checks that come before it and the inbox withdrawal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent_fixture.h"
#include "chat/agents/support/chat_context.h"
#include "chat/chains/chat_service.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace chains = ::kemor::chat::chains;
namespace fs = std::filesystem;

// Keeps the asks it is given; fails when told to.
class RecordingChatService : public chains::ChatService {
 public:
  std::pair<definition::AskResult, base::Status> Ask(std::shared_ptr<::kemor::chat::agents::support::ChatContext>,
                                                     const definition::AskParams& ask) override {
    asks.push_back(ask);
    definition::AskResult r;
    r.requestId = ask.requestId;
    if (fail) return {r, base::Fail("pipeline broke")};
    return {r, base::Ok()};
  }
  std::pair<definition::AskResult, base::Status> Quest(std::shared_ptr<::kemor::chat::agents::support::QuestContext>,
                                                       std::shared_ptr<definition::AskParams>) override {
    return {{}, base::Fail("no quests here")};
  }
  bool StopPolling(const definition::ChatStopParam&) override { return false; }
  std::vector<definition::AskParams> asks;
  bool fail = false;
};

class ExpertsMethods : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    service_ = std::make_shared<RecordingChatService>();
    chains::SetChatService(service_);
  }
  void TearDown() override {
    chains::SetChatService(nullptr);
    ::setenv("HOME", oldHome_.c_str(), 1);
    AgentMethods::TearDown();
  }
  fs::path Team(const std::string& sid) { return dir_ / "home" / ".kemor" / "cache" / "experts" / sid; }
  void MakeTeam(const std::string& sid, const std::string& leaderRole = "leader") {
    fs::create_directories(Team(sid));
    std::ofstream(Team(sid) / "metadata.json")
        << Json{{"name", "team"}, {"sessionId", sid},
                {"members", Json::array({Json{{"teamId", "lead"}, {"name", "Leader"}, {"role", leaderRole}}})}}
               .dump();
  }
  static Json Prompt(const std::string& sid, Json meta) {
    return Json{{"sessionId", sid}, {"_meta", std::move(meta)},
                {"prompt", Json::array({Json{{"type", "text"}, {"text", "please also check the tests"}}})}};
  }

  std::string oldHome_;
  std::shared_ptr<RecordingChatService> service_;
};

TEST_F(ExpertsMethods, AddRunsTheTurnUnderANewSession) {
  MakeTeam("team-1");
  auto r = Result("experts/addUserMessage",
                  Prompt("team-1", {{"ai-coding/request-id", "req-9"}, {"ai-coding/mode", "agent"}}));
  EXPECT_EQ(r, (Json{{"requestId", ""}, {"success", true}, {"errorCode", ""}, {"errorMessage", ""}, {"data", nullptr}}));
  ASSERT_EQ(service_->asks.size(), 1u);
  const definition::AskParams ask = service_->asks[0];
  EXPECT_EQ(ask.sessionType, "experts_add_user_message");
  EXPECT_EQ(ask.addUserMessageSessionId, "team-1");
  EXPECT_NE(ask.sessionId, "team-1");
  EXPECT_EQ(ask.sessionId.size(), 36u);
  EXPECT_EQ(ask.requestId, "req-9");
  EXPECT_EQ(ask.questionText, "please also check the tests");

  (void)Result("experts/addUserMessage", Prompt("team-1", {{"ai-coding/request-id", "req-10"}}));
  ASSERT_EQ(service_->asks.size(), 2u);
  EXPECT_NE(service_->asks[1].sessionId, ask.sessionId);  // each turn gets its own session

  service_->fail = true;
  auto failed = Result("experts/addUserMessage", Prompt("team-1", {{"ai-coding/request-id", "req-11"}}));
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["errorCode"], "InternalError");
  EXPECT_EQ(failed["errorMessage"], "pipeline broke");
}

TEST_F(ExpertsMethods, AddChecksComeBeforeTheTurn) {
  MakeTeam("team-1");
  MakeTeam("leaderless", "expert");
  struct Case {
    const char* name;
    Json params;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"no session", Prompt("", {{"ai-coding/request-id", "r"}}), "InvalidParams", "sessionId is required"},
      {"no team folder", Prompt("ghost", {{"ai-coding/request-id", "r"}}), "TeamNotFound", "team session ghost not found"},
      {"no leader", Prompt("leaderless", {{"ai-coding/request-id", "r"}}), "InternalError",
       "leader not found in team metadata"},
      {"parent folder", Prompt("..", {{"ai-coding/request-id", "r"}}), "InvalidParams",
       "sessionId must not contain a path separator or \"..\""},
      {"path separator", Prompt("team-1/../../x", {{"ai-coding/request-id", "r"}}), "InvalidParams",
       "sessionId must not contain a path separator or \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Result("experts/addUserMessage", c.params);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], c.code);
    EXPECT_EQ(r["errorMessage"], c.message);
  }
  auto noRequest = Call("experts/addUserMessage", Prompt("team-1", Json::object()));
  ASSERT_TRUE(noRequest.err.has_value());
  EXPECT_EQ(noRequest.err->Code, -32602);
  EXPECT_EQ(noRequest.err->Message, "requestId is empty");
  EXPECT_TRUE(service_->asks.empty());
}

TEST_F(ExpertsMethods, DeleteWithdrawsFromTheLeadersInbox) {
  MakeTeam("team-1");
  MakeTeam("leaderless", "expert");
  MakeTeam("no-inbox");
  fs::create_directories(Team("team-1") / "inboxes");
  auto msg = [](const std::string& id, const std::string& text) {
    return Json{{"messageId", id}, {"from", "user"}, {"text", text}, {"timestamp", "2026-12-17T10:00:00Z"}, {"read", false}};
  };
  std::ofstream(Team("team-1") / "inboxes" / "lead.json")
      << Json::array({msg("a", "1"), msg("b", "2"), msg("a", "3")}).dump();
  struct Case {
    const char* name;
    Json params;
    std::string code, message;  // empty code: success
  };
  const std::vector<Case> cases = {
      {"first match removed", {{"sessionId", "team-1"}, {"messageId", "a"}}, "", ""},
      {"unknown id", {{"sessionId", "team-1"}, {"messageId", "zzz"}}, "MessageNotFound",
       "message with the given messageId not found"},
      {"no message id", {{"sessionId", "team-1"}, {"messageId", ""}}, "InvalidParams", "messageId is required"},
      {"no session id", {{"sessionId", ""}, {"messageId", "a"}}, "InvalidParams", "sessionId is required"},
      {"escaping session id", {{"sessionId", "../../etc"}, {"messageId", "a"}}, "InvalidParams",
       "sessionId must not contain a path separator or \"..\""},
      {"no team", {{"sessionId", "ghost"}, {"messageId", "a"}}, "TeamNotFound", "team session ghost not found"},
      {"no leader", {{"sessionId", "leaderless"}, {"messageId", "a"}}, "InternalError",
       "leader not found in team metadata"},
      {"leader without an inbox", {{"sessionId", "no-inbox"}, {"messageId", "a"}}, "MessageNotFound",
       "message with the given messageId not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Result("experts/deleteUserMessage", c.params);
    EXPECT_EQ(r["success"], c.code.empty());
    EXPECT_EQ(r["errorCode"], c.code);
    EXPECT_EQ(r["errorMessage"], c.message);
  }
  std::ifstream in(Team("team-1") / "inboxes" / "lead.json");
  auto left = Json::parse(in);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "2");
  EXPECT_EQ(left[1]["text"], "3");
  EXPECT_FALSE(fs::exists(dir_ / "home" / ".kemor" / "etc"));
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
