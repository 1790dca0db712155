#include "agent-graph/llms/conversation_log.h"

#include "agent-graph/log/log.h"

namespace kemor::agent_graph::llms {

void LogConversation(std::string_view adapter, size_t messageCount, const std::function<base::Result<std::string>()>& render) {
  auto text = render();
  if (!text) {
    log::Infof("{} failed to marshal chatMessages to JSON: {}", adapter, text.error().String());
    return;
  }
  log::Infof("{} chatMessages: {} messages, {} bytes", adapter, messageCount, text->size());
  log::Debugf("{} chatMessages: {}", adapter, *text);
}

}  // namespace kemor::agent_graph::llms
