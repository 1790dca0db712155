#pragma once
// The visitors that run a record's field list (see util/record.h). Included by .cpp files only.
//
// Writing: keys in list order; io.opt keys left out when empty (a JSON value also when null); an absent
// list, map, optional or shared record written as null; io.list writes an empty list or map as [] or {};
// io.members writes a JSON object only when it has members; io.exact is a JSON value as it is.
// Reading: the key matched exactly first, then without regard to letter case; unknown keys ignored;
// missing or null keys leave the field as it is; a value of the wrong type is a decoding error, as is
// a record given as anything but an object or null (KEMOR_RECORD_JSON_TOLERANT: such a value leaves the
// record as it is; KEMOR_RECORD_JSON_EXACT: besides, keys match only by exact case). io.exact matches its
// key by exact case only, and takes null too.
// Configuration files (KEMOR_RECORD_JSON_FILE): written as settings records are; read strictly, with a
// FileError that names the field.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/record.h"

namespace kemor::util::record {

using Json = nlohmann::ordered_json;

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
struct IsMapOfOptional : std::false_type {};
template <class K, class V, class C, class A>
struct IsMapOfOptional<std::map<K, std::optional<V>, C, A>> : std::true_type {};

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v.is_null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, Json>) {
      return !v.has_value() || v->is_null();
    } else {
      return !v.has_value();
    }
  } else if constexpr (IsShared<T>::value) {
    return v == nullptr;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    return false;  // a record value is never left out
  }
}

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
  template <class T>
  void secret(const char* key, const T& v) {
    (*this)(key, v);
  }
  void any(const char* key, const Json& v) { j[key] = v; }
  // An absent value as null.
  void any(const char* key, const std::optional<Json>& v) { j[key] = v ? *v : Json(nullptr); }
  // Always written; an empty list or map as [] or {}.
  template <class T>
  void list(const char* key, const T& v) {
    if (!v.empty()) {
      j[key] = ToJson(v);
    } else if constexpr (IsMap<T>::value) {
      j[key] = Json::object();
    } else {
      j[key] = Json::array();
    }
  }
  // A JSON object, left out unless it has members.
  void members(const char* key, const Json& v) {
    if (v.is_object() && !v.empty()) j[key] = v;
  }
  void members(const char* key, const std::optional<Json>& v) {
    if (v) members(key, *v);
  }
  void exact(const char* key, const Json& v) { j[key] = v; }
};

