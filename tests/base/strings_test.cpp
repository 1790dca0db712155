#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace kemor::base {
namespace {

TEST(TrimSpace, CutsAsciiWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\r\nline\r\n", "line"},
      {"\va\tb\f", "a\tb"},
      {"x \n", "x"},
      {"\n x", "x"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},  // NUL is not white space
      {"\xc2\xa0wide\xc2\xa0", "\xc2\xa0wide\xc2\xa0"},     // nor are non-ASCII spaces
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace kemor::base
