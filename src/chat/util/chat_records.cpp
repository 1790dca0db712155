#include "chat/util/chat_records.h"

#include <set>

#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "storage/sqlite/sqlite.h"

#include <limits>

namespace kemor::chat::util {

using definition::Json;

namespace {

std::optional<std::vector<definition::CustomContextProviderExtra>> DecodeExtras(const Json& j) {
  try {
    return j.get<std::vector<definition::CustomContextProviderExtra>>();
  } catch (const std::exception& e) {
    ::kemor::common::logging::Default().Warnf("unmarshal contextProvider extras error: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

base::Result<definition::ChatRecord> GetLastChatRecord(const definition::AskParams& ask) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail("no valid history");
  auto records = store->GetSessionRecordsForHistoryBuild(ask.sessionId);
  if (!records || records->empty()) return base::Fail("no valid history");
  return records->back();
}

base::Result<int64_t> CleanChatMessages(const base::Context&, const std::string& sessionId, const std::string& requestId) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail("session service is not ready");
  auto records = store->GetAllSessionRecords(sessionId);
  if (!records) return base::Fail(base::Wrap(records.error(), "failed to get session records"));
  int64_t cleaned = 0;
  bool from = false;
  for (const auto& r : *records) {
    if (r.requestId == requestId) from = true;
    if (!from) continue;
    store->CleanChatMessage(sessionId, r.requestId);
    ++cleaned;
  }
  return cleaned;
}

base::Status CleanOrphanChatMessages(const base::Context&, const std::string& sessionId) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail("session service is not ready");
  auto logger = ::kemor::common::logging::Default();
  // The session row and the record ids only: the records' texts are not needed here.
  auto sessions = storage::database::ChatSessionTemplate();
  auto recordTable = storage::database::ChatRecordTemplate();
  if (!sessions || !recordTable) return base::Fail("chat database is not open");
  auto session = sessions->GetChatSession(sessionId);
  if (!session) {
    if (session.error().Is(storage::sqlite::ErrNoRows)) {
      logger.Debugf("CleanOrphanChatMessages: session {} not found, skip cleanup", sessionId);
      return base::Ok();
    }
    return base::Fail(base::Wrap(session.error(), fmt::format("failed to get session {}", sessionId)));
  }
  if (session->sessionType == "quest") return base::Ok();
  auto ids = recordTable->ListLatestSessionChatsId(sessionId, std::numeric_limits<int64_t>::max());
  if (!ids) return base::Fail(base::Wrap(ids.error(), "failed to get all session records"));
  std::set<std::string> withRecord(ids->begin(), ids->end());
  auto messages = store->GetChatMessageBySession(sessionId);
  if (!messages) return base::Fail(base::Wrap(messages.error(), "failed to get chat messages"));
  std::set<std::string> cleaned;
  for (const auto& m : *messages) {
    if (withRecord.contains(m.requestId) || !cleaned.insert(m.requestId).second) continue;
    logger.Infof("Cleaning residual chat messages, sessionId={}, requestId={}", sessionId, m.requestId);
    store->CleanChatMessage(sessionId, m.requestId);
  }
  return base::Ok();
}

std::vector<std::string> FindImageUrlsFromContext(const std::vector<definition::CustomContextProviderExtra>& extras) {
  std::vector<std::string> out;
  for (const auto& e : extras) {
    if (e.Name != "image" || !e.SelectedItem.Extra.is_object() || e.SelectedItem.Extra.empty()) continue;
    auto url = e.SelectedItem.Extra.find("imgUrl");
    if (url != e.SelectedItem.Extra.end() && url->is_string()) out.push_back(url->get<std::string>());
  }
  return out;
}

std::string FindSelectedCodeContext(const std::vector<definition::CustomContextProviderExtra>& extras) {
  for (const auto& e : extras) {
    if (e.Name == "selectedCode") return e.SelectedItem.Content;
  }
  return "";
}

bool HasImage(const std::string& sessionId, const definition::AskParams& ask) {
  auto logger = ::kemor::common::logging::Default();
  if (auto it = ask.extra.find("context"); it != ask.extra.end()) {
    if (auto extras = DecodeExtras(it->second); extras && !FindImageUrlsFromContext(*extras).empty()) return true;
  } else {
    logger.Debugf("no contextProvider in params: {}", ask.requestId);
  }
  auto store = service::SessionServiceManager();
  auto records = store ? store->GetSessionRecordsForHistoryBuild(sessionId)
                       : base::Result<std::vector<definition::ChatRecord>>(std::vector<definition::ChatRecord>{});
  if (!records || records->empty()) {
    logger.Warnf("retry task without history records. sessionId={}", sessionId);
    return false;
  }
  for (const auto& r : *records) {
    if (r.extra.empty()) continue;
    Json extra = Json::parse(r.extra, nullptr, false);
    if (!extra.is_object()) {
      logger.Debugf("getChatImages error:{}", "extra is not an object");
      continue;
    }
    auto c = extra.find("context");
    if (c == extra.end() || c->is_null() || c->empty()) continue;
    if (auto extras = DecodeExtras(*c); extras && !FindImageUrlsFromContext(*extras).empty()) return true;
  }
  return false;
}

}  // namespace kemor::chat::util
