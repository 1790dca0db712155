#pragma once
// Lenient reading and writing helpers shared by the record files: keys match exactly first, then
// without regard to letter case; a missing key or a value of the wrong type leaves the field at zero.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/json_read.h"
#include "definition/records.h"

namespace kemor::config::records::recjson {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

inline const Json* At(const Json& j, const char* key) {
  const Json* v = util::jsonread::Find(j, key);
  return v && !v->is_null() ? v : nullptr;
}

inline void Str(const Json& j, const char* key, std::string& out) {
  if (const auto* v = At(j, key); v && v->is_string()) out = v->get<std::string>();
}
inline void Bool(const Json& j, const char* key, bool& out) {
  if (const auto* v = At(j, key); v && v->is_boolean()) out = v->get<bool>();
}
template <class T>
void Int(const Json& j, const char* key, T& out) {
  // Integral values only: a fraction or a value out of the field's range leaves the field alone.
  const auto* v = At(j, key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) out = static_cast<T>(u);
  } else if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    if (i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        i <= static_cast<int64_t>(std::numeric_limits<T>::max()))
      out = static_cast<T>(i);
  }
}
template <class T>
void Num(const Json& j, const char* key, T& out) {
  if (const auto* v = At(j, key); v && v->is_number()) out = static_cast<T>(v->get<double>());
}
inline void StrList(const Json& j, const char* key, std::vector<std::string>& out) {
  const auto* v = At(j, key);
  if (!v || !v->is_array()) return;
  out.clear();
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
}
inline void StrMap(const Json& j, const char* key, std::map<std::string, std::string>& out) {
  const auto* v = At(j, key);
  if (!v || !v->is_object()) return;
  out.clear();
  for (auto it = v->begin(); it != v->end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
}
inline void Obj(const Json& j, const char* key, OJson& out) {
  if (const auto* v = At(j, key); v && v->is_object()) out = OJson(*v);
}
inline void Any(const Json& j, const char* key, OJson& out) {
  if (const auto* v = util::jsonread::Find(j, key)) out = OJson(*v);
}

// Decoding of one nested record; records of package definition read ordered JSON.
template <class T>
void Decode(const Json& j, T& out) {
  from_json(j, out);
}
inline void Decode(const Json& j, definition::ContextItem& out) { definition::from_json(definition::Json(j), out); }
inline void Decode(const Json& j, definition::BaseResult& out) { definition::from_json(definition::Json(j), out); }

template <class T>
void Rec(const Json& j, const char* key, T& out) {
  if (const auto* v = At(j, key); v && v->is_object()) Decode(*v, out);
}
template <class T>
void RecList(const Json& j, const char* key, std::vector<T>& out) {
  const auto* v = At(j, key);
  if (!v || !v->is_array()) return;
  out.clear();
  for (const auto& e : *v) {
    T x{};
    if (e.is_object()) Decode(e, x);
    out.push_back(std::move(x));
  }
}
template <class T>
void OptRec(const Json& j, const char* key, std::optional<T>& out) {
  if (const auto* v = At(j, key); v && v->is_object()) {
    out.emplace();
    Decode(*v, *out);
  }
}
template <class T>
void RecMap(const Json& j, const char* key, std::map<std::string, T>& out) {
  const auto* v = At(j, key);
  if (!v || !v->is_object()) return;
  out.clear();
  for (auto it = v->begin(); it != v->end(); ++it) {
    T x{};
    if (it->is_object()) Decode(*it, x);
    out[it.key()] = std::move(x);
  }
}
// A live object held by pointer (a connection) never comes from JSON.
template <class T>
void PtrRec(const Json&, const char*, std::shared_ptr<T>&) {}

// A list written as an array, empty or not.
template <class T>
void PutList(OJson& j, const char* key, const std::vector<T>& list) {
  OJson a = OJson::array();
  for (const auto& e : list) a.push_back(OJson(e));
  j[key] = std::move(a);
}

// The keys of an embedded record, in its own order, ahead of the keys written after it.
inline void Embed(OJson& j, const OJson& part) {
  for (auto it = part.begin(); it != part.end(); ++it) j[it.key()] = *it;
}
template <class T>
  requires std::is_same_v<T, definition::BaseResult> || std::is_same_v<T, definition::ContextItem>
void Embed(OJson& j, const T& part) {
  definition::Json d;
  definition::to_json(d, part);
  Embed(j, d);
}
template <class T>
void Base(const Json& j, T& out) {
  Decode(j, out);
}

// Renders "Name{Field: value, ...}" for logs, with secrets masked.
class Fields {
 public:
  explicit Fields(const char* name) : out_(std::string(name) + "{") {}
  void Text(const char* name, const std::string& v) { Add(name, "\"" + v + "\""); }
  void Secret(const char* name, const std::string& v) { Add(name, v.empty() ? "\"\"" : "\"***\""); }
  template <class T>
  void Value(const char* name, const T& v) {
    Add(name, fmt::format("{}", v));
  }
  void Raw(const char* name, const std::string& v) { Add(name, v); }
  std::string Done() const { return out_ + "}"; }

 private:
  void Add(const char* name, const std::string& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += v;
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace kemor::config::records::recjson
