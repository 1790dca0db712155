#include "chat/agents/searcher/search_context.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <vector>

#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::searcher {

namespace search_context_detail {

namespace lg = ::kemor::common::logging;
using Json = nlohmann::json;

bool ToolCallSucceeded(const Json& body) {
  auto extra = body.find("extra");
  if (extra == body.end() || !extra->is_object()) return false;
  auto result = extra->find("toolCallResult");
  if (result == extra->end() || !result->is_object()) return false;
  auto status = result->find("Status");
  return status != result->end() && status->is_string() && status->get<std::string>() != "ERROR";
}

std::string ToolText(const Json& body) {
  if (auto c = body.find("content"); c != body.end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
    const auto& text = c->get_ref<const std::string&>();
    Json inner = Json::parse(text, nullptr, false);
    if (inner.is_object()) {
      if (auto ic = inner.find("content"); ic != inner.end() && ic->is_string()) return ic->get<std::string>();
    }
    return text;
  }
  std::string out;
  if (auto parts = body.find("contents"); parts != body.end() && parts->is_array()) {
    for (const auto& p : *parts) {
      if (!p.is_object()) continue;
      if (auto t = p.find("text"); t != p.end() && t->is_string()) out += t->get_ref<const std::string&>();
    }
  }
  return out;
}

std::string ContextText(const definition::ChatMessage& m) {
  if (m.role == "system") return {};
  Json body = Json::parse(m.content, nullptr, false);
  if (!body.is_object()) {
    lg::Debugf("failed to parse message body: {}", body.is_discarded() ? "invalid JSON" : "not an object");
    return {};
  }
  if (m.role != "tool" || !ToolCallSucceeded(body)) return {};
  auto name = body.find("name");
  if (name == body.end() || !name->is_string() || name->get_ref<const std::string&>() != "read_file") return {};
  std::string text = ToolText(body);
  const size_t nl = text.find('\n');
  if (nl != std::string::npos && nl > 0) text.resize(nl);
  return text;
}

}  // namespace search_context_detail

std::string initialContextFromMessages(const std::vector<definition::ChatMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    std::string text = search_context_detail::ContextText(m);
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

std::string FetchInitialContext(const definition::AskParams& leaderAsk) {
  namespace sc = search_context_detail;
  try {
    auto manager = service::SessionServiceManager();
    if (!manager) {
      sc::lg::Errorf("failed to get chat messages for request {}: {}", leaderAsk.requestId, "no session service");
      return {};
    }
    auto messages = manager->GetChatMessageByRequest(leaderAsk.requestId);
    if (!messages) {
      sc::lg::Errorf("failed to get chat messages for request {}: {}", leaderAsk.requestId, messages.error());
      return {};
    }
    return initialContextFromMessages(*messages);
  } catch (const std::exception& e) {
    sc::lg::Errorf("FetchInitialContext panic recovered: {}\n{}", e.what(), "");
    return {};
  }
}

}  // namespace kemor::chat::agents::searcher
