#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kemor::base {
namespace {

TEST(Strconv, ParseInt64) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-42", -42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.want) << c.text;
}

TEST(Strconv, ParseFloat64) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"2.5", 2.5},
      {"-1e3", -1000.0},
      {"+.5", 0.5},
      {"Inf", inf},
      {"-infinity", -inf},
      {"0x1p4", 16.0},
      {"0x10", std::nullopt},
      {"1e999", std::nullopt},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5x", std::nullopt},
      {"in", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFloat64(c.text), c.want) << c.text;
  auto nan = ParseFloat64("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(Strconv, ParseBool) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kemor::base
