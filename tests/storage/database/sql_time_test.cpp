// The time text of the SQL access layer: written in the local zone with trimmed fraction digits, read back
// from that form and from RFC 3339.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "storage/database/sql_time.h"

namespace kemor::storage::database {
namespace {

class SqlTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> old_;
};

TEST_F(SqlTimeZone, WritesLocalTimeWithOffsetAndTrimmedFraction) {
  const auto t = definition::Time::Parse("2025-03-01T06:05:09.123456Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatSqlTime(*t), "2025-03-01 14:05:09.123456+08:00");
  EXPECT_EQ(FormatSqlTime(definition::Time::FromUnix(0, 0)), "1970-01-01 08:00:00+08:00");
  EXPECT_EQ(FormatSqlTime(definition::Time::FromUnix(0, 100)), "1970-01-01 08:00:00.0000001+08:00");
  EXPECT_EQ(FormatSqlTime(definition::Time()), "0001-01-01 00:00:00+00:00");
}

TEST(SqlTime, ReadsBothForms) {
  struct Case {
    const char* text;
    const char* rfc3339;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"2025-03-01 14:05:09.123456+08:00", "2025-03-01T06:05:09.123456Z"},
      {"2025-03-01T14:05:09.123456789+08:00", "2025-03-01T06:05:09.123456789Z"},
      {"2025-03-01T06:05:09Z", "2025-03-01T06:05:09Z"},
      {"2025-03-01 06:05:09", "2025-03-01T06:05:09Z"},
      {"2025-03-01 06:05:09-02:30", "2025-03-01T08:35:09Z"},
      {"2025-03-01", "2025-03-01T00:00:00Z"},
      {"0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00Z"},
      {"yesterday", nullptr},
      {"2025-13-01 00:00:00", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseSqlTime(c.text);
    ASSERT_EQ(t.has_value(), c.rfc3339 != nullptr) << c.text;
    if (t) EXPECT_EQ(t->Format(), definition::Time::Parse(c.rfc3339)->Format()) << c.text;
  }
  const auto now = definition::Time::FromUnix(1767225600, 5000);
  EXPECT_EQ(*ParseSqlTime(FormatSqlTime(now)), now);
}

}  // namespace
}  // namespace kemor::storage::database
