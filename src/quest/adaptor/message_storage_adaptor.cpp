#include "quest/adaptor/message_storage_adaptor.h"

#include <nlohmann/json.hpp>

#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::quest::adaptor {
namespace {

namespace log = common::logging;
using nlohmann::json;

constexpr const char* kExtraAcpMode = "acp_mode";
constexpr const char* kExtraPlanInfo = "plan_info";

// The stored session, or none (logged) when it cannot be read. found is false for a missing row.
std::optional<definition::ChatSession> ReadSession(const log::Logger& logger, const std::string& sessionId,
                                                   bool& found) {
  found = false;
  auto store = chat::service::SessionServiceManager();
  if (!store) {
    logger.Errorf("get session {} failed, err: chat session store not started", sessionId);
    return std::nullopt;
  }
  auto s = store->GetChatSession(sessionId);
  if (!s) {
    if (!s.error().Is(storage::sqlite::ErrNoRows)) logger.Errorf("get session {} failed, err: {}", sessionId, s.error());
    return std::nullopt;
  }
  if (s->sessionId.empty()) return std::nullopt;
  found = true;
  return std::move(*s);
}

// The session's extra object; empty when there is none or it is not a JSON object.
json ParseExtra(const log::Logger& logger, const std::string& extra) {
  if (extra.empty()) return json::object();
  json j = json::parse(extra, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    logger.Errorf("unmarshal extra failed, err: {}", j.is_discarded() ? "invalid JSON" : "extra is not an object");
    return json::object();
  }
  return j;
}

json ReadExtra(const log::Logger& logger, const std::string& sessionId) {
  bool found = false;
  auto s = ReadSession(logger, sessionId, found);
  return s ? ParseExtra(logger, s->extra) : json::object();
}

// Sets one key of the session's extra and writes the row back; other keys stay as they were.
void SetExtraKey(const log::Logger& logger, const std::string& sessionId, const char* key, json value,
                 const char* what) {
  bool found = false;
  auto s = ReadSession(logger, sessionId, found);
  if (!s) {
    if (!found) logger.Warnf("session {} not found, skip set session {}", sessionId, what);
    return;
  }
  json extra = ParseExtra(logger, s->extra);
  extra[key] = std::move(value);
  try {
    s->extra = extra.dump();
  } catch (const std::exception& e) {
    logger.Errorf("marshal extra failed, err: {}", e.what());
  }
  if (auto store = chat::service::SessionServiceManager()) (void)store->UpdateChatSession(*s);
}

}  // namespace

void MessageStorageAdaptor::SetSessionModeId(const base::Context& ctx, const std::string& sessionId,
                                             const std::string& modeId) {
  SetExtraKey(log::FromContext(ctx), sessionId, kExtraAcpMode, modeId, "mode id");
}

std::string MessageStorageAdaptor::GetSessionModeId(const base::Context& ctx, const std::string& sessionId) {
  json extra = ReadExtra(log::FromContext(ctx), sessionId);
  auto it = extra.find(kExtraAcpMode);
  if (it == extra.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void MessageStorageAdaptor::SetSessionPlanInfo(const base::Context& ctx, const std::string& sessionId,
                                               const definition::PlanInfo& plan) {
  SetExtraKey(log::FromContext(ctx), sessionId, kExtraPlanInfo,
              json{{"plan_file_path", plan.plan_file_path}, {"overview", plan.overview}}, "plan info");
}

std::optional<definition::PlanInfo> MessageStorageAdaptor::GetSessionPlanInfo(const base::Context& ctx,
                                                                               const std::string& sessionId) {
  auto logger = log::FromContext(ctx);
  json extra = ReadExtra(logger, sessionId);
  auto it = extra.find(kExtraPlanInfo);
  if (it == extra.end() || it->is_null()) return std::nullopt;
  try {
    return definition::Json::parse(it->dump()).get<definition::PlanInfo>();
  } catch (const std::exception& e) {
    logger.Errorf("unmarshal plan info failed, err: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace kemor::quest::adaptor