// Whether raw may be read into a field of type T: a truth value only from true or false, an integer only
// from a whole number in its range (not 1.5, not true), a floating number only from a number. Other types
// are left to their own from_json.
template <class T>
bool Fits(const Json& raw) {
  if constexpr (IsOptional<T>::value) {
    return Fits<typename T::value_type>(raw);
  } else if constexpr (std::is_same_v<T, bool>) {
    return raw.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    if (raw.is_number_unsigned()) return raw.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (!raw.is_number_integer()) return false;
    auto i = raw.get<int64_t>();
    return i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           (i < 0 || static_cast<uint64_t>(i) <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return raw.is_number();
  } else {
    return true;  // left to the value's own from_json
  }
}

struct Reader {
  const Json& j;
  bool exactKeys = false;  // keys matched by exact case only

  const Json* Find(const char* key) const {
    if (!exactKeys) return FindKey(j, key);
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }
  template <class T>
  void operator()(const char* key, T& v) {
    const Json* p = Find(key);
    if (p == nullptr || p->is_null()) return;
    if (!Fits<T>(*p)) {
      throw Json::type_error::create(302, fmt::format("cannot unmarshal {} into field {}", p->type_name(), key), p);
    }
    FromJson(*p, v);
  }
  template <class T>
  void opt(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void secret(const char* key, T& v) {
    (*this)(key, v);
  }
  // A value taken as it is, null included (into a std::optional<Json>: nullopt only when the key is absent).
  template <class T>
  void any(const char* key, T& v) {
    if (const Json* p = Find(key)) v = *p;
  }
  template <class T>
  void list(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void members(const char* key, T& v) {
    (*this)(key, v);
  }
  // The key matched by exact case only; null taken too.
  void exact(const char* key, Json& v) {
    if (auto it = j.find(key); it != j.end()) v = *it;
  }
};

// Reads as Reader does, but a value of the wrong type stops the reading instead of throwing: its key and
// field go to onError(key, field), for peers that name the failing key in their own words. Numbers are
// held to their field's type: an integer field takes only an integer in its range, a number field only a
// number.
template <class OnError>
struct ReportingReader {
  const Json& j;
  OnError& onError;
  bool failed = false;

  template <class T>
  void operator()(const char* key, T& v) {
    if (failed) return;
    const Json* p = FindKey(j, key);
    if (p == nullptr || p->is_null()) return;
    bool ok = Fits<T>(*p);
    if (ok) {
      try {
        FromJson(*p, v);
      } catch (const Json::exception&) {
        ok = false;
      }
    }
    if (!ok) {
      failed = true;
      onError(key, v);
    }
  }
  template <class T>
  void opt(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void any(const char* key, T& v) {
    if (!failed) Reader{j}.any(key, v);
  }
  template <class T>
  void list(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void members(const char* key, T& v) {
    (*this)(key, v);
  }
  void exact(const char* key, Json& v) {
    if (!failed) Reader{j}.exact(key, v);
  }
};

// Settings and account records: written as their values are (empty lists and maps as [] and {}, numbers
// unchanged, an absent optional as null); read tolerantly: a value of the wrong type, a fraction or an
// integer out of the field's range leaves the field as it is, list and map entries that do not convert
// are dropped (records that are not objects stay as zero records), a shared pointer never comes from JSON.
template <class T>
Json Plain(const T& v) {
  if constexpr (IsOptional<T>::value || IsShared<T>::value) {
    return v ? Json(*v) : Json(nullptr);
  } else if constexpr (IsMapOfOptional<T>::value) {
    Json o = Json::object();
    for (const auto& [k, x] : v) o[k] = Plain(x);
    return o;
  } else {
    return Json(v);
  }
}

// Converts raw into v when its type fits; false leaves v as it was.
template <class T>
bool Take(const Json& raw, T& v);

template <class T>
constexpr bool IsRecordValue = !std::is_arithmetic_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, Json> &&
                               !IsOptional<T>::value && !IsShared<T>::value && !IsVector<T>::value && !IsMap<T>::value;

template <class T>
bool Take(const Json& raw, T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!raw.is_string()) return false;
    v = raw.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!raw.is_boolean()) return false;
    v = raw.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (raw.is_number_unsigned()) {
      auto u = raw.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      v = static_cast<T>(u);
    } else if (raw.is_number_integer()) {
      auto i = raw.get<int64_t>();
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) || i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return false;
      v = static_cast<T>(i);
    } else {
      return false;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!raw.is_number()) return false;
    v = static_cast<T>(raw.get<double>());
  } else if constexpr (std::is_same_v<T, Json>) {
    if (!raw.is_object()) return false;
    v = raw;
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type x{};
    if (!Take(raw, x)) return false;
    v = std::move(x);
  } else if constexpr (IsShared<T>::value) {
    return false;
  } else if constexpr (IsVector<T>::value) {
    if (!raw.is_array()) return false;
    v.clear();
    for (const auto& e : raw) {
      typename T::value_type x{};
      if (Take(e, x) || IsRecordValue<typename T::value_type>) v.push_back(std::move(x));
    }
  } else if constexpr (IsMap<T>::value) {
    if (!raw.is_object()) return false;
    v.clear();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      typename T::mapped_type x{};
      if (Take(*it, x) || IsRecordValue<typename T::mapped_type>) v[it.key()] = std::move(x);
    }
  } else {
    if (!raw.is_object()) return false;
    from_json(raw, v);
  }
  return true;
}

struct LooseWriter {
  Json& j;
  template <class T>
  void operator()(const char* key, const T& v) {
    j[key] = Plain(v);
  }
  // Left out when empty; an optional list or map also when it holds an empty one.
  template <class T>
  void opt(const char* key, const T& v) {
    if constexpr (IsOptional<T>::value) {
      if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value) {
        if (v && v->empty()) return;
      }
    }
    if (!IsEmpty(v)) j[key] = Plain(v);
  }
  template <class T>
  void secret(const char* key, const T& v) {
    (*this)(key, v);
  }
  // A value taken as it is, null included.
  void any(const char* key, const Json& v) { j[key] = v; }
  // A JSON object, written as {} when null.
  void object(const char* key, const Json& v) { j[key] = v.is_null() ? Json::object() : v; }
  // A JSON object, left out unless it is an object with members.
  void members(const char* key, const Json& v) {
    if (v.is_object() && !v.empty()) j[key] = v;
  }
  template <class T>
  void list(const char* key, const T& v) {
    (*this)(key, v);
  }
  void exact(const char* key, const Json& v) { j[key] = v; }
  // The keys of an embedded record, written by its own to_json, in its order.
  template <class B>
  void embed(const B& b) {
    Json part;
    to_json(part, b);
    for (auto it = part.begin(); it != part.end(); ++it) j[it.key()] = *it;
  }
};

