// The team folder's description and the leader's inbox as the experts methods use them.
#include "chat/experts/team_storage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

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


TEST(TeamStorageTest, CreateTeamIsReadBackAndNamesTheLeader) {
  kemor::testing::TempDir home("khome");
  kemor::testing::ScopedEnv env("HOME", home.Path().string());
  auto storage = NewTeamStorage("sess-1");
  EXPECT_EQ(storage.SessionPath(), (home.Path() / ".kemor" / "cache" / "experts" / "sess-1").string());
  EXPECT_FALSE(storage.Exists());
  types::TeamMetadata meta{"Experts Team", "Multi-agent experts session", "v1", "sess-1",
                           {{"leader", "Leader", "", "", "leader"}}};
  ASSERT_TRUE(storage.CreateTeam(meta));
  EXPECT_TRUE(storage.Exists());
  EXPECT_TRUE(fs::exists(fs::path(storage.SessionPath()) / "metadata.json.lock"));
  auto back = storage.GetTeamMetadata();
  ASSERT_TRUE(back) << back.error().String();
  EXPECT_EQ(nlohmann::ordered_json(*back), nlohmann::ordered_json(meta));
  // A later turn writes the record again over the first.
  meta.Members.push_back({"e1", "Expert", "m", "d", "expert"});
  ASSERT_TRUE(storage.CreateTeam(meta));
  back = storage.GetTeamMetadata();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Members.size(), 2u);
  auto leader = GetLeaderTeamId(storage);
  ASSERT_TRUE(leader);
  EXPECT_EQ(*leader, "leader");
}

TEST(TeamStorageTest, AgentOutputIsReplacedOrAppended) {
  kemor::testing::TempDir dir("kout");
  TeamStorage storage((dir.Path() / "team").string());
  ASSERT_TRUE(storage.AppendAgentOutput("a1", "one\n"));  // made by the append
  ASSERT_TRUE(storage.AppendAgentOutput("a1", "two\n"));
  auto read = [](const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string path = storage.AgentOutputPath("a1");
  EXPECT_EQ(path, (dir.Path() / "team" / "agents" / "a1.output").string());
  EXPECT_EQ(read(path), "one\ntwo\n");
  ASSERT_TRUE(storage.WriteAgentOutput("a1", "fresh"));
  EXPECT_EQ(read(path), "fresh");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A symbolic link in place of the file is not followed.
  fs::create_symlink(dir.Path() / "elsewhere", storage.AgentOutputPath("link"));
  EXPECT_FALSE(storage.WriteAgentOutput("link", "x"));
  EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere"));
}

TEST(TeamStorageTest, ConcurrentWritersLoseNothing) {
  kemor::testing::TempDir dir("kconc");
  TeamStorage storage((dir.Path() / "team").string());
  constexpr int kThreads = 8, kLines = 50;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(storage.AppendAgentOutput("a1", fmt::format("{}-{}\n", t, i)));
        types::TeamMetadata meta{"t", "", "v1", "s", {{fmt::format("m{}", t), "", "", "", "leader"}}};
        EXPECT_TRUE(storage.CreateTeam(meta));
        auto back = storage.GetTeamMetadata();
        EXPECT_TRUE(back) << back.error().String();
      }
    });
  }
  for (auto& t : ts) t.join();
  std::ifstream in(storage.AgentOutputPath("a1"));
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(TeamStorageTest, IdsThatLeaveTheTeamFolderAreRefused) {
  kemor::testing::TempDir home("khome2");
  kemor::testing::ScopedEnv env("HOME", home.Path().string());
  const types::TeamMetadata meta{"t", "", "v1", "", {}};
  for (const std::string sid : {"../escape", "a/b", "..", "a\\b", ""}) {
    SCOPED_TRACE(sid);
    auto storage = NewTeamStorage(sid);
    auto s = storage.CreateTeam(meta);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().String().starts_with("invalid team session id")) << s.error().String();
    EXPECT_FALSE(storage.WriteAgentOutput("a1", "x"));
    EXPECT_FALSE(storage.AppendAgentOutput("a1", "x"));
    EXPECT_FALSE(storage.GetTeamMetadata());
    EXPECT_FALSE(storage.Exists());
  }
  auto good = NewTeamStorage("s1");
  for (const std::string aid : {"../a", "x/y", "..", "", "a\\b"}) {
    SCOPED_TRACE(aid);
    auto w = good.WriteAgentOutput(aid, "x");
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().String().starts_with("invalid agent id")) << w.error().String();
    EXPECT_FALSE(good.AppendAgentOutput(aid, "x"));
  }
  messaging::InboxStore store(good.SessionPath());
  EXPECT_FALSE(store.Append("../leader", Msg("m", "t")));
  EXPECT_FALSE(store.ConsumeUnread("a/b"));
  EXPECT_FALSE(store.HasUnread(".."));
  EXPECT_FALSE(store.DeleteMessage("", "m"));
  // Nothing was made outside the team folders.
  std::vector<std::string> made;
  for (auto& e : fs::recursive_directory_iterator(home.Path())) made.push_back(fs::relative(e.path(), home.Path()).string());
  for (const auto& m : made) EXPECT_TRUE(m.starts_with(".kemor")) << m;
  EXPECT_FALSE(fs::exists(home.Path() / ".kemor" / "cache" / "escape"));
}

}  // namespace
}  // namespace kemor::chat::experts
