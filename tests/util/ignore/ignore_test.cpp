#include "util/ignore/ignore.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"

namespace kemor::util::ignore {
namespace {

struct Case {
  std::vector<std::string> lines;
  std::string path;
  bool isDir;
  bool ignored;
};

bool Judge(const std::vector<std::string>& lines, const std::string& rel, bool isDir) {
  std::vector<std::shared_ptr<Pattern>> ps;
  for (const auto& l : lines) ps.push_back(ParsePattern(l, {"w"}));
  auto m = NewMatcher(ps);
  return m->Match(SplitPathComponents("/w/" + rel), isDir);
}

TEST(IgnoreMatch, Table) {
  const std::vector<Case> cases = {
      {{"build/"}, "build", true, true},
      {{"build/"}, "src/build", true, true},
      {{"build/"}, "build/a.txt", false, true},
      {{"build/"}, "build", false, false},
      {{"/build"}, "build", false, true},
      {{"/build"}, "src/build", false, false},
      {{"doc/*.md"}, "doc/a.md", false, true},
      {{"doc/*.md"}, "x/doc/a.md", false, false},
      {{"doc/*.md"}, "doc/sub/a.md", false, false},
      {{"**/tmp"}, "tmp", true, true},
      {{"**/tmp"}, "a/tmp", true, true},
      {{"**/tmp"}, "a/b/tmp/c", false, true},
      {{"a/**/b"}, "a/b", false, true},
      {{"a/**/b"}, "a/x/b", false, true},
      {{"a/**/b"}, "a/x/y/b", false, true},
      {{"a/**/b"}, "a/x", false, false},
      {{"logs/**"}, "logs/x", false, true},
      {{"logs/**"}, "logs/a/b", false, true},
      {{"logs/**"}, "logs", true, false},
      {{"x/a**b"}, "x/ab", false, false},
      {{"x/a**b"}, "x/aZb", false, false},
      {{"a**b"}, "aZZb", false, true},
      {{"*.log", "!keep.log"}, "keep.log", false, false},
      {{"*.log", "!keep.log"}, "x.log", false, true},
      {{"!keep.log", "*.log"}, "keep.log", false, true},
      {{"a\\ "}, "a ", false, true},
      {{"a   "}, "a", false, true},
      {{"a   "}, "a ", false, false},
      {{"\\#x"}, "#x", false, true},
      {{" #x"}, " #x", false, true},
      {{"*.log"}, "deep/dir/x.log", false, true},
      {{"*.log"}, "x.log/inner", false, true},
      {{"[a-c].txt"}, "b.txt", false, true},
      {{"[^a-c].txt"}, "b.txt", false, false},
      {{"[^a-c].txt"}, "d.txt", false, true},
      {{"[ab"}, "a", false, false},
      {{"x\\"}, "x", false, false},
      {{"?.c"}, "ab.c", false, false},
      {{"?.c"}, "a.c", false, true},
      {{"Build"}, "build", false, false},
      {{"*.log", "!logs/a.log"}, "logs/a.log", false, false},
      // "!" inside a class is a member, only "^" negates
      {{"[!a]*"}, "!x", false, true},
      {{"[!a]*"}, "ax", false, true},
      {{"[!a]*"}, "bx", false, false},
      {{"/**"}, "a", false, false},
      {{"/**"}, "a/b", true, false},
      {{"tmp/"}, "tmp", false, false},
      {{"tmp/"}, "x/tmp/y.c", false, true},
      {{"tmp"}, "tmp", false, true},
      {{"build/", "!build/keep.txt"}, "build/keep.txt", false, false},
      {{"build/", "!build/keep.txt"}, "build/other.txt", false, true},
      {{"/dist"}, "dist/a.js", false, true},
      {{"/dist"}, "lib/dist/a.js", false, false},
      {{"dist"}, "lib/dist/a.js", false, true},
      {{"src/gen"}, "src/gen/x", false, true},
      {{"src/gen"}, "a/src/gen/x", false, false},
      {{"a/**/b"}, "a/x/y/b/c", false, true},
      {{"a/**/b"}, "a/x/c", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Judge(c.lines, c.path, c.isDir), c.ignored)
        << "pattern[0]=" << c.lines[0] << " path=" << c.path << " dir=" << c.isDir;
  }
}

TEST(IgnoreMatch, OutsideBaseAndBaseItself) {
  auto m = NewMatcher({ParsePattern("*", {"w"})});
  EXPECT_FALSE(m->Match({"w"}, true));
  EXPECT_FALSE(m->Match({"other", "x"}, false));
  EXPECT_TRUE(m->Match({"w", "x"}, false));
  auto clone = m->Clone();
  EXPECT_TRUE(clone->Match({"w", "y"}, false));
}

TEST(IgnoreFile, ReadsLinesAndStopsAtOverlongLine) {
  kemor::testing::TempDir dir("kign");
  auto file = dir.Write(".ignore", "# comment\r\n\r\n   \n*.log\r\nbuild/\n" + std::string(70000, 'z') + "\nlate\n");
  auto m = ParseIgnoreFile("/w", file);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE((*m)->Match({"w", "a.log"}, false));
  EXPECT_TRUE((*m)->Match({"w", "build"}, true));
  EXPECT_FALSE((*m)->Match({"w", "late"}, false));
  EXPECT_FALSE((*m)->Match({"w", "#", "comment"}, false));

  auto missing = ParseIgnoreFile("/w", dir.File("nope"));
  EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace kemor::util::ignore