struct LooseReader {
  const Json& j;
  template <class T>
  void operator()(const char* key, T& v) {
    const Json* p = FindKey(j, key);
    if (p != nullptr && !p->is_null()) Take(*p, v);
  }
  template <class T>
  void opt(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void secret(const char* key, T& v) {
    (*this)(key, v);
  }
  void any(const char* key, Json& v) {
    if (const Json* p = FindKey(j, key)) v = *p;
  }
  void object(const char* key, Json& v) { (*this)(key, v); }
  void members(const char* key, Json& v) { (*this)(key, v); }
  template <class T>
  void list(const char* key, T& v) {
    (*this)(key, v);
  }
  void exact(const char* key, Json& v) {
    if (auto it = j.find(key); it != j.end()) v = *it;
  }
  // An embedded record reads its keys with its own from_json (strictly, for a protocol record).
  template <class B>
  void embed(B& b) {
    from_json(j, b);
  }
};

// A configuration file value that does not fit its field; what() is the whole message.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
std::string FileTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int";
  } else {
    static_assert(IsMap<T>::value, "a configuration field of another kind");
    return "map[string]" + FileTypeName<typename T::mapped_type>();
  }
}

template <class T>
struct IsFileRecord : std::bool_constant<IsRecordValue<T>> {};
template <class T>
struct IsFileRecord<std::optional<T>> : std::bool_constant<IsRecordValue<T>> {};

template <class T>
FileError FileMismatch(const Json& raw, const char* key) {
  return FileError(fmt::format("cannot unmarshal {} into field {} of type {}", raw.type_name(), key, FileTypeName<T>()));
}

// Reads a present, non-null value of a configuration file: text, truth values and whole numbers (a
// fraction does not fit) must have their JSON type; "cannot unmarshal <JSON type> into field <key> of type
// <type>" otherwise. A map of records is an object ("<key> must be an object") whose null entries stay
// empty. A record is read by its own from_json.
template <class T>
void FileValue(const Json& raw, const char* key, T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!raw.is_string()) throw FileMismatch<T>(raw, key);
    v = raw.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!raw.is_boolean()) throw FileMismatch<T>(raw, key);
    v = raw.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!Fits<T>(raw)) throw FileMismatch<T>(raw, key);
    v = raw.get<T>();
  } else if constexpr (IsOptional<T>::value) {
    v.emplace();
    FileValue(raw, key, *v);
  } else if constexpr (IsMap<T>::value) {
    using V = typename T::mapped_type;
    if (!raw.is_object()) {
      if constexpr (IsFileRecord<V>::value) {
        throw FileError(std::string(key) + " must be an object");
      } else {
        throw FileMismatch<T>(raw, key);
      }
    }
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      V x{};
      if (!IsOptional<V>::value || !it->is_null()) FileValue(*it, key, x);
      v[it.key()] = std::move(x);
    }
  } else {
    from_json(raw, v);
  }
}

