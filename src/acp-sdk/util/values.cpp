#include "acp-sdk/util/values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kemor::acp_sdk::util {

void to_json(Json& j, const Value& v) {
  if (const auto* js = std::get_if<Json>(&v.v)) {
    j = *js;
  } else if (const auto* i = std::get_if<Int>(&v.v)) {
    j = i->value;
  } else {
    j = std::get<Int64>(v.v).value;
  }
}

void from_json(const Json& j, Value& v) { v.v = j; }

namespace {

const Value* FindValue(const Map& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : &it->second;
}

// A float truncated toward zero, held to the int64 range.
int64_t TruncateFloat(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(d));
}

// Optional blanks, an optional sign, digits; what follows the digits is ignored.
bool ParseLeadingInt(std::string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == start) return false;
  std::string digits = (neg ? "-" : "") + std::string(s.substr(start, i - start));
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return r.ec == std::errc();
}

}  // namespace

template <>
std::pair<bool, bool> GetValue<bool>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {false, false};
  const auto* j = std::get_if<Json>(&v->v);
  if (j == nullptr || !j->is_boolean()) return {false, false};
  return {j->get<bool>(), true};
}

template <>
std::pair<std::string, bool> GetValue<std::string>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {std::string(), false};
  const auto* j = std::get_if<Json>(&v->v);
  if (j == nullptr || !j->is_string()) return {std::string(), false};
  return {j->get<std::string>(), true};
}

template <>
std::pair<Json, bool> GetValue<Json>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {Json(), false};
  const auto* j = std::get_if<Json>(&v->v);
  if (j == nullptr) return {Json(), false};
  return {*j, true};
}

template <>
std::pair<Int, bool> GetValue<Int>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {Int{}, false};
  if (const auto* i = std::get_if<Int>(&v->v)) return {*i, true};
  return {Int{}, false};
}

template <>
std::pair<Int64, bool> GetValue<Int64>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {Int64{}, false};
  if (const auto* i = std::get_if<Int64>(&v->v)) return {*i, true};
  return {Int64{}, false};
}

template <>
std::pair<Int, bool> GetNumberValue<Int>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {Int{}, false};
  if (const auto* i = std::get_if<Int>(&v->v)) return {*i, true};
  if (const auto* j = std::get_if<Json>(&v->v)) {
    if (j->is_number()) return {Int{TruncateFloat(j->get<double>())}, true};
    if (j->is_string()) {
      int64_t n = 0;
      if (ParseLeadingInt(j->get_ref<const std::string&>(), n)) return {Int{n}, true};
    }
  }
  return {Int{}, false};
}

template <>
std::pair<Int64, bool> GetNumberValue<Int64>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {Int64{}, false};
  if (const auto* i = std::get_if<Int>(&v->v)) return {Int64{i->value}, true};
  if (const auto* i = std::get_if<Int64>(&v->v)) return {*i, true};
  if (const auto* j = std::get_if<Json>(&v->v); j != nullptr && j->is_number()) {
    return {Int64{TruncateFloat(j->get<double>())}, true};
  }
  return {Int64{}, false};
}

template <>
std::pair<double, bool> GetNumberValue<double>(const Map& m, std::string_view key) {
  const Value* v = FindValue(m, key);
  if (v == nullptr) return {0.0, false};
  if (const auto* i = std::get_if<Int>(&v->v)) return {static_cast<double>(i->value), true};
  if (const auto* i = std::get_if<Int64>(&v->v)) return {static_cast<double>(i->value), true};
  if (const auto* j = std::get_if<Json>(&v->v); j != nullptr && j->is_number()) return {j->get<double>(), true};
  return {0.0, false};
}

}  // namespace kemor::acp_sdk::util
