// Project rule files: the path of a name, the front-matter reader and its fallbacks, and get-by-name inside
// the rules folder.
#include "extension/rule/rule_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors/errors.h"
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
  const std::vector<std::string> outside{"../../secret", "../../secret.md", (tmp_.Path() / "secret").string(), "link"};
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    auto out = GetProjectRuleByName(Ws(), name);
    ASSERT_FALSE(out);
    EXPECT_EQ(Unified(out.error()).first, 30404);
  }
}

}  // namespace
}  // namespace kemor::extension::rule
