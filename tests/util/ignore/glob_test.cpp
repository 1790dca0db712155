#include <gtest/gtest.h>

#include "util/ignore/glob.h"

namespace kemor::util::ignore {
namespace {

TEST(GlobMatchPath, ElementsStarsClassesAndBraces) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  } cases[] = {
      {"*.go", "a.go", true},
      {"*.go", "pkg/a.go", false},  // "*" stays within one element
      {"**/*.go", "a.go", true},    // "**" spans no folder too
      {"**/*.go", "pkg/sub/a.go", true},
      {"**/src/**", "x/src/y/z.c", true},
      {"**/src/**", "src/a.c", true},
      {"**/src/**", "srcs/a.c", false},
      {"src/*.go", "src/a.go", true},
      {"src/*.go", "src/x/a.go", false},
      {"**/test/**/test_*.py", "a/test/b/c/test_x.py", true},
      {"**/test/**/test_*.py", "a/test/test_x.py", true},
      {"**/test/**/test_*.py", "a/test/b/x.py", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file12.txt", false},
      {"?", "/", false},
      {"[abc].c", "b.c", true},
      {"[^abc].c", "b.c", false},
      {"[a-c]x", "cx", true},
      {"*.{js,ts,tsx}", "app.tsx", true},
      {"*.{js,ts,tsx}", "app.jsx", false},
      {"{src,lib}/**/*.{h,c}", "lib/x/y.h", true},
      {"{a,{b,c}d}.txt", "cd.txt", true},
      {"{a,{b,c}d}.txt", "d.txt", false},
      {"\\*.c", "*.c", true},
      {"\\*.c", "a.c", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      // malformed patterns match nothing
      {"[abc.c", "a.c", false},
      {"{a,b.c", "a.c", false},
      {"a}.c", "a}.c", false},
      {"*\\", "a\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatchPath(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobMatchPath, ValidityOfPatterns) {
  struct Case {
    const char* pattern;
    bool valid;
  } cases[] = {{"**/*.go", true},     {"*.{a,b}", true}, {"[a-z]*", true}, {"[", false},
               {"{a,b", false},       {"a}", false},     {"x\\", false},   {"{[},]}", true}};
  for (const auto& c : cases) EXPECT_EQ(ValidGlobPattern(c.pattern), c.valid) << c.pattern;
}

}  // namespace
}  // namespace kemor::util::ignore
