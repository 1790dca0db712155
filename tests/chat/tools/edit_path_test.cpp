#include "chat/tools/edit_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "chat/chains/common/context_keys.h"
#include "core/telemetry/reporter_fixture.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "support/test_util.h"

namespace kemor::chat::tools {
namespace {

namespace fs = std::filesystem;

base::Context WithFolders(const std::vector<std::string>& folders) {
  definition::WorkspaceInfo ws;
  for (const auto& f : folders) ws.WorkspaceFolders.push_back({f, ""});
  return base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
}

TEST(FixPath, RepairsAgainstTheFolders) {
  kemor::testing::TempDir tmp("epfix");
  const std::string a = tmp.Path() / "a", b = tmp.Path() / "b";
  tmp.Write("a/src/app.go", "package a\n");
  tmp.Write("b/only_b.go", "package b\n");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> folders;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"template braces", "{{src/app.go}}", {a}, a + "/src/app.go"},
      {"placeholder prefix", "/Users/xxx/workspace/xxx/app.go", {a}, a + "/app.go"},
      {"missing leading slash", "Users/me/proj/a.go", {"/Users/me/proj"}, "/Users/me/proj/a.go"},
      {"drive letter case", "c:/work/proj/a.go", {"C:/work/proj"}, "C:/work/proj/a.go"},
      {"a name found in the second folder", "only_b.go", {a, b}, b + "/only_b.go"},
      {"a name found nowhere goes to the first", "nowhere.go", {a, b}, a + "/nowhere.go"},
      {"name attribute", " x name=\"" + a + "/src/app.go\"", {a}, a + "/src/app.go"},
      {"no folders: trimmed only", "  {{x.go}} ", {}, "x.go"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixPath(c.path, c.folders), c.want) << c.name;
}

class CheckPathTest : public core::telemetry::ReporterTest {};

TEST_F(CheckPathTest, ChecksFoldersWhitelistBlacklistAndCreation) {
  kemor::testing::TempDir tmp("epcheck");
  const std::string proj = tmp.Path() / "proj";
  tmp.Write("proj/src/app.go", "package a\n");
  tmp.Write("proj/file.txt", "x");
  tmp.Write("other/.kemor/skills/s.md", "s");
  struct Case {
    const char* name;
    std::string path;
    std::string wantPath;
    std::string wantError;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"resolves into the folder", "{{src/app.go}}", proj + "/src/app.go", ""},
      {"a sibling folder sharing the prefix", proj + "-other/x", proj + "-other/x", "can not edit the file outside the projects"},
      {"a whitelist folder climbed out of", proj + "/.kemor/skills/../../../etc/x", tmp.Path().string() + "/etc/x",
       "can not edit the file outside the projects"},
      {"a skills folder of another project", tmp.Path().string() + "/other/.kemor/skills/s.md",
       tmp.Path().string() + "/other/.kemor/skills/s.md", ""},
      {"a look-alike of the skills folder", tmp.Path().string() + "/other/.kemor/skillsx/s.md",
       tmp.Path().string() + "/other/.kemor/skillsx/s.md", "can not edit the file outside the projects"},
      {"/etc is outside", "/etc/x", "/etc/x", "can not edit the file outside the projects"},
      {"a folder that cannot be made", proj + "/file.txt/sub/x", proj + "/file.txt/sub/x",
       "can not create path:" + proj + "/file.txt/sub/x, please retry with accurate file path"},
  };
  for (const auto& c : cases) {
    auto [path, st] = CheckPath(c.path, WithFolders({proj}), "req-p", "s");
    if (c.wantError.empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().String();
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().String(), c.wantError) << c.name;
    }
    EXPECT_EQ(fs::path(path).lexically_normal(), fs::path(c.wantPath).lexically_normal()) << c.name;
  }
  // Only the repaired and the refused-for-creation paths are reported.
  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event_type"], "chat-ai-developer-fixpath");
  EXPECT_EQ(events[0]["event_data"]["original_path"], "{{src/app.go}}");
  EXPECT_EQ(events[0]["event_data"]["canNewFile"], "true");
  EXPECT_EQ(events[1]["event_data"]["canNewFile"], "false");
}

