// The experts methods through the real kemor program: the team folder under the user's home, the leader's
// inbox file read back after a withdrawal, and the checks before an extra turn runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "core/transport/peer.h"
#include "support/cached_login.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::agent {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;

class ExpertsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
    auto p = ::kemor::testing::StartEngine(
        work_, ::kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + user_.string()}});
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto peer = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    ASSERT_TRUE(peer.has_value());
    peer_.reset(*peer);
    json init{{"processId", 1},
              {"workspaceFolders", json::array({json{{"uri", "file:///work/project"}, {"name", "p"}}})},
              {"ideSeries", "vscode"},
              {"idePlatform", "VS Code"},
              {"ideVersion", "1.90"},
              {"pluginVersion", "0.1"}};
    ASSERT_TRUE(Call("initialize", init).contains("result"));
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }

  // The reply to one request; what the engine sends in between is passed over.
  json Call(const std::string& method, json params) {
    const int id = ++next_id_;
    auto reply = peer_->Request(id, method, std::move(params), 10s);
    if (!reply) ADD_FAILURE() << "no reply to " << method;
    return reply ? *reply : json();
  }

  fs::path Team(const std::string& sid) { return user_ / ".kemor" / "cache" / "experts" / sid; }
  void MakeTeam(const std::string& sid, const json& inbox) {
    fs::create_directories(Team(sid) / "inboxes");
    std::ofstream(Team(sid) / "metadata.json")
        << json{{"name", "team"},
                {"sessionId", sid},
                {"members", json::array({json{{"teamId", "helper"}, {"role", "expert"}},
                                         json{{"teamId", "leader"}, {"role", "leader"}}})}}
               .dump();
    if (!inbox.is_null()) std::ofstream(Team(sid) / "inboxes" / "leader.json") << inbox.dump();
  }
  static json Message(const std::string& id, const std::string& text) {
    return json{{"messageId", id}, {"from", "user"}, {"text", text}, {"timestamp", "2026-12-17T10:00:00Z"}, {"read", false}};
  }
  static json Prompt(const std::string& sid, json meta) {
    return json{{"sessionId", sid},
                {"_meta", std::move(meta)},
                {"prompt", json::array({json{{"type", "text"}, {"text", "also update the changelog"}}})}};
  }

  ::kemor::testing::LoopbackEngineEnv remote_;
  ::kemor::testing::TempDir tmp_{"kexp"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path user_ = tmp_.Path() / "user";
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<Peer> peer_;
  int next_id_ = 0;
};

TEST_F(ExpertsE2E, DeleteWithdrawsTheFirstMatchFromTheLeadersInbox) {
  MakeTeam("team-a", json::array({Message("m1", "first"), Message("m2", "second"), Message("m1", "third")}));
  auto removed = Call("experts/deleteUserMessage", json{{"sessionId", "team-a"}, {"messageId", "m1"}});
  EXPECT_EQ(removed["result"], (json{{"requestId", ""}, {"success", true}, {"errorCode", ""}, {"errorMessage", ""},
                                     {"data", nullptr}}))
      << removed.dump();
  std::ifstream in(Team("team-a") / "inboxes" / "leader.json");
  auto left = json::parse(in);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "second");
  EXPECT_EQ(left[1]["text"], "third");

  struct Case {
    const char* name;
    json params;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"unknown id", {{"sessionId", "team-a"}, {"messageId", "zzz"}}, "MessageNotFound",
       "message with the given messageId not found"},
      {"no team", {{"sessionId", "ghost"}, {"messageId", "m1"}}, "TeamNotFound", "team session ghost not found"},
      {"escaping session", {{"sessionId", "../../w"}, {"messageId", "m1"}}, "InvalidParams",
       "sessionId must not contain a path separator or \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call("experts/deleteUserMessage", c.params);
    EXPECT_EQ(r["result"]["success"], false) << r.dump();
    EXPECT_EQ(r["result"]["errorCode"], c.code);
    EXPECT_EQ(r["result"]["errorMessage"], c.message);
  }
}

TEST_F(ExpertsE2E, AddNeedsATeamAndARequestId) {
  auto none = Call("experts/addUserMessage", Prompt("ghost", {{"ai-coding/request-id", "r1"}}));
  EXPECT_EQ(none["result"]["success"], false) << none.dump();
  EXPECT_EQ(none["result"]["errorCode"], "TeamNotFound");
  EXPECT_EQ(none["result"]["errorMessage"], "team session ghost not found");

  MakeTeam("team-b", nullptr);
  auto noRequest = Call("experts/addUserMessage", Prompt("team-b", json::object()));
  ASSERT_TRUE(noRequest.contains("error")) << noRequest.dump();
  EXPECT_EQ(noRequest["error"]["code"], -32602);
  EXPECT_EQ(noRequest["error"]["message"], "requestId is empty");

  auto escaping = Call("experts/addUserMessage", Prompt("../user", {{"ai-coding/request-id", "r3"}}));
  EXPECT_EQ(escaping["result"]["errorCode"], "InvalidParams") << escaping.dump();
}

}  // namespace
}  // namespace kemor::core::api::agent
