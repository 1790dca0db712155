#include "coder/standin_deps.h"

#include "chat/service/session_service.h"
#include "common/logging/logging.h"

namespace kemor::coder {

using chat::agents::coder::common::ToolCallSyncRequest;

base::Result<std::vector<ToolCallSyncRequest>> GetToolResultsBySession(const std::string& sessionId) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return base::Fail(base::Error("session service is not ready"));
  auto msgs = store->GetChatMessageBySession(sessionId);
  if (!msgs) return base::Fail(msgs.error().Wrap("failed to get chat messages"));
  std::vector<ToolCallSyncRequest> out;
  for (const auto& m : *msgs) {
    if (m.role != "tool" || m.toolResult.empty()) continue;
    try {
      out.push_back(definition::Json::parse(m.toolResult).get<ToolCallSyncRequest>());
    } catch (const std::exception& e) {
      common::logging::Errorf("unmarshal tool result failed, messageId: {}, err: {}", m.id, e.what());
    }
  }
  return out;
}

}  // namespace kemor::coder
