// The team folder's description and the leader's inbox as the experts methods use them.
#include "chat/experts/team_storage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "chat/experts/messaging/inbox.h"
#include "support/test_util.h"

namespace kemor::chat::experts {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(TeamStorageTest, LeaderIsTheFirstMemberWithTheRole) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;  // none: no file
    std::string want, wantErr;
  };
  const std::vector<Case> cases = {
      {"first leader wins",
       R"({"name":"t","members":[{"teamId":"e1","role":"expert"},{"teamId":"boss","role":"leader"},{"teamId":"b2","role":"leader"}]})",
       "boss", ""},
      {"no leader", R"({"name":"t","members":[{"teamId":"e1","role":"expert"}]})", "",
       "leader not found in team metadata"},
      {"no members", R"({"name":"t"})", "", "leader not found in team metadata"},
      {"no metadata file", std::nullopt, "", "failed to get team metadata: failed to read metadata"},
      {"not JSON", "{", "", "failed to get team metadata: failed to unmarshal metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kemor::testing::TempDir dir("kteam");
    if (c.metadata) WriteText(dir.Path() / "metadata.json", *c.metadata);
    TeamStorage storage(dir.Path().string());
    EXPECT_TRUE(storage.Exists());
    auto leader = GetLeaderTeamId(storage);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(leader) << leader.error().String();
      EXPECT_EQ(*leader, c.want);
    } else {
      ASSERT_FALSE(leader);
      EXPECT_TRUE(leader.error().String().starts_with(c.wantErr)) << leader.error().String();
    }
  }
  EXPECT_FALSE(TeamStorage("/nonexistent/kemor/team").Exists());
}

TEST(TeamStorageTest, SessionIdsMustNameOneFolder) {
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {{"sess-1", true}, {"a.b", true},     {"", false},     {"..", false},
                                   {"../x", false},  {"a/b", false},    {"a\\b", false}, {"x..y", false},
                                   {"/abs", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainTeamSessionId(c.id), c.ok) << c.id;
}

types::InboxMessage Msg(const std::string& id, const std::string& text) {
  types::InboxMessage m;
  m.MessageId = id;
  m.From = "user";
  m.Text = text;
  m.Timestamp = "2026-12-17T10:00:00Z";
  return m;
}

TEST(TeamStorageTest, DeleteRemovesOnlyTheFirstMatchAndKeepsOrder) {
  kemor::testing::TempDir dir("kdel");
  messaging::InboxStore store(dir.Path().string());
  for (auto m : {Msg("m1", "one"), Msg("m2", "two"), Msg("m1", "again"), Msg("m3", "three")}) {
    ASSERT_TRUE(store.Append("leader", m));
  }
  auto removed = store.DeleteMessage("leader", "m1");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  std::ifstream in(store.InboxPath("leader"));
  auto left = nlohmann::json::parse(in);
  std::vector<std::string> texts;
  for (auto& m : left) texts.push_back(m["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"two", "again", "three"}));

  auto unknown = store.DeleteMessage("leader", "nope");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto noInbox = store.DeleteMessage("someone", "m1");
  ASSERT_TRUE(noInbox);
  EXPECT_FALSE(*noInbox);
  EXPECT_FALSE(fs::exists(store.InboxPath("someone")));

  WriteText(store.InboxPath("broken"), "not json");
  auto broken = store.DeleteMessage("broken", "m1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().String().starts_with("failed to unmarshal inbox")) << broken.error().String();
}

}  // namespace
}  // namespace kemor::chat::experts
