#include "util/small_helpers.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <set>

namespace kemor::util {
namespace {

struct Widget {};
namespace inner {
struct Gadget {};
}  // namespace inner

TEST(GetTypeName, NamesAndPointees) {
  Widget w;
  inner::Gadget g;
  int i = 0;
  EXPECT_EQ(GetTypeName(w), "Widget");
  EXPECT_EQ(GetTypeName(&w), "Widget");
  EXPECT_EQ(GetTypeName(std::make_shared<inner::Gadget>()), "Gadget");
  EXPECT_EQ(GetTypeName(g), "Gadget");
  EXPECT_EQ(GetTypeName(i), "int");
  EXPECT_EQ(GetTypeName(nullptr), "");
}

TEST(RandomHelpers, RangesAndAlphabet) {
  for (int i = 0; i < 200; ++i) {
    int64_t n = NextRandNumber(3);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 3);
  }
  EXPECT_EQ(NextRandNumber(1), 0);
  EXPECT_EQ(NextRandNumber(0), 0);
  EXPECT_EQ(RandomString(0), "");
  std::string s = RandomString(500);
  EXPECT_EQ(s.size(), 500u);
  EXPECT_TRUE(RE2::FullMatch(s, "[0-9a-zA-Z]+")) << s;
  EXPECT_GT(std::set<char>(s.begin(), s.end()).size(), 20u);  // not one repeated character
}

TEST(SanitizeBranchName, Table) {
  struct C {
    std::string raw, prefix;
  };
  for (const C& c : {
           C{R"("Add: login page!")", "kemor/add-login-page-"},
           C{"<thinking>plan</thinking> Add API", "kemor/add-api-"},
           C{"<thinking>a</thinking>Fix Bug</thinking>rest", "kemor/fix-bug-"},
           C{"", "kemor/-"},
           C{"  `Fix  -- the/Parser`  ", "kemor/fix-the/parser-"},
           C{"中文 task", "kemor/-task-"},
       }) {
    std::string got = SanitizeBranchName(c.raw);
    ASSERT_EQ(got.size(), c.prefix.size() + 6) << c.raw << " -> " << got;
    EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << c.raw;
    EXPECT_TRUE(RE2::FullMatch(got.substr(c.prefix.size()), "[0-9a-zA-Z]{6}")) << got;
  }
  // Long names are cut to 100 bytes, or 99 when the 100th is "-".
  std::string longName = SanitizeBranchName(std::string(120, 'a'));
  EXPECT_EQ(longName, "kemor/" + std::string(94, 'a'));
  std::string dashAt100 = SanitizeBranchName(std::string(93, 'a') + " b" + std::string(20, 'c'));
  EXPECT_EQ(dashAt100, "kemor/" + std::string(93, 'a'));
}

}  // namespace
}  // namespace kemor::util
