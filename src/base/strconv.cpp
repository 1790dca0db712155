#include "base/strconv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kemor::base {

std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits = s.substr(1);
  }
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, 10);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  if (neg) {
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(mag);
  }
  if (mag > uint64_t(INT64_MAX)) return std::nullopt;
  return int64_t(mag);
}

std::optional<double> ParseFloat64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  if (body.empty()) return std::nullopt;
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  double v = 0;
  std::from_chars_result r{};
  if (lower.size() > 2 && lower[0] == '0' && lower[1] == 'x') {
    // Hexadecimal notation needs its binary exponent.
    if (lower.find('p') == std::string::npos) return std::nullopt;
    r = std::from_chars(lower.data() + 2, lower.data() + lower.size(), v, std::chars_format::hex);
  } else {
    if (lower.find_first_of("in") != std::string::npos) return std::nullopt;
    r = std::from_chars(lower.data(), lower.data() + lower.size(), v, std::chars_format::general);
  }
  if (r.ptr != lower.data() + lower.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow fails; underflow gives the nearest representable value.
    double d = std::strtod(lower.c_str(), nullptr);
    if (std::isinf(d)) return std::nullopt;
    v = d;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace kemor::base
