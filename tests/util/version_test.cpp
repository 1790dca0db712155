#include "util/version.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(CompareVersion, Table) {
  struct C {
    const char *a, *b;
    int want;
    const char* err;  // nullptr: no error
  };
  for (const C& c : {
           C{"1.2", "1.2.0", 0, nullptr},
           C{"1.10.0", "1.9.9", 1, nullptr},
           C{"1.9.9", "1.10.0", -1, nullptr},
           C{"2.5.0-beta", "2.5.0", 0, "channel unequal"},
           C{"2.5.0", "2.5.0-rc", 0, "channel unequal"},
           C{"1.0-beta", "1.0-alpha", 0, "channel unequal"},
           C{"1.1-beta", "1.0-beta", 1, nullptr},
           C{"1.x", "2.0", -1, nullptr},
           C{"1.x", "1.0", 0, "invalid version"},
           C{"1.0", "1.0.y", 0, "invalid version"},
           C{"+2", "1", 1, nullptr},
           C{"-1", "0", 0, "channel unequal"},  // "-" starts a channel
           C{"", "0", 0, "invalid version"},
           C{"99999999999999999999", "1", 0, "invalid version"},
       }) {
    auto r = CompareVersion(c.a, c.b);
    if (c.err != nullptr) {
      ASSERT_FALSE(r) << c.a << " vs " << c.b;
      EXPECT_EQ(r.error().String(), c.err) << c.a << " vs " << c.b;
    } else {
      ASSERT_TRUE(r) << c.a << " vs " << c.b << ": " << r.error().String();
      EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
    }
  }
}

TEST(ParseVersion, Table) {
  struct C {
    const char* in;
    int places;
    const char* want;
  };
  for (const C& c : {
           C{"^1.2.3", 2, "1.2"},
           C{">=1.2.3", 2, "=1.2"},
           C{"~1.2.3-beta", 3, "1.2.3-beta"},
           C{"1.2", 5, "1.2"},
           C{"1.2.3", 0, ""},
           C{"abc", 2, ""},
           C{"1.2.3 ", 2, ""},
           C{"", 2, ""},
       }) {
    EXPECT_EQ(ParseVersion(c.in, c.places), c.want) << c.in;
  }
}

TEST(ParseRichVersion, Table) {
  struct C {
    const char* in;
    int places;
    const char* want;
  };
  for (const C& c : {
           C{">=1.2.3,<2.0", 2, ">=1.2,<2.0"},
           C{"*,x", 1, "*"},
           C{"", 1, ""},
           C{"1.2.3, 2.0", 1, "1"},  // items are not trimmed: " 2.0" is no version
           C{"x,y", 1, ""},
       }) {
    EXPECT_EQ(ParseRichVersion(c.in, c.places), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kemor::util