struct FileReader {
  const Json& j;
  template <class T>
  void operator()(const char* key, T& v) {
    const Json* p = FindKey(j, key);
    if (p != nullptr && !p->is_null()) FileValue(*p, key, v);
  }
  template <class T>
  void opt(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void secret(const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void list(const char* key, T& v) {
    (*this)(key, v);
  }
};

// A configuration file record given as anything but an object: a FileError with the text notObject, or,
// when notObject is null, the record stays as it is.
template <class T>
void FileRead(const Json& j, T& v, const char* notObject) {
  if (!j.is_object()) {
    if (notObject != nullptr) throw FileError(notObject);
    return;
  }
  FileReader r{j};
  T::Fields(v, r);
}

// "Name{Field: value, ...}" for logs: the field's name is its key with the first letter in upper case;
// text is quoted, secrets show as "***" (or "" when empty), records and JSON values as JSON text.
struct Printer {
  std::string out;
  bool first = true;
  template <class T>
  static std::string Show(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      return "\"" + v + "\"";
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return fmt::format("{}", v);
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (std::is_arithmetic_v<typename T::value_type>) {
        return v ? Show(*v) : std::string("<nil>");
      } else {
        return Plain(v).dump();
      }
    } else {
      return Plain(v).dump();
    }
  }
  void Add(const char* key, const std::string& shown) {
    if (!first) out += ", ";
    first = false;
    std::string name(key);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    out += name;
    out += ": ";
    out += shown;
  }
  template <class T>
  void operator()(const char* key, const T& v) {
    Add(key, Show(v));
  }
  template <class T>
  void opt(const char* key, const T& v) {
    Add(key, Show(v));
  }
  void secret(const char* key, const std::string& v) { Add(key, v.empty() ? "\"\"" : "\"***\""); }
  void any(const char* key, const Json& v) { Add(key, v.dump()); }
  void any(const char* key, const std::optional<Json>& v) { Add(key, v ? v->dump() : std::string("null")); }
  template <class T>
  void list(const char* key, const T& v) {
    Add(key, Show(v));
  }
  template <class T>
  void members(const char* key, const T& v) {
    Add(key, Show(v));
  }
  void exact(const char* key, const Json& v) { Add(key, v.dump()); }
};

template <class T>
std::string Print(const char* name, const T& v) {
  Printer p{std::string(name) + "{"};
  T::Fields(v, p);
  return p.out + "}";
}

template <class T>
void LooseWrite(Json& j, const T& v) {
  j = Json::object();
  LooseWriter w{j};
  T::Fields(v, w);
}

template <class T>
void LooseRead(const Json& j, T& v) {
  LooseReader r{j};
  T::Fields(v, r);
}

template <class T>
void Write(Json& j, const T& v) {
  j = Json::object();
  Writer w{j};
  T::Fields(v, w);
}

template <class T>
void Read(const Json& j, T& v) {
  if (!j.is_object() && !j.is_null())
    throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  Reader r{j};
  T::Fields(v, r);
}

// Reads as Read does; a value that is not an object leaves v as it is. exactKeys: keys match only by
// exact case.
template <class T>
void ReadObject(const Json& j, T& v, bool exactKeys = false) {
  if (!j.is_object()) return;
  Reader r{j, exactKeys};
  T::Fields(v, r);
}

// Reads j (an object) into v with a ReportingReader; false once a value had the wrong type.
template <class T, class OnError>
bool ReadReporting(const Json& j, T& v, OnError onError) {
  ReportingReader<OnError> r{j, onError};
  T::Fields(v, r);
  return !r.failed;
}

}  // namespace kemor::util::record

// Defines the JSON functions declared by KEMOR_RECORD(T), in the record's namespace.
#define KEMOR_RECORD_JSON(T)                                                                           \
  void to_json(::nlohmann::ordered_json& j, const T& v) { ::kemor::util::record::Write(j, v); }        \
  void from_json(const ::nlohmann::ordered_json& j, T& v) { ::kemor::util::record::Read(j, v); }

// As KEMOR_RECORD_JSON, for records whose reader passes over a value that is not an object.
#define KEMOR_RECORD_JSON_TOLERANT(T)                                                                  \
  void to_json(::nlohmann::ordered_json& j, const T& v) { ::kemor::util::record::Write(j, v); }        \
  void from_json(const ::nlohmann::ordered_json& j, T& v) { ::kemor::util::record::ReadObject(j, v); }

// As KEMOR_RECORD_JSON_TOLERANT, for records whose keys are read only by their exact case.
#define KEMOR_RECORD_JSON_EXACT(T)                                                                     \
  void to_json(::nlohmann::ordered_json& j, const T& v) { ::kemor::util::record::Write(j, v); }        \
  void from_json(const ::nlohmann::ordered_json& j, T& v) { ::kemor::util::record::ReadObject(j, v, true); }

// Defines the JSON functions of a settings or account record (see LooseWriter, LooseReader).
#define KEMOR_RECORD_JSON_LOOSE(T)                                                                      \
  void to_json(::nlohmann::ordered_json& j, const T& v) { ::kemor::util::record::LooseWrite(j, v); }    \
  void from_json(const ::nlohmann::ordered_json& j, T& v) { ::kemor::util::record::LooseRead(j, v); }

// Defines the JSON functions of a configuration file record (see FileValue, FileRead).
#define KEMOR_RECORD_JSON_FILE(T, notObject)                                                            \
  void to_json(::nlohmann::ordered_json& j, const T& v) { ::kemor::util::record::LooseWrite(j, v); }    \
  void from_json(const ::nlohmann::ordered_json& j, T& v) { ::kemor::util::record::FileRead(j, v, notObject); }
