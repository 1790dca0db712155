#include "memory/stm/add_history.h"

#include "base/clock.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/uuid.h"

namespace kemor::memory::stm {

namespace ag = ::kemor::agent_graph::definition;

namespace {
constexpr const char* kKeyToolCallRequest = "keyToolCallRequest";
}

base::Status AddMessageHistory(const std::string& sessionId, const std::string& requestId, ag::Message& message,
                               const std::vector<ag::JsonMap>& extras) {
  definition::ChatMessage row;
  row.id = ::kemor::util::NewUUID();
  row.requestId = requestId;
  row.sessionId = sessionId;
  row.role = message.Role;
  try {
    ag::Json content = message;
    if (message.Role == ag::kRoleTool) {
      if (auto it = message.Extra.find(kKeyToolCallRequest); it != message.Extra.end()) {
        row.toolResult = it->second.dump();
        message.Extra.erase(it);
        if (content.contains("extra") && content["extra"].is_object()) content["extra"].erase(kKeyToolCallRequest);
      }
    }
    row.content = content.dump();
    if (message.Role == ag::kRoleAssistant) row.tokenInfo = ag::Json(message.ResponseMeta.Usage).dump();
    if (!extras.empty()) row.extra = ag::Json(extras.front()).dump();
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal message to JSON: {}", e.what());
  }
  row.gmtCreate = base::UnixMillis(base::Now());
  auto messages = ::kemor::storage::database::ChatMessageTemplate();
  if (!messages) return base::Fail("chat database is not open");
  return messages->InsertChatMessage(false, row);
}

}  // namespace kemor::memory::stm
