#pragma once
// JSON helpers: decoding that falls back to a forgiving field-by-field pass (numbers and booleans
// given as text, a single value where a list is expected, comma-separated lists, JSON inside a
// string), encoding that never fails, and strict decoding with a fixed log line.
//
// A record takes part through its field list (util/record.h); each listed key is matched exactly:
//   struct Input {
//     std::string Path; int64_t Limit = 0; std::vector<std::string> Tags;
//     KEMOR_FIELDS(io("path", s.Path); io.opt("limit", s.Limit); io("tags", s.Tags);)
//   };
// Field kinds: bool, signed and unsigned integers of every width, float and double, std::string,
// std::vector, std::array, std::map with text keys, nested records, std::optional / std::unique_ptr /
// std::shared_ptr (allocated on demand) and nlohmann JSON values (any value).

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/strings.h"

namespace kemor::util {

namespace lenient {
class FieldReader;
}

// A record with a field list (KEMOR_FIELDS).
template <class T>
concept LenientRecord = requires(T& v, lenient::FieldReader& io) { T::Fields(v, io); };

// The error of Unmarshal when both passes fail; carries the strict decoder's error.
struct UnmarshalError {
  base::Error Strict;
};

namespace lenient {

enum class Mode { Strict, Lenient };

// Default text of a floating number: shortest digits, exponent form below 1e-4 and from 1e6 on.
std::string FloatText(double v);
// The default printed form of a raw value ("42", "true", "2.5", "[1 2]", "map[a:1]").
std::string PrintedForm(const nlohmann::json& v);
// JSON type name of a raw value for messages ("string", "number", "bool", "array", "object").
std::string RawTypeName(const nlohmann::json& v);

base::Status ParseInt64(std::string_view s, int64_t& out);
base::Status ParseUint64(std::string_view s, uint64_t& out);
base::Status ParseFloat64(std::string_view s, double& out);
base::Status ParseBoolText(std::string_view s, bool& out);
// Decodes text as JSON; nullopt on a syntax error (error text in *err).
std::optional<nlohmann::json> TryParse(std::string_view text, std::string* err);
// fixBasicJSONIssues: the JSON text inside a quoted, escaped JSON string.
std::string FixBasicJSONIssues(std::string_view data);

template <class T>
struct Conv;

// setFieldValue: null leaves the field as it is; otherwise the field type's converter.
template <class T>
base::Status SetValue(T& field, const nlohmann::json& raw, Mode mode) {
  if (raw.is_null()) {
    if constexpr (requires { Conv<T>::SetNull(field, mode); }) {
      Conv<T>::SetNull(field, mode);
    }
    return base::Ok();
  }
  return Conv<T>::Set(field, raw, mode);
}

template <class T>
std::string OutOfRange(const std::string& text) {
  return fmt::format("value {} is out of range for {}{}", text, std::is_signed_v<T> ? "int" : "uint", sizeof(T) * 8);
}

template <>
struct Conv<bool> {
  static base::Status Set(bool& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_boolean()) {
      f = raw.get<bool>();
      return base::Ok();
    }
    if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a bool field");
    if (raw.is_string()) return ParseBoolText(raw.get_ref<const std::string&>(), f);
    if (raw.is_number()) {
      f = PrintedForm(raw) != "0";
      return base::Ok();
    }
    return base::Fail("cannot convert " + RawTypeName(raw) + " to bool");
  }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct Conv<T> {
  static base::Status Store(T& f, int64_t v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return base::Fail(OutOfRange<T>(std::to_string(v)));
      }
    } else {
      if (v < 0) return base::Fail("negative value cannot be assigned to uint field");
      if (static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return base::Fail(OutOfRange<T>(std::to_string(v)));
    }
    f = static_cast<T>(v);
    return base::Ok();
  }
  static base::Status StoreU(T& f, uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return base::Fail(OutOfRange<T>(std::to_string(v)));
    f = static_cast<T>(v);
    return base::Ok();
  }
  static base::Status Set(T& f, const nlohmann::json& raw, Mode mode) {
    const char* kind = std::is_signed_v<T> ? "int" : "uint";
    if (raw.is_number_unsigned()) return StoreU(f, raw.get<uint64_t>());
    if (raw.is_number_integer()) return Store(f, raw.get<int64_t>());
    if (mode == Mode::Strict) {
      return base::Fail(fmt::format("json: cannot unmarshal {} into an {} field", RawTypeName(raw), kind));
    }
    if (raw.is_number_float()) {
      double d = std::trunc(raw.get<double>());
      if (!std::is_signed_v<T> && d < 0) return base::Fail("negative value cannot be assigned to uint field");
      // The range of T, checked in double before converting.
      if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
            d < std::ldexp(1.0, std::numeric_limits<T>::digits))) {
        return base::Fail(OutOfRange<T>(FloatText(raw.get<double>())));
      }
      f = static_cast<T>(d);
      return base::Ok();
    }
    if (raw.is_string()) {
      const std::string& s = raw.get_ref<const std::string&>();
      if constexpr (std::is_signed_v<T>) {
        int64_t v = 0;
        KEMOR_TRY(ParseInt64(s, v));
        return Store(f, v);
      } else {
        uint64_t v = 0;
        KEMOR_TRY(ParseUint64(s, v));
        return StoreU(f, v);
      }
    }
    return base::Fail(fmt::format("cannot convert {} to {}", RawTypeName(raw), kind));
  }
};

