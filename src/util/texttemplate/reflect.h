#pragma once
// The field-list visitors behind KEMOR_TEMPLATE_RECORD_DEFINE; include from .cpp files only.
//
// Field types: std::string, bool, integers (and enums of integer type), records with a template field
// list, std::vector, std::shared_ptr, std::optional and plain pointers of those. An absent pointer or
// optional is nil.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/texttemplate/template.h"

namespace kemor::util::texttemplate::reflect {

template <class X>
Value ValueOf(const X& x);

template <class E>
struct ListType {
  static size_t Size(const void* obj) { return static_cast<const std::vector<E>*>(obj)->size(); }
  static Value At(const void* obj, size_t i) { return ValueOf((*static_cast<const std::vector<E>*>(obj))[i]); }
  static const Type* Get() {
    static const Type type{"list", nullptr, &Size, &At};
    return &type;
  }
};

template <class X>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
template <class X>
struct IsShared : std::false_type {};
template <class E>
struct IsShared<std::shared_ptr<E>> : std::true_type {};
template <class X>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

template <class X>
Value ValueOf(const X& x) {
  if constexpr (std::is_same_v<X, std::string> || std::is_same_v<X, std::string_view>) {
    return Value::String(x);
  } else if constexpr (std::is_same_v<X, const char*> || std::is_same_v<X, char*>) {
    return x ? Value::String(x) : Value{};
  } else if constexpr (std::is_same_v<X, bool>) {
    return Value::Bool(x);
  } else if constexpr (std::is_integral_v<X>) {
    return Value::Int(static_cast<int64_t>(x));
  } else if constexpr (std::is_enum_v<X>) {
    return Value::Int(static_cast<int64_t>(x));
  } else if constexpr (IsVector<X>::value) {
    return Value::Object(Value::Kind::List, &x, ListType<typename X::value_type>::Get());
  } else if constexpr (IsShared<X>::value) {
    return x ? ValueOf(*x) : Value{};
  } else if constexpr (IsOptional<X>::value) {
    return x ? ValueOf(*x) : Value{};
  } else if constexpr (std::is_pointer_v<X>) {
    return x ? ValueOf(*x) : Value{};
  } else {
    return Value::Object(Value::Kind::Record, &x, TemplateTypeOf(&x));
  }
}

// First pass: the record's own fields (an embedded record counts as a field under its name).
struct OwnFieldFinder {
  std::string_view name;
  Value* out;
  bool found = false;
  template <class X>
  void operator()(std::string_view n, const X& x) {
    if (!found && n == name) {
      *out = ValueOf(x);
      found = true;
    }
  }
  template <class B>
  void embed(std::string_view n, const B& b) {
    (*this)(n, b);
  }
};

// Second pass: the fields of the embedded records, in order.
struct EmbeddedFieldFinder {
  std::string_view name;
  Value* out;
  bool found = false;
  template <class X>
  void operator()(std::string_view, const X&) {}
  template <class B>
  void embed(std::string_view, const B& b) {
    if (!found) found = TemplateTypeOf(&b)->field(&b, name, *out);
  }
};

template <class T>
bool FindField(const void* obj, std::string_view name, Value& out) {
  const T& rec = *static_cast<const T*>(obj);
  OwnFieldFinder own{name, &out};
  T::TemplateFields(rec, own);
  if (own.found) return true;
  EmbeddedFieldFinder embedded{name, &out};
  T::TemplateFields(rec, embedded);
  return embedded.found;
}

}  // namespace kemor::util::texttemplate::reflect

// Defines TemplateTypeOf(const T*) for a record with KEMOR_TEMPLATE_FIELDS; `name` is how errors name it.
#define KEMOR_TEMPLATE_RECORD_DEFINE(T, name)                                                      \
  const ::kemor::util::texttemplate::Type* TemplateTypeOf(const T*) {                              \
    static const ::kemor::util::texttemplate::Type type{                                           \
        name, &::kemor::util::texttemplate::reflect::FindField<T>, nullptr, nullptr};              \
    return &type;                                                                                  \
  }
