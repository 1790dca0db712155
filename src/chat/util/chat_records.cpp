#include "chat/util/chat_records.h"

#include <set>

#include "base/clock.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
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

std::string wrapMarkdown(const std::string& code, const std::string& language) {
  return "``` " + language + "\n" + code + "\n```";
}

std::string getUserQuery(const definition::AskParams& ask) {
  if (!ask.questionText.empty()) return ask.questionText;
  auto entry = [&](const char* key) -> std::string {
    if (!ask.chatContext.is_object()) return "";
    auto it = ask.chatContext.find(key);
    return it != ask.chatContext.end() && it->is_string() ? it->get<std::string>() : "";
  };
  const std::string& task = ask.chatTask;
  if (task == "FREE_INPUT" || task == "REPLY_TASK" || task == "TERMINAL_COMMAND_GENERATION") return entry("text");
  if (task == "RETRY_TASK") return entry("code");
  return task + "\n" + wrapMarkdown(entry("code"), entry("language"));
}

void DoRecordChat(const definition::RemoteChatAsk& remote, const definition::ChatAskExtraParams& flags,
                  const definition::ChatSession& session, const definition::AskParams& ask) {
  auto store = service::SessionServiceManager();
  if (!store) return;
  definition::ChatRecord r;
  r.chatContext = remote.chat_context ? remote.chat_context->dump() : "null";
  r.question = getUserQuery(ask);
  r.chatTask = ask.chatTask;
  if (ask.sessionType == "assistant" && (ask.mode == "edit" || ask.mode == "agent")) r.chatTask = remote.chat_task;
  r.systemRoleContent = remote.custom_system_role_content.empty() ? remote.system_role_content
                                                                  : remote.custom_system_role_content;
  r.sessionId = session.sessionId;
  r.requestId = ask.requestId;
  r.codeLanguage = ask.codeLanguage;
  r.mode = ask.mode;
  r.sessionType = remote.session_type;
  r.chatPrompt = remote.chat_prompt;
  r.intentionType = flags.IntentionType;
  const int64_t now = base::UnixMillis(base::Now());
  r.gmtCreate = now;
  r.gmtModified = now;
  Json extra = Json::object();
  if (ask.extra.empty()) {
    extra = Json{{"intentionType", flags.IntentionType}, {"sessionType", remote.session_type}, {"mode", ask.mode}};
  } else {
    for (const auto& [k, v] : ask.extra) extra[k] = v;
  }
  extra["taskDefinitionType"] = ask.taskDefinitionType;
  r.extra = extra.dump();
  store->CreateChat(r);
}

base::Result<int64_t> CleanChatMessagesByMessageTable(const base::Context&, const std::string& sessionId,
                                                      const std::string& messageId) {
  if (messageId.empty()) return 0;
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail("session service is not ready");
  auto messages = store->GetChatMessageBySession(sessionId);
  if (!messages) return base::Fail(base::Wrap(messages.error(), "failed to get session messages"));
  std::set<std::string> cleaned;
  bool from = false;
  for (const auto& m : *messages) {
    if (m.id == messageId) from = true;
    if (!from || m.requestId.empty() || !cleaned.insert(m.requestId).second) continue;
    store->CleanChatMessage(sessionId, m.requestId);
  }
  return static_cast<int64_t>(cleaned.size());
}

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

void ClearInvalidSnapshot(const base::Context& ctx, const std::string& sessionId, const std::string& chatMode) {
  const auto start = base::Now();
  auto logger = ::kemor::common::logging::Default();
  std::string afterCurrent;
  if (auto manager = service::WorkingSpaceServiceManager()) {
    afterCurrent = manager->ClearSnapshot(ctx, sessionId, chatMode).first;
  }
  if (auto [current, ok] = service::GetCurrentSnapshot(sessionId); ok) {
    auto store = service::SessionServiceManager();
    std::vector<definition::ChatRecord> records;
    if (store) {
      if (auto r = store->GetSessionRecordsForHistoryBuild(sessionId)) records = std::move(*r);
    }
    std::string from;
    if (!current.id.empty() && current.ChatRecordId.empty()) {
      from = afterCurrent;
    } else {
      size_t i = 0;
      while (i < records.size() && records[i].requestId != current.ChatRecordId) ++i;
      // The current snapshot sits on the last turn (or on none of them): every stored turn is valid.
      if (i + 1 >= records.size()) return;
      from = records[i + 1].requestId;
    }
    if (from.empty()) {
      if (records.empty()) return;
      from = records.front().requestId;
    }
    (void)CleanChatMessages(ctx, sessionId, from);
  }
  logger.Infof("ClearSnapshot cost: {}ms",
               std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count());
}

void SwitchSnapshotForAIDeveloperRetry(const base::Context& ctx, const std::string& sessionId,
                                       const std::vector<definition::ChatRecord>& records, const std::string& chatMode) {
  auto manager = service::WorkingSpaceServiceManager();
  if (!manager || !manager->Snapshots()) return;
  const std::string retried = records.empty() ? "" : records.back().requestId;
  auto target = manager->Snapshots()->GetSnapshotByChatRecordId(sessionId, retried);
  if (!target) return;
  auto [current, ok] = service::GetCurrentSnapshot(sessionId);
  if (!ok) {
    if (auto list = manager->ListSnapshot(sessionId); list && !list->empty()) {
      current = list->front();
      ok = true;
    }
  }
  if (!ok || current.id.empty() || current.id == target->id) return;
  definition::SnapshotOperateParams p;
  p.id = current.id;
  p.opType = std::string(service::OpSwitch);
  p.params["targetSnapshotId"] = target->id;
  p.params[std::string(service::OpParamNoSave)] = true;
  p.params[std::string(service::OpParamNoRecord)] = true;
  if (auto e = manager->OperateSnapshot(ctx, p); !e.ok()) {
    ::kemor::common::logging::Default().Errorf(
        "switchSnapshot error in retry: lastSnapshot id: {} errorCode: {}, errorMsg: {}", current.id, e.code, e.message);
    return;
  }
  ClearInvalidSnapshot(ctx, sessionId, chatMode);
}

}  // namespace kemor::chat::util
