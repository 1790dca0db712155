#pragma once
// A point in time as records carry it: RFC 3339 text in JSON (UTC, fractional seconds only when
// present), with a zero value of 0001-01-01T00:00:00Z that records write like any other time.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::definition {

class Time {
 public:
  Time() = default;
  static Time FromTimePoint(base::TimePoint t);
  static Time FromUnix(int64_t sec, int32_t nsec);
  static Time Now() { return FromTimePoint(base::Now()); }
  // RFC 3339 text, with an optional fraction and a "Z" or ±hh:mm offset.
  static base::Result<Time> Parse(std::string_view text);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  // The time point; the zero time maps to the earliest representable point.
  base::TimePoint ToTimePoint() const;
  // Whole milliseconds from `earlier` to this time (negative when this time is earlier).
  int64_t SubMillis(const Time& earlier) const;
  std::string Format() const;

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
};

void to_json(Json& j, const Time& v);
void from_json(const Json& j, Time& v);

}  // namespace kemor::definition
