#pragma once
// A small text-template engine: literal text mixed with actions in double braces. It accepts
//   field access          {{.Field}} {{.A.B}} {{$x.Field}} {{$}} {{$.Field}}
//   conditions            {{if X}} … {{else if Y}} … {{else}} … {{end}}
//   ranges                {{range .List}} {{range $x := .List}} {{range $i, $x := .List}} … {{end}}
//   calls                 eq ne lt le gt ge and or not len, plus the functions given at parse time, which
//                         take precedence; (sub expressions)
//   literals              "text" (C escapes), `raw text`, integers, true, false
//   trim markers          {{- and -}} remove the white space before or after the action
//   comments              {{/* … */}}
// A value is false when it is false, 0, "", an empty or absent list or an absent record; texts print as
// they are, integers in decimal. Naming a field that the record lacks fails at execution.
//
// Records show their fields to templates through a field list (see reflect.h); a template sees the data
// through Value, which points into the caller's data: it must outlive the execution.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// Inside a record: the fields templates may name, in order. f("Name", s.member) for a field,
// f.embed("Base", util::record::As<Base>(s)) for an embedded record: its fields are reachable directly
// unless the record declares one of the same name, and the embedded record itself by its name.
#define KEMOR_TEMPLATE_FIELDS(...)           \
  template <class S, class F>                \
  static void TemplateFields(S& s, F& f) {   \
    __VA_ARGS__                              \
  }

// Beside the record: declares its template type; the record's .cpp defines it with
// KEMOR_TEMPLATE_RECORD_DEFINE(T, "pkg.T") from "util/texttemplate/reflect.h".
#define KEMOR_TEMPLATE_RECORD(T) const ::kemor::util::texttemplate::Type* TemplateTypeOf(const T*)

namespace kemor::util::texttemplate {

struct Type;

// A value as a template sees it.
struct Value {
  enum class Kind : uint8_t { Nil, Bool, Int, String, Record, List };
  Kind kind = Kind::Nil;
  bool b = false;
  int64_t i = 0;
  std::string_view s;
  const void* ptr = nullptr;   // Record and List: the object
  const Type* type = nullptr;  // Record and List: its shape

  static Value Bool(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
  static Value Int(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value String(std::string_view v) { Value x; x.kind = Kind::String; x.s = v; return x; }
  static Value Object(Kind k, const void* p, const Type* t) {
    Value x;
    x.kind = p ? k : Kind::Nil;
    x.ptr = p;
    x.type = t;
    return x;
  }
};

// The shape of a record or a list type, one static instance per C++ type.
struct Type {
  std::string_view name;  // as errors name the type, e.g. "prompt.BaseInput"
  // Record: sets out to the field named `name`; false when the record has none.
  bool (*field)(const void* obj, std::string_view name, Value& out) = nullptr;
  // List: its length and its element i.
  size_t (*size)(const void* obj) = nullptr;
  Value (*at)(const void* obj, size_t i) = nullptr;
};

// A record as a template's data. TemplateTypeOf is found by argument-dependent look-up.
template <class T>
Value Of(const T& record) {
  return Value::Object(Value::Kind::Record, &record, TemplateTypeOf(&record));
}

// Functions a template may call besides the built-in ones. Results must not point into temporaries.
using Func = base::Result<Value> (*)(std::span<const Value> args);
using FuncMap = std::map<std::string, Func, std::less<>>;

struct Tree;

class Template {
 public:
  // Parses text as the template `name`; errors read "template: <name>:<line>: <what>".
  static base::Result<Template> Parse(std::string name, std::string text, const FuncMap* funcs = nullptr);

  // Appends the output to out. Errors read
  // "template: <name>:<line>:<col>: executing \"<name>\" at <<expression>>: <what>" (the column counts
  // bytes from the line's start, from 0); out then holds what was written before the failure. Safe to call
  // from several threads at once.
  base::Status Execute(std::string& out, const Value& data) const;

  const std::string& Name() const;

 private:
  std::shared_ptr<const Tree> tree_;
};

}  // namespace kemor::util::texttemplate
