#include "agent-graph/openai_records.h"

namespace kemor::agent_graph {
namespace {

template <class T>
void Get(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<T>();
}

FunctionCall ParseFunction(const nlohmann::json& j) {
  FunctionCall f;
  Get(j, "name", f.name);
  Get(j, "arguments", f.arguments);
  return f;
}

ChatUsage ParseUsage(const nlohmann::json& j) {
  ChatUsage u;
  Get(j, "prompt_tokens", u.prompt_tokens);
  Get(j, "completion_tokens", u.completion_tokens);
  Get(j, "total_tokens", u.total_tokens);
  if (auto it = j.find("completion_tokens_details"); it != j.end() && it->is_object()) Get(*it, "reasoning_tokens", u.reasoning_tokens);
  if (auto it = j.find("prompt_tokens_details"); it != j.end() && it->is_object()) Get(*it, "cached_tokens", u.cached_tokens);
  return u;
}

}  // namespace

StreamChunk ParseStreamChunk(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "chunk is not an object", &j);
  StreamChunk c;
  Get(j, "id", c.id);
  Get(j, "created", c.created);
  Get(j, "model", c.model);
  Get(j, "object", c.object);
  Get(j, "system_fingerprint", c.system_fingerprint);
  if (auto it = j.find("usage"); it != j.end() && it->is_object()) c.usage = ParseUsage(*it);
  if (auto it = j.find("choices"); it != j.end() && it->is_array()) {
    for (const auto& cj : *it) {
      StreamChoice ch;
      Get(cj, "index", ch.index);
      Get(cj, "finish_reason", ch.finish_reason);
      if (auto d = cj.find("delta"); d != cj.end() && d->is_object()) {
        Get(*d, "role", ch.delta.role);
        Get(*d, "content", ch.delta.content);
        Get(*d, "reasoning_content", ch.delta.reasoning_content);
        if (auto f = d->find("function_call"); f != d->end() && f->is_object()) ch.delta.function_call = ParseFunction(*f);
        if (auto tc = d->find("tool_calls"); tc != d->end() && tc->is_array()) {
          for (const auto& tj : *tc) {
            ToolCall t;
            if (auto ix = tj.find("index"); ix != tj.end() && ix->is_number_integer()) t.index = ix->get<int64_t>();
            Get(tj, "id", t.id);
            Get(tj, "type", t.type);
            Get(tj, "call_id", t.call_id);
            if (auto f = tj.find("function"); f != tj.end() && f->is_object()) t.function = ParseFunction(*f);
            ch.delta.tool_calls.push_back(std::move(t));
          }
        }
      }
      c.choices.push_back(std::move(ch));
    }
  }
  return c;
}

void to_json(nlohmann::ordered_json& j, const ToolCall& t) {
  j = nlohmann::ordered_json{{"id", t.id}, {"type", t.type}, {"function", {{"name", t.function.name}, {"arguments", t.function.arguments}}}};
  if (!t.call_id.empty()) j["call_id"] = t.call_id;
}

void to_json(nlohmann::ordered_json& j, const ChatUsage& u) {
  j = nlohmann::ordered_json{{"prompt_tokens", u.prompt_tokens},
                             {"completion_tokens", u.completion_tokens},
                             {"total_tokens", u.total_tokens},
                             {"completion_tokens_details", {{"reasoning_tokens", u.reasoning_tokens}}},
                             {"prompt_tokens_details", {{"cached_tokens", u.cached_tokens}}}};
}

}  // namespace kemor::agent_graph
