#pragma once
// What the quest sessions keep in the engine's chat store. So far: the session's ACP mode ("acp_mode")
// and its plan ("plan_info"), kept in the extra JSON object of the stored chat session beside whatever
// other keys it holds. Getters never fail (a problem is logged and gives empty); setters only log.
#include <optional>
#include <string>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::quest::adaptor {

class MessageStorageAdaptor {
 public:
  virtual ~MessageStorageAdaptor() = default;

  virtual void SetSessionModeId(const base::Context& ctx, const std::string& sessionId, const std::string& modeId);
  // Empty when the session or its mode is missing or unreadable.
  virtual std::string GetSessionModeId(const base::Context& ctx, const std::string& sessionId);
  virtual void SetSessionPlanInfo(const base::Context& ctx, const std::string& sessionId,
                                  const definition::PlanInfo& plan);
  // None when the session or its plan is missing or unreadable.
  virtual std::optional<definition::PlanInfo> GetSessionPlanInfo(const base::Context& ctx, const std::string& sessionId);
};

}  // namespace kemor::quest::adaptor
