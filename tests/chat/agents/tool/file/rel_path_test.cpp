#include "chat/agents/tool/file/rel_path.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace kemor::chat::agents::tool::file {
namespace {

TEST(RelPath, LexicalRelativeForms) {
  struct Case {
    const char* base;
    const char* target;
    std::optional<std::string> want;
  } cases[] = {
      {"/w", "/w", "."},
      {"/w", "/w/src/a.c", "src/a.c"},
      {"/w/", "/w/./src//a.c", "src/a.c"},
      {"/w", "/x/y", "../x/y"},
      {"/w/a/b", "/w/c", "../../c"},
      {"/w", "/wx", "../wx"},
      {"/", "/a", "a"},
      {"a", "a/b", "b"},
      {"/w", "rel", std::nullopt},
      {"../a", "b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RelPath(c.base, c.target), c.want) << c.base << " -> " << c.target;
  EXPECT_TRUE(ClimbsOut(".."));
  EXPECT_TRUE(ClimbsOut("../x"));
  EXPECT_FALSE(ClimbsOut("..x"));
  EXPECT_EQ(LastPathElement("/a/b.c"), "b.c");
  EXPECT_EQ(LastPathElement("a\\b.c"), "b.c");
  EXPECT_EQ(LastPathElement("b.c"), "b.c");
}

TEST(RelPath, CodePointsCountedAndCut) {
  const std::string mixed = "abcdefgh中文ijklmnopqrstu\xF0\x9F\x98\x80xyz";
  const std::string invalid = std::string("abcdefghij\xFF\xFE") + "\x80\x80klmnopq\xE4\xB8";
  for (const std::string& s : {std::string(), std::string("short"), std::string(1000, 'a'), mixed, invalid}) {
    EXPECT_EQ(CountRunes(s), ::kemor::util::RuneCount(s)) << s;
  }
  EXPECT_EQ(FirstRunes(mixed, 9), "abcdefgh中");
  EXPECT_EQ(FirstRunes("ab", 5), "ab");
  EXPECT_EQ(FirstRunes("中文", 1), "中");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