template <std::floating_point T>
struct Conv<T> {
  static base::Status Set(T& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_number()) {
      f = static_cast<T>(raw.get<double>());
      return base::Ok();
    }
    if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a float field");
    if (raw.is_string()) {
      double v = 0;
      KEMOR_TRY(ParseFloat64(raw.get_ref<const std::string&>(), v));
      f = static_cast<T>(v);
      return base::Ok();
    }
    return base::Fail("cannot convert " + RawTypeName(raw) + " to float");
  }
};

template <>
struct Conv<std::string> {
  static base::Status Set(std::string& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_string()) {
      f = raw.get<std::string>();
      return base::Ok();
    }
    if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a string field");
    f = PrintedForm(raw);
    return base::Ok();
  }
};

template <class J>
struct JsonConv {
  static base::Status Set(J& f, const nlohmann::json& raw, Mode) {
    f = J(raw);
    return base::Ok();
  }
  static void SetNull(J& f, Mode mode) {
    if (mode == Mode::Strict) f = nullptr;
  }
};
template <>
struct Conv<nlohmann::json> : JsonConv<nlohmann::json> {};
template <>
struct Conv<nlohmann::ordered_json> : JsonConv<nlohmann::ordered_json> {};

template <class T>
struct Conv<std::vector<T>> {
  static void FromArray(std::vector<T>& f, const nlohmann::json& arr, Mode mode) {
    std::vector<T> out(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) {
      if (!SetValue(out[i], arr[i], mode)) out[i] = T{};  // a failed element stays at its zero value
    }
    f = std::move(out);
  }
  static base::Status Set(std::vector<T>& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_array()) {
      if (mode == Mode::Strict) {
        std::vector<T> out(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) KEMOR_TRY(SetValue(out[i], raw[i], mode));
        f = std::move(out);
        return base::Ok();
      }
      FromArray(f, raw, mode);
      return base::Ok();
    }
    if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a list field");
    if (raw.is_string()) {
      std::string_view s = raw.get_ref<const std::string&>();
      std::string err;
      std::string trimmed(base::TrimSpace(s));
      if (auto parsed = TryParse(trimmed, &err); parsed && parsed->is_array()) {
        FromArray(f, *parsed, mode);
        return base::Ok();
      } else if (parsed) {
        err = "json: cannot unmarshal " + RawTypeName(*parsed) + " into a list";
      }
      if constexpr (std::is_same_v<T, std::string>) {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (true) {
          size_t comma = trimmed.find(',', start);
          pieces.emplace_back(base::TrimSpace(std::string_view(trimmed).substr(
              start, comma == std::string::npos ? std::string::npos : comma - start)));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        f = std::move(pieces);
        return base::Ok();
      } else {
        return base::Fail("cannot parse string as slice, err = " + err);
      }
    }
    T one{};
    KEMOR_TRY(SetValue(one, raw, mode));
    f = std::vector<T>{std::move(one)};
    return base::Ok();
  }
  static void SetNull(std::vector<T>& f, Mode mode) {
    if (mode == Mode::Strict) f.clear();
  }
};

template <class T, size_t N>
struct Conv<std::array<T, N>> {
  static base::Status Set(std::array<T, N>& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_string() && mode == Mode::Lenient) {
      if (auto parsed = TryParse(raw.get_ref<const std::string&>(), nullptr); parsed && parsed->is_array()) {
        return Set(f, *parsed, mode);
      }
      return base::Ok();
    }
    if (!raw.is_array()) {
      if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into an array field");
      return base::Ok();
    }
    for (size_t i = 0; i < N && i < raw.size(); ++i) {
      auto s = SetValue(f[i], raw[i], mode);
      if (!s && mode == Mode::Strict) return s;
    }
    return base::Ok();
  }
};

