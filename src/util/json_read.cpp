#include "util/json_read.h"

#include <algorithm>

namespace kemor::util::jsonread {
namespace {
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
base::Status TypeError(std::string_view key, const Json& v, std::string_view want) {
  return base::Failf("cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}
}  // namespace

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

base::Status String(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return base::Ok();
  if (!v->is_string()) return TypeError(key, *v, "string");
  out = v->get<std::string>();
  return base::Ok();
}

base::Status Bool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return base::Ok();
  if (!v->is_boolean()) return TypeError(key, *v, "bool");
  out = v->get<bool>();
  return base::Ok();
}

base::Status Int(const Json& obj, std::string_view key, int64_t& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return base::Ok();
  if (!v->is_number_integer()) return TypeError(key, *v, "int");
  out = v->get<int64_t>();
  return base::Ok();
}

base::Status StringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return base::Ok();
  if (!v->is_object()) return TypeError(key, *v, "map[string]string");
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) return TypeError(key, *it, "string");
    out[it.key()] = it->get<std::string>();
  }
  return base::Ok();
}

}  // namespace kemor::util::jsonread