// The editor names its folders by URI.
TEST_F(CheckPathTest, FoldersGivenAsUris) {
  kemor::testing::TempDir tmp("epuri");
  const std::string proj = fs::canonical(tmp.Path()).string() + "/proj";
  const std::string outside = fs::canonical(tmp.Path()).string() + "/outside";
  tmp.Write("proj/app.py", "x = 1\n");
  tmp.Write("outside/kept.py", "y = 1\n");
  fs::create_symlink(outside, proj + "/escape");
  struct Case {
    const char* name;
    std::string path;
    std::string wantPath;  // empty: refused as outside the projects
  };
  const std::vector<Case> cases = {
      {"a name in the folder", "app.py", proj + "/app.py"},
      {"an absolute path in the folder", proj + "/app.py", proj + "/app.py"},
      {"the parent folder", "../x.py", ""},
      {"an absolute path elsewhere", outside + "/abs.py", ""},
      {"a link that leaves the folder", proj + "/escape/kept.py", ""},
  };
  for (const auto& c : cases) {
    auto [path, st] = CheckPath(c.path, WithFolders({"file://" + proj}), "req-u", "s");
    if (c.wantPath.empty()) {
      ASSERT_FALSE(st.has_value()) << c.name << ": " << path;
      EXPECT_EQ(st.error().String(), "can not edit the file outside the projects") << c.name;
    } else {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().String();
      EXPECT_EQ(path, c.wantPath) << c.name;
    }
  }
}

TEST(CheckPathDesign, OnlyTheDesignDocument) {
  definition::TaskSessionInfo quest{"q", "design", definition::TaskInfo{"t", "C:/work/design.md"}};
  auto ctx = base::WithValue(WithFolders({"C:/work"}), chains::common::ContextKeyQuestTaskSessionInfo, quest);
  auto [same, ok] = CheckPath("c:/work/design.md", ctx, "r", "s");
  EXPECT_EQ(same, "C:/work/design.md");
  auto [other, refused] = CheckPath("C:/work/other.md", ctx, "r", "s");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().String(), "can not edit the file except the whitelist[C:/work/design.md]");
  definition::TaskSessionInfo noTask{"q", "design", std::nullopt};
  auto [empty, failed] = CheckPath("a.md", base::WithValue(base::Background(), chains::common::ContextKeyQuestTaskSessionInfo, noTask), "r", "s");
  EXPECT_EQ(empty, "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().String().rfind("invalid path err: ", 0), 0u);
}

TEST(EditBlacklist, BuiltInListForTheRunningSystem) {
  struct Case {
    std::string path, value;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"/etc/x", "maxos:", true},          // no list for this system: the built-in one
      {"/etc/x", "", true},                // empty value: built-in lists
      {"/srv/proj/a.go", "maxos:", false},
      {"/etc/x", "linux:/opt/**", false},  // the system's own list replaces the built-in one
      {"/opt/tool/a", "linux:/opt/**", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEditBlacklisted(c.path, c.value), c.blocked) << c.path << " " << c.value;
}

TEST(EditWhitelist, WholeComponentsOnTheCleanedPath) {
  EXPECT_TRUE(isEditWhitelistDirectory("/w/p/.kemor/commands/c.md"));
  EXPECT_TRUE(isEditWhitelistDirectory("/w/p/.kemor/agents"));
  EXPECT_FALSE(isEditWhitelistDirectory("/w/p/x.kemor/agents/a.md"));
  EXPECT_FALSE(isEditWhitelistDirectory("/w/p/.kemor/skills/../../../etc/passwd"));
}

}  // namespace
}  // namespace kemor::chat::tools
