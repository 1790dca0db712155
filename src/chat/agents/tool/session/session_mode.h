#pragma once
// The agent mode and the plan of a session: cached in memory for the process and kept in the chat
// session's stored record through the quest storage adaptor. A cached value is never dropped, so a
// change written to the stored session by another path is not seen once a value is cached.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::quest::adaptor {
class MessageStorageAdaptor;
}

namespace kemor::chat::agents::tool::session {

class SessionModeStore {
 public:
  explicit SessionModeStore(std::shared_ptr<::kemor::quest::adaptor::MessageStorageAdaptor> storage);

  // Caches, then stores.
  void SaveSessionMode(const base::Context& ctx, const std::string& sessionId, const std::string& mode);
  // The cached mode, else the stored one (cached when not empty); empty when there is none.
  std::string GetSessionMode(const base::Context& ctx, const std::string& sessionId);
  void SavePlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId, const std::string& planFilePath,
                               const std::string& overview);
  // (plan file path, overview): cached, else stored (then cached); two empty texts when there is none.
  std::pair<std::string, std::string> GetPlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId);

 private:
  std::shared_ptr<::kemor::quest::adaptor::MessageStorageAdaptor> storage_;
  std::mutex modesMu_;
  std::map<std::string, std::string> modes_;
  std::mutex plansMu_;
  std::map<std::string, definition::PlanInfo> plans_;
};

// The engine's store, over the quest storage adaptor.
SessionModeStore& DefaultSessionModeStore();

void SaveSessionMode(const base::Context& ctx, const std::string& sessionId, const std::string& mode);
std::string GetSessionMode(const base::Context& ctx, const std::string& sessionId);
void SavePlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId, const std::string& planFilePath,
                             const std::string& overview);
std::pair<std::string, std::string> GetPlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId);

}  // namespace kemor::chat::agents::tool::session
