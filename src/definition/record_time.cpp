#include "definition/record_time.h"

#include <fmt/format.h>

#include <limits>

namespace kemor::definition {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool Digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

unsigned DaysIn(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

Time Time::FromUnix(int64_t sec, int32_t nsec) {
  Time t;
  t.sec_ = sec + FloorDiv(nsec, 1000000000);
  t.nsec_ = static_cast<int32_t>(nsec - FloorDiv(nsec, 1000000000) * 1000000000);
  return t;
}

Time Time::FromTimePoint(base::TimePoint tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(FloorDiv(ns, 1000000000), static_cast<int32_t>(ns - FloorDiv(ns, 1000000000) * 1000000000));
}

base::TimePoint Time::ToTimePoint() const {
  using Rep = base::TimePoint::duration;
  constexpr int64_t kMinSec = std::numeric_limits<Rep::rep>::min() / 1000000000 + 1;
  constexpr int64_t kMaxSec = std::numeric_limits<Rep::rep>::max() / 1000000000 - 1;
  if (sec_ < kMinSec) return base::TimePoint::min();
  if (sec_ > kMaxSec) return base::TimePoint::max();
  return base::TimePoint(std::chrono::duration_cast<Rep>(std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

int64_t Time::SubMillis(const Time& earlier) const {
  int64_t sec = sec_ - earlier.sec_;
  int64_t ns = static_cast<int64_t>(nsec_) - earlier.nsec_;
  // Same sign for both parts, so the whole milliseconds truncate toward zero.
  if (sec > 0 && ns < 0) {
    --sec;
    ns += 1000000000;
  } else if (sec < 0 && ns > 0) {
    ++sec;
    ns -= 1000000000;
  }
  return sec * 1000 + ns / 1000000;
}

std::string Time::Format() const {
  int64_t days = FloorDiv(sec_, 86400);
  int64_t secOfDay = sec_ - days * 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, secOfDay / 3600,
                                secOfDay / 60 % 60, secOfDay % 60);
  if (nsec_ != 0) {
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}

base::Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&]() { return base::Failf("parsing time \"{}\": not RFC 3339", s); };
  int64_t y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, static_cast<unsigned>(mo)) || h > 23 || mi > 59 || se > 59) {
    return bad();
  }
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    Digits(s, start, n, nsec);
    for (size_t i = n; i < 9; ++i) nsec *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t sec = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                se - offset;
  return FromUnix(sec, static_cast<int32_t>(nsec));
}

void to_json(Json& j, const Time& v) { j = v.Format(); }

void from_json(const Json& j, Time& v) {
  if (!j.is_string()) throw Json::type_error::create(302, "a time must be RFC 3339 text", &j);
  auto t = Time::Parse(j.get_ref<const std::string&>());
  if (!t) throw Json::other_error::create(501, t.error().String(), &j);
  v = *t;
}

}  // namespace kemor::definition
