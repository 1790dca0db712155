#include "agent-graph/definition/tool.h"

#include <fmt/format.h>

namespace kemor::agent_graph::definition {
namespace {

void RequireToolObject(const Json& j, const char* what) {
  if (!j.is_object()) throw Json::type_error::create(302, fmt::format("{} must be an object", what), &j);
}

const Json* FindToolKey(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

void to_json(Json& j, const Schema& v) {
  j = Json::object();
  if (!v.Type.empty()) j["type"] = v.Type;
  if (!v.Description.empty()) j["description"] = v.Description;
  if (!v.Enum.empty()) j["enum"] = v.Enum;
  if (!v.Properties.empty()) {
    Json props = Json::object();
    for (const auto& [name, s] : v.Properties) props[name] = s;
    j["properties"] = std::move(props);
  }
  if (!v.Required.empty()) j["required"] = v.Required;
  if (v.Items) j["items"] = *v.Items;
}

void from_json(const Json& j, Schema& v) {
  RequireToolObject(j, "schema");
  if (const Json* x = FindToolKey(j, "type")) x->get_to(v.Type);
  if (const Json* x = FindToolKey(j, "description")) x->get_to(v.Description);
  if (const Json* x = FindToolKey(j, "enum")) x->get_to(v.Enum);
  if (const Json* x = FindToolKey(j, "properties")) {
    RequireToolObject(*x, "properties");
    v.Properties.clear();
    for (auto it = x->begin(); it != x->end(); ++it) it.value().get_to(v.Properties[it.key()]);
  }
  if (const Json* x = FindToolKey(j, "required")) x->get_to(v.Required);
  if (const Json* x = FindToolKey(j, "items")) {
    auto items = std::make_shared<Schema>();
    x->get_to(*items);
    v.Items = std::move(items);
  }
}

void to_json(Json& j, const ToolInfo& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["description"] = v.Description;
  j["parameters"] = v.Parameters ? Json(*v.Parameters) : Json();
  j["rawParameters"] = v.RawParameters;
  j["readOnly"] = v.ReadOnly;
}

void from_json(const Json& j, ToolInfo& v) {
  RequireToolObject(j, "tool info");
  if (const Json* x = FindToolKey(j, "name")) x->get_to(v.Name);
  if (const Json* x = FindToolKey(j, "description")) x->get_to(v.Description);
  if (const Json* x = FindToolKey(j, "parameters")) {
    auto s = std::make_shared<Schema>();
    x->get_to(*s);
    v.Parameters = std::move(s);
  }
  if (auto it = j.find("rawParameters"); it != j.end()) v.RawParameters = *it;
  if (const Json* x = FindToolKey(j, "readOnly")) x->get_to(v.ReadOnly);
}

}  // namespace kemor::agent_graph::definition
