#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string s;
    bool valid, validTruncated;
  };
  for (const Case& c : {Case{"abc", true, true}, Case{"中文", true, true}, Case{"\xE4\xB8", false, true},
                        Case{"a\xE4", false, true}, Case{"\xFF", false, false}, Case{"\xC0\x80", false, false},
                        Case{"\xED\xA0\x80", false, false}, Case{"\xE4\xB8x", false, false}, Case{"", true, true}}) {
    EXPECT_EQ(ValidUtf8(c.s), c.valid) << c.s;
    EXPECT_EQ(ValidUtf8AllowTruncatedEnd(c.s), c.validTruncated) << c.s;
  }
}

TEST(Utf8, TruncateAtCharacterBoundary) {
  const std::string s = "ab中文";  // 2 + 3 + 3 bytes
  struct Case {
    size_t max;
    std::string want;
  };
  for (const Case& c : {Case{0, ""}, Case{2, "ab"}, Case{3, "ab"}, Case{4, "ab"}, Case{5, "ab中"}, Case{7, "ab中"},
                        Case{8, s}, Case{100, s}}) {
    EXPECT_EQ(TruncateUtf8(s, c.max), c.want) << c.max;
  }
  // Stray continuation bytes are cut like any other byte.
  EXPECT_EQ(TruncateUtf8("a\x80\x80\x80\x80", 3), "a\x80\x80");
  EXPECT_EQ(RuneCount("ab中\xFF"), 4u);
}

TEST(Utf8, TailAtCharacterBoundary) {
  const std::string s = "中文ab";  // 3 + 3 + 2 bytes
  struct Case {
    size_t max;
    std::string want;
  };
  for (const Case& c : {Case{0, ""}, Case{2, "ab"}, Case{3, "ab"}, Case{4, "ab"}, Case{5, "文ab"}, Case{7, "文ab"},
                        Case{8, s}, Case{100, s}}) {
    EXPECT_EQ(TailUtf8(s, c.max), c.want) << c.max;
  }
  // A run of stray continuation bytes is cut like any other bytes.
  EXPECT_EQ(TailUtf8("\x80\x80\x80\x80" "a", 3), "\x80\x80" "a");
  // A four-byte character split by the limit is left out whole.
  EXPECT_EQ(TailUtf8("\xF0\x9F\x98\x80z", 4), "z");
}

}  // namespace
}  // namespace kemor::util
