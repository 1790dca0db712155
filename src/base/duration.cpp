#include "base/duration.h"

#include <fmt/format.h>

namespace kemor::base {
namespace {

// "<whole>[.<frac>]" for v / unit, trailing zeros of the fraction dropped.
std::string Fixed(uint64_t v, uint64_t unit, int digits) {
  std::string out = fmt::format("{}", v / unit);
  uint64_t frac = v % unit;
  if (frac != 0) {
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Magnitude without overflow for the most negative value.
  uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  constexpr uint64_t kUs = 1000, kMs = 1000 * kUs, kSec = 1000 * kMs;
  if (u < kUs) return fmt::format("{}{}ns", sign, u);
  if (u < kMs) return sign + Fixed(u, kUs, 3) + "\u00b5s";
  if (u < kSec) return sign + Fixed(u, kMs, 6) + "ms";
  uint64_t secs = u / kSec;
  uint64_t h = secs / 3600, m = secs / 60 % 60;
  std::string out = sign;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += Fixed(u % (60 * kSec), kSec, 9) + "s";
  return out;
}

}  // namespace kemor::base
