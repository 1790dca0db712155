#pragma once
// Values of the protocol's `_meta` maps and the typed look-ups on them. A value that came from the wire
// is JSON (every number a 64-bit float); the engine's own code may also put in integers, as a machine
// word (Int) or as an explicit 64-bit integer (Int64), which the number look-ups tell apart.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kemor::acp_sdk::util {

using Json = nlohmann::ordered_json;

// An integer put in as a machine word.
struct Int {
  int64_t value = 0;
  bool operator==(const Int&) const = default;
};
// An integer put in as an explicit 64-bit integer.
struct Int64 {
  int64_t value = 0;
  bool operator==(const Int64&) const = default;
};

// One value of a map: JSON, or an integer of the engine's own.
struct Value {
  std::variant<Json, Int, Int64> v;
  Value() = default;
  Value(Json j) : v(std::move(j)) {}  // NOLINT: a JSON value converts implicitly
  Value(const char* s) : v(Json(s)) {}  // NOLINT
  Value(std::string s) : v(Json(std::move(s))) {}  // NOLINT
  Value(bool b) : v(Json(b)) {}  // NOLINT
  Value(double d) : v(Json(d)) {}  // NOLINT
  Value(Int i) : v(i) {}  // NOLINT
  Value(Int64 i) : v(i) {}  // NOLINT
  bool operator==(const Value&) const = default;
};

using Map = std::map<std::string, Value>;

void to_json(Json& j, const Value& v);
void from_json(const Json& j, Value& v);

// The value under key and true when it exists and is exactly of type T (bool, std::string, Json, Int,
// Int64); otherwise T{} and false.
template <class T>
std::pair<T, bool> GetValue(const Map& m, std::string_view key);
template <class T>
T GetValueOrDefault(const Map& m, std::string_view key, T def) {
  auto [v, ok] = GetValue<T>(m, key);
  return ok ? v : def;
}

// The value under key converted to T (Int, Int64 or double): a float truncates toward zero and is held
// to the target's range; Int takes Int and decimal text; Int64 takes Int and Int64; double takes every
// number. A missing key or a value that does not convert gives T{} and false.
template <class T>
std::pair<T, bool> GetNumberValue(const Map& m, std::string_view key);
template <class T>
T GetNumberValueOrDefault(const Map& m, std::string_view key, T def) {
  auto [v, ok] = GetNumberValue<T>(m, key);
  return ok ? v : def;
}

template <>
std::pair<bool, bool> GetValue<bool>(const Map&, std::string_view);
template <>
std::pair<std::string, bool> GetValue<std::string>(const Map&, std::string_view);
template <>
std::pair<Json, bool> GetValue<Json>(const Map&, std::string_view);
template <>
std::pair<Int, bool> GetValue<Int>(const Map&, std::string_view);
template <>
std::pair<Int64, bool> GetValue<Int64>(const Map&, std::string_view);
template <>
std::pair<Int, bool> GetNumberValue<Int>(const Map&, std::string_view);
template <>
std::pair<Int64, bool> GetNumberValue<Int64>(const Map&, std::string_view);
template <>
std::pair<double, bool> GetNumberValue<double>(const Map&, std::string_view);

}  // namespace kemor::acp_sdk::util
