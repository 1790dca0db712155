#pragma once
// Records list their JSON keys once, in order, inside the struct:
//   KEMOR_FIELDS(io("key", s.field); io.opt("other", s.other);)
// io(...) is always written, io.opt(...) is left out when empty, io.secret(...) is masked when printed,
// io.any(...) takes a JSON value as it is, null included. The list is a member template, so it is
// instantiated only where a record's JSON functions are defined.
//
// The JSON functions are declared beside the type with KEMOR_RECORD(Type); and defined once, in the
// record's .cpp, with KEMOR_RECORD_JSON(Type) from "util/record_io.h".

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <type_traits>

#define KEMOR_FIELDS(...)            \
  template <class S, class Io>       \
  static void Fields(S& s, Io& io) { \
    __VA_ARGS__                      \
  }

#define KEMOR_RECORD(T)                                  \
  void to_json(::nlohmann::ordered_json& j, const T& v); \
  void from_json(const ::nlohmann::ordered_json& j, T& v)

namespace kemor::util::record {

// The part of s that is a B, const when s is: io.embed(util::record::As<Base>(s)) writes and reads the
// keys of an embedded record with the record's own JSON functions.
template <class B, class S>
auto& As(S& s) {
  if constexpr (std::is_const_v<S>) {
    return static_cast<const B&>(s);
  } else {
    return static_cast<B&>(s);
  }
}

// The member named `key` of an object, exact match first, then ignoring letter case; null if absent.
const nlohmann::ordered_json* FindKey(const nlohmann::ordered_json& j, std::string_view key);

}  // namespace kemor::util::record