template <class T>
struct Conv<std::map<std::string, T>> {
  static base::Status Set(std::map<std::string, T>& f, const nlohmann::json& raw, Mode mode) {
    if (raw.is_string() && mode == Mode::Lenient) {
      if (auto parsed = TryParse(raw.get_ref<const std::string&>(), nullptr); parsed && parsed->is_object()) {
        return Set(f, *parsed, mode);
      }
      return base::Ok();
    }
    if (!raw.is_object()) {
      if (mode == Mode::Strict) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a map field");
      return base::Ok();
    }
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      T v{};
      auto s = SetValue(v, it.value(), mode);
      if (!s) {
        if (mode == Mode::Strict) return s;
        continue;  // entries that do not convert are left out
      }
      f[it.key()] = std::move(v);
    }
    return base::Ok();
  }
};

template <class T>
struct Conv<std::optional<T>> {
  static base::Status Set(std::optional<T>& f, const nlohmann::json& raw, Mode mode) {
    if (!f) f.emplace();
    return SetValue(*f, raw, mode);
  }
  static void SetNull(std::optional<T>& f, Mode mode) {
    if (mode == Mode::Strict) f.reset();
  }
};

template <class T>
struct Conv<std::unique_ptr<T>> {
  static base::Status Set(std::unique_ptr<T>& f, const nlohmann::json& raw, Mode mode) {
    if (!f) f = std::make_unique<T>();
    return SetValue(*f, raw, mode);
  }
  static void SetNull(std::unique_ptr<T>& f, Mode mode) {
    if (mode == Mode::Strict) f.reset();
  }
};

template <class T>
struct Conv<std::shared_ptr<T>> {
  static base::Status Set(std::shared_ptr<T>& f, const nlohmann::json& raw, Mode mode) {
    if (!f) f = std::make_shared<T>();
    return SetValue(*f, raw, mode);
  }
  static void SetNull(std::shared_ptr<T>& f, Mode mode) {
    if (mode == Mode::Strict) f.reset();
  }
};

template <LenientRecord T>
struct Conv<T> {
  static base::Status Set(T& f, const nlohmann::json& raw, Mode mode);
};

// Runs a record's field list over a JSON object, in list order. Keys match exactly; an empty key and
// "-" are never read. The first error stops a lenient pass; a strict pass goes on and keeps the first.
class FieldReader {
 public:
  FieldReader(const nlohmann::json& obj, Mode mode) : obj_(obj), mode_(mode) {}

  template <class T>
  void operator()(const char* key, T& f) {
    Set(key, f);
  }
  template <class T>
  void opt(const char* key, T& f) {
    Set(key, f);
  }
  template <class T>
  void secret(const char* key, T& f) {
    Set(key, f);
  }
  template <class J>
  void any(const char* key, J& f) {
    Set(key, f);
  }
  template <class J>
  void object(const char* key, J& f) {
    Set(key, f);
  }
  template <class J>
  void members(const char* key, J& f) {
    Set(key, f);
  }
  template <class T>
  void list(const char* key, T& f) {
    Set(key, f);
  }
  template <class J>
  void exact(const char* key, J& f) {
    Set(key, f);
  }
  // An embedded record's keys sit beside the outer record's own.
  template <class B>
  void embed(B& b) {
    B::Fields(b, *this);
  }

  base::Status Status() const {
    if (first_) return base::Fail(*first_);
    return base::Ok();
  }

 private:
  template <class T>
  void Set(std::string_view key, T& f) {
    if (stopped_ || key.empty() || key == "-") return;
    auto it = obj_.find(key);
    if (it == obj_.end()) return;
    if (auto s = SetValue(f, *it, mode_); !s) {
      if (!first_) first_ = s.error();
      stopped_ = mode_ == Mode::Lenient;
    }
  }

  const nlohmann::json& obj_;
  Mode mode_;
  std::optional<base::Error> first_;
  bool stopped_ = false;
};

// Fills the record's fields from a JSON object in list order.
template <LenientRecord T>
base::Status DecodeObject(T& v, const nlohmann::json& obj, Mode mode) {
  FieldReader r(obj, mode);
  T::Fields(v, r);
  return r.Status();
}

