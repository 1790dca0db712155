#pragma once
// Field-list JSON for records: a record lists its keys once, in order, in a static `Fields`
// member; the same list writes (keys in order, optional keys left out when empty) and reads
// (key match ignoring letter case, unknown keys ignored, missing or null keys left at zero).

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "definition/records.h"

namespace kemor::definition {
namespace record_io {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v.is_null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsShared<T>::value) {
    return v == nullptr;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    return false;  // a record value is never left out
  }
}

// An absent list, map, optional or shared record is written as null.
template <class T>
Json ToJson(const T& v) {
  if constexpr (IsOptional<T>::value || IsShared<T>::value) {
    return v ? Json(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<float>>) {
    if (v.empty()) return Json(nullptr);
    Json a = Json::array();
    for (float f : v) a.push_back(ToJson(f));
    return a;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty() ? Json(nullptr) : Json(v);
  } else if constexpr (std::is_same_v<T, float>) {
    // The shortest text that reads back as the same float32 (0.1, not 0.10000000149011612).
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf) - 1, v);
    *r.ptr = '\0';
    return ToJson(std::strtod(buf, nullptr));
  } else if constexpr (std::is_floating_point_v<T>) {
    // Whole numbers are written without a fraction, as other peers write them.
    if (v >= -9.0e15 && v <= 9.0e15 && v == static_cast<T>(static_cast<int64_t>(v))) return Json(static_cast<int64_t>(v));
    return Json(v);
  } else {
    return Json(v);
  }
}

template <class T>
void FromJson(const Json& j, T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    v = j;
  } else if constexpr (IsOptional<T>::value) {
    v.emplace();
    j.get_to(*v);
  } else if constexpr (IsShared<T>::value) {
    auto p = std::make_shared<typename T::element_type>();
    j.get_to(*p);
    v = std::move(p);
  } else {
    j.get_to(v);
  }
}

struct Writer {
  Json& j;
  template <class T>
  void operator()(const char* key, const T& v) {
    j[key] = ToJson(v);
  }
  template <class T>
  void opt(const char* key, const T& v) {
    if (!IsEmpty(v)) j[key] = ToJson(v);
  }
};

struct Reader {
  const Json& j;
  template <class T>
  void operator()(const char* key, T& v) {
    const Json* p = FindKey(j, key);
    if (p == nullptr || p->is_null()) return;
    FromJson(*p, v);
  }
  template <class T>
  void opt(const char* key, T& v) {
    (*this)(key, v);
  }
};

template <class T>
concept Listed = requires(const T& c, T& m, Writer& w, Reader& r) {
  T::Fields(c, w);
  T::Fields(m, r);
};

}  // namespace record_io

// The key list of a record: io("key", s.field) always written, io.opt("key", s.field) left out when empty.
#define KEMOR_FIELDS(...)                \
  template <class S, class Io>           \
  static void Fields(S& s, Io& io) {     \
    __VA_ARGS__                          \
  }

template <record_io::Listed T>
void to_json(Json& j, const T& v) {
  j = Json::object();
  record_io::Writer w{j};
  T::Fields(v, w);
}

template <record_io::Listed T>
void from_json(const Json& j, T& v) {
  // A record reads from an object (null leaves it empty); any other value is a decoding error.
  if (!j.is_object() && !j.is_null())
    throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  record_io::Reader r{j};
  T::Fields(v, r);
}

}  // namespace kemor::definition
