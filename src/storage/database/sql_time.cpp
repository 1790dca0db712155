#include "storage/database/sql_time.h"

#include <fmt/format.h>

#include <ctime>

namespace kemor::storage::database {

std::string FormatSqlTime(const definition::Time& t) {
  int64_t offset = 0;
  if (!t.IsZero()) {
    std::time_t sec = static_cast<std::time_t>(t.UnixSeconds());
    std::tm tm{};
    if (localtime_r(&sec, &tm) != nullptr) offset = tm.tm_gmtoff;
  }
  // The local wall-clock reading formatted as if it were UTC, then its real offset in place of "Z".
  std::string text = definition::Time::FromUnix(t.UnixSeconds() + offset, t.Nanos()).Format();
  text[10] = ' ';
  text.pop_back();
  const int64_t a = offset < 0 ? -offset : offset;
  text += fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return text;
}

base::Result<definition::Time> ParseSqlTime(std::string_view text) {
  std::string s(text);
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  if (s.size() == 10) s += "T00:00:00";
  // no zone: UTC
  const size_t zonePart = s.size() > 19 ? s.find_first_of("Zz+-", 19) : std::string::npos;
  if (zonePart == std::string::npos) s += "Z";
  auto t = definition::Time::Parse(s);
  if (!t) return base::Failf("parsing time \"{}\" as a column time", text);
  return t;
}

}  // namespace kemor::storage::database