// smartFieldParse
template <class T>
base::Status SmartFieldParse(std::string_view data, T& v) {
  if constexpr (!LenientRecord<T>) {
    return base::Fail("target must be a pointer to struct");
  } else {
    std::string err;
    auto obj = TryParse(data, &err);
    if (!obj || !obj->is_object()) {
      if (obj) err = "json: cannot unmarshal " + RawTypeName(*obj) + " into an object";
      auto fixed = TryParse(FixBasicJSONIssues(data), nullptr);
      if (!fixed || !fixed->is_object()) return base::Fail("unable to parse JSON data: " + err);
      obj = std::move(fixed);
    }
    return DecodeObject(v, *obj, Mode::Lenient);
  }
}

template <LenientRecord T>
base::Status Conv<T>::Set(T& f, const nlohmann::json& raw, Mode mode) {
  if (mode == Mode::Strict) {
    if (!raw.is_object()) return base::Fail("json: cannot unmarshal " + RawTypeName(raw) + " into a record field");
    return DecodeObject(f, raw, mode);
  }
  if (raw.is_string()) return SmartFieldParse(raw.get_ref<const std::string&>(), f);
  if (raw.is_object()) return SmartFieldParse(raw.dump(), f);
  return base::Ok();
}

// Strict decoding of a whole text into v.
template <class T>
base::Status StrictDecode(std::string_view data, T& v) {
  std::string err;
  auto j = TryParse(data, &err);
  if (!j) return base::Fail(err);
  if constexpr (LenientRecord<T>) {
    if (j->is_null()) return base::Ok();
    if (!j->is_object()) return base::Fail("json: cannot unmarshal " + RawTypeName(*j) + " into an object");
    return DecodeObject(v, *j, Mode::Strict);
  } else if constexpr (requires { Conv<T>::Set(v, *j, Mode::Strict); }) {
    return SetValue(v, *j, Mode::Strict);
  } else {
    try {
      j->get_to(v);
      return base::Ok();
    } catch (const std::exception& e) {
      return base::Fail(e.what());
    }
  }
}

// Encodes with the engine's JSON form: no spaces, "<", ">", "&", U+2028 and U+2029 escaped inside
// strings. Fails on invalid UTF-8 and on not-a-number or infinite numbers.
base::Result<std::string> Encode(const nlohmann::ordered_json& j);
// Escapes "<", ">", "&", U+2028 and U+2029 in encoded JSON text, as Go's encoder writes them.
std::string EscapeHtmlInJson(std::string_view text);
base::Result<std::string> Encode(const nlohmann::json& j);
void LogEncodeFailure(const base::Error& e);
void LogStrictFailure();

}  // namespace lenient

// Strict decoding first; when it fails, the lenient field-by-field pass. When both fail the error
// reads "JSON unmarshal failed: standard library error: <strict>; smart field parse error: <lenient>"
// and carries the strict error as an UnmarshalError payload.
template <class T>
base::Status Unmarshal(std::string_view data, T& v) {
  auto strict = lenient::StrictDecode(data, v);
  if (strict) return base::Ok();
  auto smart = lenient::SmartFieldParse(data, v);
  if (smart) return base::Ok();
  return base::Fail(base::Error::WithPayload(
      UnmarshalError{strict.error()},
      fmt::format("JSON unmarshal failed: standard library error: {}; smart field parse error: {}",
                  strict.error().String(), smart.error().String())));
}

// The value's JSON text; "" for an absent value (empty optional, null pointer) and, with a log line,
// for a value that has no JSON form.
template <class T>
std::string ToJsonStr(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    if (!v.has_value()) return "";
    return ToJsonStr(*v);
  } else if constexpr (std::is_pointer_v<T> || requires { typename T::element_type; v.get(); }) {
    if (v == nullptr) return "";
    return ToJsonStr(*v);
  } else {
    base::Result<std::string> r;
    try {
      if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
        r = lenient::Encode(nlohmann::ordered_json(v));
      } else {
        r = lenient::Encode(nlohmann::json(v));
      }
    } catch (const std::exception& e) {
      r = base::Fail(e.what());
    }
    if (!r) {
      lenient::LogEncodeFailure(r.error());
      return "";
    }
    return *r;
  }
}

// Strict decoding; on failure logs "Failed to parse chat system event params" and returns the error.
template <class T>
base::Status UnmarshalToObject(std::string_view jsonStr, T& target) {
  auto s = lenient::StrictDecode(jsonStr, target);
  if (!s) lenient::LogStrictFailure();
  return s;
}

}  // namespace kemor::util
