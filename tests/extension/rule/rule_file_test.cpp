// Project rule files: the path of a name, the front-matter reader and its fallbacks, and get-by-name inside
// the rules folder.
#include "extension/rule/rule_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/errors/errors.h"
#include "extension/rule/rule.h"
#include "support/test_util.h"

namespace kemor::extension::rule {
namespace {

namespace fs = std::filesystem;

std::pair<int64_t, std::string> Unified(const base::Error& e) {
  auto [u, ok] = ::kemor::core::errors::IsUnifiedError(e);
  return ok ? std::pair<int64_t, std::string>{u->Code, u->Message} : std::pair<int64_t, std::string>{0, e.String()};
}

class RuleFiles : public ::testing::Test {
 protected:
  std::string Ws() const { return tmp_.Path().string(); }
  std::string Put(const std::string& rel, const std::string& content) { return tmp_.Write(".kemor/rules/" + rel, content); }
  kemor::testing::TempDir tmp_{"krules"};
};

TEST_F(RuleFiles, NameFindsMdBeforeMdc) {
  const std::string dir = GetRuleFileDir(Ws());
  EXPECT_EQ(dir, (tmp_.Path() / ".kemor" / "rules").string());
  EXPECT_EQ(GetRuleFilePath(Ws(), "style"), dir + "/style.md");  // nothing there: the .md path
  Put("style.mdc", "x");
  EXPECT_EQ(GetRuleFilePath(Ws(), "style"), dir + "/style.mdc");
  Put("style.md", "x");
  EXPECT_EQ(GetRuleFilePath(Ws(), "style"), dir + "/style.md");
  EXPECT_EQ(GetRuleFilePath(Ws(), "style.md"), dir + "/style.md");
  EXPECT_EQ(GetRuleFilePath(Ws(), "style.mdc"), dir + "/style.mdc");
  EXPECT_EQ(GetRuleName(dir, dir + "/team/api.mdc"), "team/api.mdc");
}

TEST_F(RuleFiles, FrontMatterFields) {
  struct Case {
    const char* name;
    std::string text;
    std::string trigger, description, glob, body;
    int64_t err;
  };
  const Case cases[] = {
      {"model decision", "---\ntrigger: model_decision\ndescription: API naming\n---\n\nUse nouns.\n",
       "model_decision", "API naming", "", "Use nouns.", 0},
      {"lines before the block are dropped", "intro\n---\ntrigger: glob\nglob: *.go\n---\nbody", "glob", "", "*.go", "body", 0},
      {"alwaysApply true", "---\nalwaysApply: true\n---\nb", "always_on", "", "", "b", 0},
      {"alwaysApply True is not true", "---\nalwaysApply: True\n---\nb", "manual", "", "", "b", 0},
      {"globs infer glob", "---\nglobs: src/**\n---\nb", "glob", "", "src/**", "b", 0},
      {"glob alone infers nothing", "---\nglob: *.ts\n---\nb", "manual", "", "*.ts", "b", 0},
      {"CR LF lines", "---\r\ntrigger: always_on\r\n---\r\nline1\r\nline2\r\n", "always_on", "", "", "line1\r\nline2", 0},
      {"empty file", "", "", "", "", "", 70001},
      {"no block", "just text", "", "", "", "", 70001},
      {"duplicate key", "---\ntrigger: glob\ntrigger: manual\n---\nb", "", "", "", "b", 70001},
      {"bad trigger", "---\ntrigger: sometimes\n---\nb", "", "", "", "b", 70001},
      {"glob without pattern", "---\ntrigger: glob\n---\nb", "glob", "", "", "b", 70400},
      {"model decision without description", "---\ntrigger: model_decision\n---\nb", "model_decision", "", "", "b", 70400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = getFormatFields(c.text);
    EXPECT_EQ(f.ErrCode, c.err) << f.ErrMsg;
    EXPECT_EQ(f.Trigger, c.trigger);
    EXPECT_EQ(f.Description, c.description);
    EXPECT_EQ(f.Glob, c.glob);
    EXPECT_EQ(f.Body, c.body);
  }
}

TEST_F(RuleFiles, ReadingFallsBackOnBrokenFrontMatter) {
  const std::string dir = GetRuleFileDir(Ws());
  auto plain = ReadRuleFile(dir, Put("notes.md", "no front matter here"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Name, "notes.md");
  EXPECT_EQ(plain->Trigger, "manual");
  EXPECT_TRUE(plain->HasFormatErr);
  EXPECT_TRUE(plain->IsEmpty);
  EXPECT_EQ(plain->MaxCharacterLimit, 100000);
  EXPECT_FALSE(plain->ModifiedTime.IsZero());

  auto project = ReadRuleFile(dir, Put("project_rule.md", "no front matter here"));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->Trigger, "always_on");
  EXPECT_EQ(project->Content, "no front matter here");

  auto big = ReadRuleFile(dir, Put("big.md", "---\ntrigger: always_on\n---\n" + std::string(100001, 'x')));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->IsExceedLimit);
  EXPECT_FALSE(big->HasFormatErr);

  auto missing = ReadRuleFile(dir, dir + "/missing.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Unified(missing.error()).first, 10500);
}

TEST_F(RuleFiles, GetByNameStaysInsideTheRulesFolder) {
  Put("style.md", "---\ntrigger: always_on\n---\nfour spaces");
  tmp_.Write("secret.md", "---\ntrigger: always_on\n---\nsecret");
  auto got = GetProjectRuleByName(Ws(), "style");
  ASSERT_TRUE(got) << got.error().String();
  EXPECT_EQ(got->Name, "style.md");
  EXPECT_EQ(got->Content, "four spaces");
  EXPECT_EQ(got->FilePath, GetRuleFileDir(Ws()) + "/style.md");

  auto empty = GetProjectRuleByName(Ws(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(Unified(empty.error()), (std::pair<int64_t, std::string>{10400, "Rule name cannot be empty"}));
  auto none = GetProjectRuleByName(Ws(), "nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(Unified(none.error()), (std::pair<int64_t, std::string>{30404, "Rule file does not exist: " + GetRuleFileDir(Ws()) + "/nope.md"}));

  // Names that climb out of the folder, absolute names and links leading out name no rule.
  fs::create_symlink(tmp_.Path() / "secret.md", tmp_.Path() / ".kemor" / "rules" / "link.md");
  ASSERT_EQ(::mkfifo((tmp_.Path() / ".kemor" / "rules" / "pipe.md").c_str(), 0600), 0);
  auto pipe = GetProjectRuleByName(Ws(), "pipe");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(Unified(pipe.error()).first, 30404);  // not a rule file, and never waited on
  const std::vector<std::string> outside{"../../secret", "../../secret.md", (tmp_.Path() / "secret").string(), "link"};
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    auto out = GetProjectRuleByName(Ws(), name);
    ASSERT_FALSE(out);
    EXPECT_EQ(Unified(out.error()).first, 30404);
  }
}

std::vector<std::string> Names(const std::vector<std::shared_ptr<::kemor::prompt::ProjectRule>>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r->Name);
  return out;
}

TEST_F(RuleFiles, ByTriggerInScanOrder) {
  // no rules folder: none, and no error
  auto none = GetProjectRulesByTrigger(Ws(), {"always_on"});
  ASSERT_TRUE(none) << none.error().String();
  EXPECT_TRUE(none->empty());

  Put("b.md", "---\ntrigger: always_on\n---\nb");
  Put("a/z.mdc", "---\ntrigger: model_decision\ndescription: when z\n---\nz");
  Put("a/y.md", "---\ntrigger: always_on\n---\ny");
  Put("c.txt", "---\ntrigger: always_on\n---\nnot a rule file");
  Put("d.MD", "---\ntrigger: always_on\n---\nthe suffix is case sensitive");
  Put("e.md", "no front matter: a manual rule");
  tmp_.Write("outside.md", "---\ntrigger: always_on\n---\nsecret");
  fs::create_symlink(tmp_.Path() / "outside.md", tmp_.Path() / ".kemor/rules/f.md");
  fs::create_directories(tmp_.Path() / "elsewhere");
  tmp_.Write("elsewhere/g.md", "---\ntrigger: always_on\n---\nbehind a folder link");
  fs::create_directory_symlink(tmp_.Path() / "elsewhere", tmp_.Path() / ".kemor/rules/link");
  // a FIFO named like a rule is passed over, never waited on
  ASSERT_EQ(::mkfifo((tmp_.Path() / ".kemor/rules/pipe.md").c_str(), 0600), 0);

  struct Case {
    std::vector<std::string> triggers;
    std::vector<std::string> want;
  } cases[] = {
      {{"always_on"}, {"a/y.md", "b.md"}},
      {{"model_decision", "always_on"}, {"a/y.md", "a/z.mdc", "b.md"}},
      {{"manual"}, {"e.md"}},
      {{"glob"}, {}},
  };
  for (const auto& c : cases) {
    auto got = GetProjectRulesByTrigger(Ws(), c.triggers);
    ASSERT_TRUE(got) << got.error().String();
    EXPECT_EQ(Names(*got), c.want) << c.triggers.front();
  }
  auto z = GetProjectRulesByTrigger(Ws(), {"model_decision"});
  ASSERT_TRUE(z && z->size() == 1);
  EXPECT_EQ((*z)[0]->Content, "z");
  EXPECT_EQ((*z)[0]->Description, "when z");

  struct Bad {
    std::vector<std::string> triggers;
    std::string message;
  } bad[] = {
      {{}, "triggers length is 0"},
      {{"always_on", ""}, "Trigger type cannot be empty"},
      {{"Always_On"}, "Invalid trigger type: Always_On"},
  };
  for (const auto& b : bad) {
    auto got = GetProjectRulesByTrigger(Ws(), b.triggers);
    ASSERT_FALSE(got) << b.message;
    EXPECT_EQ(Unified(got.error()), (std::pair<int64_t, std::string>{10400, b.message}));
  }
}

TEST_F(RuleFiles, AFolderThatCannotBeListedFailsTheScan) {
  tmp_.Write(".kemor/rules", "a file where the folder should be");
  auto got = GetProjectRulesByTrigger(Ws(), {"always_on"});
  ASSERT_FALSE(got);
  EXPECT_EQ(Unified(got.error()).first, 10500);
  EXPECT_EQ(Unified(got.error()).second.rfind("Failed to scan rule files: ", 0), 0u) << Unified(got.error()).second;
}

TEST_F(RuleFiles, AgentsFileFirstSpellingCutAtLinesOrBytes) {
  auto Scan = [&] { return ScanAgentsMDFile(Ws()); };
  EXPECT_EQ(Scan().RelativePath, "");  // none

  // a folder of the first name does not count; the next spelling present is read
  fs::create_directories(tmp_.Path() / "AGENTS.md");
  tmp_.Write("agents.md", "one\ntwo\n");
  tmp_.Write("Agents.md", "never read");
  auto got = Scan();
  EXPECT_EQ(got.RelativePath, "agents.md");
  EXPECT_EQ(got.Content, "one\ntwo\n");  // three lines, the last one empty
  EXPECT_EQ(got.TotalLines, 3);
  EXPECT_EQ(got.KeptLines, 3);
  EXPECT_EQ(got.FileSize, 8);
  EXPECT_EQ(got.ContentSize, 8);

  tmp_.Write("agents.md", " \n\t\n");
  got = Scan();
  EXPECT_EQ(got.Content, "");
  EXPECT_EQ(got.RelativePath, "agents.md");
  EXPECT_EQ(got.FileSize, 4);
  EXPECT_EQ(got.TotalLines, 0);

  struct Case {
    std::string text;
    int64_t kept;
    size_t size;
  } cases[] = {
      // 600 short lines: the first 500
      {[] { std::string t; for (int i = 0; i < 600; ++i) t += "ab\n"; return t; }(), 500, 500 * 3 - 1},
      // 99-byte lines: 300 of them make 30000 with their line feeds, which still fits
      {[] { std::string t; for (int i = 0; i < 310; ++i) t += std::string(99, 'x') + "\n"; return t; }(), 300, 300 * 100 - 1},
      // one line longer than the limit: nothing kept
      {std::string(30000, 'y'), 0, 0},
  };
  for (const auto& c : cases) {
    tmp_.Write("agents.md", c.text);
    got = Scan();
    EXPECT_EQ(got.KeptLines, c.kept);
    EXPECT_EQ(got.Content.size(), c.size);
    EXPECT_EQ(got.ContentSize, static_cast<int64_t>(c.size));
    EXPECT_LE(got.Content.size(), 29999u);
  }

  // a link that leads out of the workspace is not read
  fs::remove(tmp_.Path() / "agents.md");
  fs::remove(tmp_.Path() / "Agents.md");
  kemor::testing::TempDir other{"kagents"};
  other.Write("secret", "do not send");
  fs::create_symlink(other.Path() / "secret", tmp_.Path() / "agents.MD");
  EXPECT_EQ(Scan().Content, "");
  // nor a FIFO, which would never end the read
  fs::remove(tmp_.Path() / "agents.MD");
  ASSERT_EQ(::mkfifo((tmp_.Path() / "AGENTS.MD").c_str(), 0600), 0);
  got = Scan();
  EXPECT_EQ(got.Content, "");
  EXPECT_EQ(got.FileSize, 0);
}

TEST(RuleContextJson, RoundTripKeepsContentAndRejectsNonObjects) {
  ProjectRuleContext c;
  auto rule = std::make_shared<::kemor::prompt::ProjectRule>();
  rule->Name = "style.md";
  rule->Trigger = "always_on";
  rule->Content = "four spaces";
  c.AllAlwaysRules = {rule};
  c.UserManualSelectedRules = {rule, nullptr};
  c.AgentsMDContent = "use tabs";
  c.AgentsMDLineCount = 1;
  ProjectRuleContext back;
  ASSERT_TRUE(RuleContextFromJson(RuleContextToJson(c), back));
  ASSERT_EQ(back.AllAlwaysRules.size(), 1u);
  EXPECT_EQ(back.AllAlwaysRules[0]->Content, "four spaces");
  EXPECT_EQ(back.AllAlwaysRules[0]->Name, "style.md");
  EXPECT_EQ(back.UserManualSelectedRules.size(), 1u);
  EXPECT_EQ(back.AgentsMDContent, "use tabs");
  EXPECT_EQ(back.AgentsMDLineCount, 1);
  for (const auto& j : {nlohmann::ordered_json(), nlohmann::ordered_json("x"), nlohmann::ordered_json::array()}) {
    EXPECT_FALSE(RuleContextFromJson(j, back)) << j.dump();
  }
  EXPECT_EQ(back.AgentsMDContent, "use tabs");  // untouched
}

}  // namespace
}  // namespace kemor::extension::rule
