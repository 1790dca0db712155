#include "chat/service/session_service.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "auth/user_info.h"
#include "base/clock.h"
#include "base/duration.h"
#include "chat/experts/team_storage.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "extension/hook/transcript.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/cron/cron.h"
#include "util/offload.h"
#include "util/plan_image.h"

namespace kemor::chat::service {

namespace db = storage::database;
namespace log = common::logging;

namespace {

constexpr int kSessionListCap = 50;
constexpr const char* kClearExpiredSpec = "0 */3 * * *";
constexpr const char* kVacuumSpec = "0 2 * * *";
constexpr std::string_view kSceneSessionCleanup = "session_cleanup";
constexpr std::string_view kFirstTurnRulesPrompt = "firstTurnRulesPrompt";

std::mutex g_sessionServiceMu;
std::shared_ptr<ChatSessionServiceManager> g_sessionService;
std::unique_ptr<::kemor::util::cron::Cron> g_chatSessionClearTimer;

std::shared_mutex SessionProjectUriMapLock;
std::unordered_map<std::string, std::string> SessionProjectUriMap;

std::mutex g_workingSpaceClearMu;
WorkingSpaceSessionClear g_workingSpaceClear;

WorkingSpaceSessionClear WorkingSpaceClear() {
  std::lock_guard lock(g_workingSpaceClearMu);
  return g_workingSpaceClear;
}

int64_t NowMillis() { return base::UnixMillis(base::Now()); }

std::optional<auth::ZarnUserInfo> LoggedInUser() {
  auto u = auth::GetCachedUserInfo();
  if (!u || u->Uid.empty()) return std::nullopt;
  return u;
}

const base::Error kStoreClosed("chat database is not open");

bool UnsafeSessionId(const std::string& id) {
  return id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos;
}

void RemoveTeamFolder(const std::string& sessionId) {
  // An empty id would name the experts folder itself.
  if (sessionId.empty() || UnsafeSessionId(sessionId)) {
    if (!sessionId.empty()) log::Warnf("invalid sessionId for team folder cleanup, contains path separator: {}", sessionId);
    return;
  }
  const std::string path = experts::NewTeamStorage(sessionId).SessionPath();
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) log::Warnf("failed to remove team folder: {}, error: {}", path, ec.message());
}

std::string LocalTimeText(base::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

int LocalHour(base::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm.tm_hour;
}

}  // namespace

base::Result<ChatSession> NewChatSessionRow(const std::vector<definition::WorkspaceFolder>& folders,
                                            const definition::AskParams& ask, std::string title, std::string version) {
  auto user = ::kemor::auth::GetCachedUserInfo();
  if (!user) return base::Fail("user not login");
  ChatSession s;
  s.orgId = user->OrgId;
  s.userId = user->Uid;
  s.userName = user->Name;
  s.sessionId = ask.sessionId;
  s.sessionTitle = std::move(title);
  if (!folders.empty()) {
    s.projectId = s.projectUri = folders.front().uri;
    s.projectName = folders.front().name;
  }
  s.gmtCreate = s.gmtModified = base::UnixMillis(base::Now());
  s.sessionType = ask.sessionType;
  s.mode = ask.mode;
  s.version = std::move(version);
  return s;
}

// ---- project URI map ----

std::pair<std::string, bool> GetSessionProjectUri(const std::string& sessionId) {
  std::shared_lock lock(SessionProjectUriMapLock);
  auto it = SessionProjectUriMap.find(sessionId);
  if (it == SessionProjectUriMap.end()) return {"", false};
  return {it->second, true};
}

void SetSessionProjectUri(const std::string& sessionId, const std::string& uri) {
  std::unique_lock lock(SessionProjectUriMapLock);
  SessionProjectUriMap[sessionId] = uri;
}

void DelSessionProjectUri(const std::string& sessionId) {
  std::unique_lock lock(SessionProjectUriMapLock);
  SessionProjectUriMap.erase(sessionId);
}

// ---- set-up ----

std::shared_ptr<ChatSessionServiceManager> SessionServiceManager() {
  std::lock_guard lock(g_sessionServiceMu);
  return g_sessionService;
}

void InitSessionService() {
  log::Info("start to init session service...");
  auto service = std::make_shared<ChatSessionServiceManager>(db::ChatSessionTemplate(), db::ChatRecordTemplate(),
                                                             db::ChatMessageTemplate());
  {
    std::unique_lock lock(SessionProjectUriMapLock);
    SessionProjectUriMap.clear();
  }
  auto timer = std::make_unique<::kemor::util::cron::Cron>([](std::function<void()> job) {
    core::stable::GoSafe(base::Background(), std::move(job), kSceneSessionCleanup);
  });
  if (auto id = timer->AddFunc(kClearExpiredSpec, ClearExpiredSessionsJob); !id) {
    log::Errorf("add clear expired chat sessions job error: {}", id.error());
  }
  if (auto id = timer->AddFunc(kVacuumSpec, DbVacuumJob); !id) log::Errorf("add db Vacuum job error: {}", id.error());
  timer->Start();
  std::unique_ptr<::kemor::util::cron::Cron> former;
  {
    std::lock_guard lock(g_sessionServiceMu);
    g_sessionService = std::move(service);
    former = std::exchange(g_chatSessionClearTimer, std::move(timer));
  }
  if (former) former->Stop();
  log::Info("session service finished.");
}

void SetWorkingSpaceSessionClear(WorkingSpaceSessionClear clear) {
  std::lock_guard lock(g_workingSpaceClearMu);
  g_workingSpaceClear = std::move(clear);
}

void ClearSessionFiles(const std::string& sessionId, bool keepTranscripts) {
  if (auto ws = WorkingSpaceClear()) ws(sessionId);
  ::kemor::util::ClearSessionImages(sessionId);
  ::kemor::util::ClearSessionPlanFiles(sessionId);
  ::kemor::util::ClearSessionOffloadFiles(sessionId);
  if (!keepTranscripts) extension::hook::ClearSessionTranscriptFiles(sessionId);
  RemoveTeamFolder(sessionId);
}

void ClearExpiredSessionsJob() {
  if (auto s = SessionServiceManager()) s->ClearExpiredChatSessions();
  if (auto n = ::kemor::util::CleanupOldToolCallOffloadFiles(7); !n) {
    log::Warnf("cleanup old tool call offload files error: {}", n.error());
  }
  log::Info("finish clear expired chat sessions.");
}

void DbVacuumJob() {
  log::Info("start execute db Vacuum task.");
  const base::TimePoint now = base::Now();
  if (LocalHour(now) != 2) {
    log::Warnf("db Vacuum task should only run at 2 AM, current time is {}, skip execution.", LocalTimeText(now));
    return;
  }
  auto dbService = db::ChatDbTemplate();
  if (!dbService) return;
  const base::TimePoint start = base::Now();
  auto s = dbService->ExecuteDBVacuum();
  const std::string took = base::FormatDuration(base::Since(start));
  if (!s) {
    log::Errorf("execute db Vacuum error: {}, duration: {}", s.error(), took);
    return;
  }
  log::Infof("execute db Vacuum success, duration: {}", took);
}

// ---- the store ----

ChatSessionServiceManager::ChatSessionServiceManager(std::shared_ptr<db::ChatSessionOrmTemplate> sessions,
                                                     std::shared_ptr<db::ChatRecordOrmTemplate> records,
                                                     std::shared_ptr<db::ChatMessageOrmTemplate> messages)
    : chatSessionTemplate(std::move(sessions)),
      chatRecordOrmTemplate(std::move(records)),
      chatMessageOrmTemplate(std::move(messages)) {}

std::string ChatSessionServiceManager::GetChatSessionProjectURI(const std::string& sessionId) {
  if (auto [uri, found] = GetSessionProjectUri(sessionId); found && !uri.empty()) return uri;
  if (!chatSessionTemplate) return "";
  auto s = chatSessionTemplate->GetChatSession(sessionId);
  if (!s) {
    log::Warnf("GetChatSessionProjectURI sessionId: {}, error: {}", sessionId, s.error());
    return "";
  }
  if (!s->projectUri.empty()) SetSessionProjectUri(sessionId, s->projectUri);
  return s->projectUri;
}

void ChatSessionServiceManager::CheckCreateChatSession(const ChatSession& session) {
  if (!chatSessionTemplate) return;
  auto existing = chatSessionTemplate->GetChatSession(session.sessionId);
  if (existing && !existing->sessionId.empty()) return;
  SetSessionProjectUri(session.sessionId, session.projectUri);
  (void)chatSessionTemplate->InsertChatSession(session);
}

base::Result<ChatSession> ChatSessionServiceManager::GetChatSession(const std::string& sessionId) {
  if (!LoggedInUser()) return base::Fail(base::Error("user not login"));
  if (!chatSessionTemplate || !chatRecordOrmTemplate) return base::Fail(kStoreClosed);
  auto s = chatSessionTemplate->GetChatSession(sessionId);
  if (!s) return std::unexpected(s.error());
  if (auto records = chatRecordOrmTemplate->GetSessionChats(sessionId, db::PageInfoAll)) {
    s->chatRecords = std::move(*records);
  }
  return std::move(*s);
}

std::vector<ChatSession> ChatSessionServiceManager::ProjectSessions(const std::string& projectUri, size_t limit) {
  auto user = LoggedInUser();
  if (!user || projectUri.empty() || !chatSessionTemplate) return {};
  std::vector<ChatSession> out;
  for (auto& s : chatSessionTemplate->ListChatSessions(user->Uid, user->OrgId)) {
    if (out.size() >= limit) break;
    if (s.projectUri == projectUri) out.push_back(std::move(s));
  }
  return out;
}

std::vector<ChatSession> ChatSessionServiceManager::ListAllChatSessions(
    const std::vector<definition::WorkspaceFolder>& workspaceFolders, bool onlyV1Session) {
  auto user = LoggedInUser();
  if (!user) return {};
  const std::string projectUri = workspaceFolders.empty() ? "" : workspaceFolders.front().uri;
  if (projectUri.empty()) {
    definition::WorkspaceInfo info;
    info.WorkspaceFolders = workspaceFolders;
    log::Warnf("get root project uri empty, workspaceInfo: {}", definition::Json(info).dump());
    return {};
  }
  if (!onlyV1Session) return ProjectSessions(projectUri, kSessionListCap);
  if (!chatSessionTemplate) return {};
  std::vector<ChatSession> out;
  for (auto& s : chatSessionTemplate->ListV1ChatSessions(user->Uid, user->OrgId)) {
    if (out.size() >= kSessionListCap) break;
    if (s.projectUri == projectUri) out.push_back(std::move(s));
  }
  return out;
}

std::vector<ChatSession> ChatSessionServiceManager::ListAllChatSessionsByProjectUri(const std::string& projectUri,
                                                                                    int limit) {
  if (limit == -1) limit = kSessionListCap;
  if (limit < 0) return {};
  return ProjectSessions(projectUri, static_cast<size_t>(limit));
}

void ChatSessionServiceManager::UpdateChatSessionModifiedTime(const std::string& sessionId) {
  if (!chatSessionTemplate) return;
  auto s = chatSessionTemplate->GetChatSession(sessionId);
  if (!s) return;
  s->gmtModified = NowMillis();
  (void)chatSessionTemplate->UpdateChatSession(*s);
}

base::Status ChatSessionServiceManager::UpdateChatSessionFirstTurnRulesPrompt(const std::string& sessionId,
                                                                              const std::string& rulesPrompt) {
  if (!chatSessionTemplate) return base::Fail(kStoreClosed);
  auto s = chatSessionTemplate->GetChatSession(sessionId);
  if (!s) {
    log::Errorf("Get chat session error for update first turn rules prompt. session_id: {}, error: {}", sessionId,
                s.error());
    return std::unexpected(s.error());
  }
  nlohmann::json extra = nlohmann::json::object();
  if (!s->extra.empty()) {
    auto parsed = nlohmann::json::parse(s->extra, nullptr, false);
    if (parsed.is_object()) {
      extra = std::move(parsed);
    } else {
      log::Warnf("failed to unmarshal extra: {}, err: {}", s->extra, "not a JSON object");
    }
  }
  extra[std::string(kFirstTurnRulesPrompt)] = rulesPrompt;
  try {
    s->extra = extra.dump();
  } catch (const std::exception& e) {
    log::Errorf("failed to marshal extra: {}", e.what());
    return base::Fail(base::Error(e.what()));
  }
  (void)chatSessionTemplate->UpdateChatSession(*s);
  return base::Ok();
}

base::Result<std::string> ChatSessionServiceManager::GetChatSessionFirstTurnRulesPrompt(const std::string& sessionId) {
  if (!chatSessionTemplate) return base::Fail(kStoreClosed);
  auto s = chatSessionTemplate->GetChatSession(sessionId);
  if (!s) return std::unexpected(s.error());
  if (s->extra.empty()) return std::string();
  auto extra = nlohmann::json::parse(s->extra, nullptr, false);
  if (!extra.is_object()) {
    log::Warnf("failed to unmarshal extra: {}, err: {}", s->extra, "not a JSON object");
    return std::string();
  }
  auto it = extra.find(kFirstTurnRulesPrompt);
  if (it == extra.end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

void ChatSessionServiceManager::DeleteChatSession(const std::string& sessionId) {
  log::Infof("[SessionCleanup] DeleteChatSession triggered, sessionId: {}", sessionId);
  DelSessionProjectUri(sessionId);
  ClearSessionFiles(sessionId);
  if (chatSessionTemplate) (void)chatSessionTemplate->DeleteChatSession(sessionId);
}

void ChatSessionServiceManager::ClearUserChatSessions() {
  auto user = LoggedInUser();
  if (!user || !chatSessionTemplate) return;
  log::Infof("[SessionCleanup] ClearUserChatSessions triggered, uid: {}", user->Uid);
  if (WorkingSpaceClear()) {
    if (auto sessions = chatSessionTemplate->GetUserChatSessions(user->Uid)) {
      for (const auto& s : *sessions) {
        log::Infof("[SessionCleanup] clearing user session: {}", s.sessionId);
        ClearSessionFiles(s.sessionId);
      }
    }
  }
  (void)chatSessionTemplate->ClearUserChatSessions(user->Uid);
}

void ChatSessionServiceManager::ClearExpiredChatSessions() {
  log::Info("[SessionCleanup] ClearExpiredChatSessions triggered by cron job");
  if (!chatSessionTemplate) return;
  if (WorkingSpaceClear()) {
    if (auto sessions = chatSessionTemplate->GetExpiredChatSessions(); sessions && !sessions->empty()) {
      for (const auto& s : *sessions) {
        log::Infof("[SessionCleanup] clearing expired session: {}", s.sessionId);
        ClearSessionFiles(s.sessionId);
      }
    }
  }
  (void)chatSessionTemplate->ClearExpiredChatSessions();
}

// ---- records ----

void ChatSessionServiceManager::CreateChat(const ChatRecord& record) {
  if (!chatRecordOrmTemplate) return;
  (void)chatRecordOrmTemplate->InsertChat(record);
  UpdateChatSessionModifiedTime(record.sessionId);
}

void ChatSessionServiceManager::UpdateChatContent(const ChatRecord& record) {
  if (!chatRecordOrmTemplate) return;
  auto stored = chatRecordOrmTemplate->GetChat(record);
  if (!stored || stored->requestId.empty()) {
    (void)chatRecordOrmTemplate->InsertChat(record);
    return;
  }
  stored->answer = record.answer;
  stored->finishStatus = record.finishStatus;
  stored->errorResult = record.errorResult;
  stored->filterStatus = record.filterStatus;
  stored->gmtModified = NowMillis();
  (void)chatRecordOrmTemplate->UpdateChat(*stored);
}

void ChatSessionServiceManager::UpdateChatReasoningContent(const ChatRecord& record) {
  if (!chatRecordOrmTemplate) return;
  auto stored = chatRecordOrmTemplate->GetChat(record);
  if (!stored || stored->requestId.empty()) return;
  stored->reasoningContent = record.reasoningContent;
  stored->gmtModified = NowMillis();
  (void)chatRecordOrmTemplate->UpdateChat(*stored);
}

void ChatSessionServiceManager::UpdateChatLike(int64_t likeStatus, const ChatRecord& record) {
  if (!chatRecordOrmTemplate) return;
  auto stored = chatRecordOrmTemplate->GetChat(record);
  if (!stored || stored->requestId.empty()) return;
  stored->likeStatus = likeStatus;
  stored->gmtModified = NowMillis();
  (void)chatRecordOrmTemplate->UpdateChat(*stored);
}

void ChatSessionServiceManager::UpdateChatExtra(const std::string& extra, const ChatRecord& record) {
  if (!chatRecordOrmTemplate) return;
  auto stored = chatRecordOrmTemplate->GetChat(record);
  if (!stored || stored->requestId.empty()) return;
  stored->extra = extra;
  stored->gmtModified = NowMillis();
  (void)chatRecordOrmTemplate->UpdateChat(*stored);
}

std::vector<ChatRecord> ChatSessionServiceManager::RecordsAfterLastClear(const std::string& sessionId,
                                                                        bool finishedOnly) {
  if (!chatRecordOrmTemplate) return {};
  auto all = chatRecordOrmTemplate->GetSessionChats(sessionId, db::PageInfoAll);
  if (!all || all->empty()) return {};
  auto from = all->end();
  while (from != all->begin() && std::prev(from)->chatTask != db::kSessionHistoryClear) --from;
  std::vector<ChatRecord> out;
  out.reserve(static_cast<size_t>(all->end() - from));
  for (auto it = from; it != all->end(); ++it) {
    if (finishedOnly && it->finishStatus != 0) continue;
    out.push_back(std::move(*it));
  }
  return out;
}

base::Result<std::vector<ChatRecord>> ChatSessionServiceManager::GetSessionRecordsForHistoryBuild(
    const std::string& sessionId) {
  return RecordsAfterLastClear(sessionId, true);
}

base::Result<std::vector<ChatRecord>> ChatSessionServiceManager::GetSessionRecords(const std::string& sessionId) {
  return RecordsAfterLastClear(sessionId, false);
}

base::Result<std::vector<ChatRecord>> ChatSessionServiceManager::GetAllSessionRecords(const std::string& sessionId) {
  if (!chatRecordOrmTemplate) return base::Fail(kStoreClosed);
  return chatRecordOrmTemplate->GetSessionChats(sessionId, db::PageInfoAll);
}

void ChatSessionServiceManager::CleanChatMessage(const std::string& sessionId, const std::string& requestId) {
  if (chatRecordOrmTemplate) (void)chatRecordOrmTemplate->DeleteChat(sessionId, requestId);
  if (chatMessageOrmTemplate) (void)chatMessageOrmTemplate->DeleteChatMessage(sessionId, requestId);
}

base::Status ChatSessionServiceManager::DeleteChat(const std::string& sessionId, const std::string& requestId) {
  log::Infof("[SessionCleanup] DeleteChat triggered, sessionId: {}, requestId: {}", sessionId, requestId);
  if (!chatRecordOrmTemplate || !chatMessageOrmTemplate || !chatSessionTemplate) return base::Fail(kStoreClosed);
  auto result = chatRecordOrmTemplate->DeleteChat(sessionId, requestId);
  (void)chatMessageOrmTemplate->DeleteChatMessage(sessionId, requestId);
  auto left = chatRecordOrmTemplate->GetSessionChats(sessionId, definition::PageInfo{1, 20});
  if (left && !left->empty()) return result;
  if (!left) return result;  // unknown: keep the session rather than delete it on a failed read
  log::Infof("[SessionCleanup] DeleteChat: no records left, clearing session: {}", sessionId);
  DelSessionProjectUri(sessionId);
  ClearSessionFiles(sessionId, /*keepTranscripts=*/true);
  (void)chatSessionTemplate->DeleteChatSession(sessionId);
  return result;
}

// ---- messages ----

base::Result<std::vector<ChatMessage>> ChatSessionServiceManager::GetChatMessageBySession(const std::string& sessionId) {
  if (!chatMessageOrmTemplate) return base::Fail(kStoreClosed);
  return chatMessageOrmTemplate->ListChatMessageBySession(sessionId);
}

base::Result<std::vector<ChatMessage>> ChatSessionServiceManager::GetChatMessageById(const std::string& messageId) {
  if (!chatMessageOrmTemplate) return base::Fail(kStoreClosed);
  return chatMessageOrmTemplate->GetChatMessageById(messageId);
}

base::Result<std::vector<ChatMessage>> ChatSessionServiceManager::GetChatMessageByRequest(const std::string& requestId) {
  if (!chatMessageOrmTemplate) return base::Fail(kStoreClosed);
  return chatMessageOrmTemplate->ListChatMessageByRequest(requestId);
}

// ---- forwarded ----

#define KEMOR_NEEDS(obj) \
  if (!(obj)) return base::Fail(kStoreClosed)

base::Result<ChatRecord> ChatSessionServiceManager::GetChat(const ChatRecord& key) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->GetChat(key);
}
base::Status ChatSessionServiceManager::UpdateChat(const ChatRecord& record) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->UpdateChat(record);
}
base::Status ChatSessionServiceManager::UpdateChatSession(const ChatSession& session) {
  KEMOR_NEEDS(chatSessionTemplate);
  return chatSessionTemplate->UpdateChatSession(session);
}
base::Status ChatSessionServiceManager::UpdateChatSessionTitle(const std::string& sessionId, const std::string& title) {
  KEMOR_NEEDS(chatSessionTemplate);
  return chatSessionTemplate->UpdateChatSessionTitle(sessionId, title);
}
bool ChatSessionServiceManager::IsChatSessionExist(const ChatSession& session) {
  if (!chatSessionTemplate) return false;
  auto s = chatSessionTemplate->GetChatSession(session.sessionId);
  return s && !s->sessionId.empty();
}
base::Result<int64_t> ChatSessionServiceManager::GetSessionRecordCount(const std::string& sessionId) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->CountSessionChats(sessionId);
}
base::Result<std::vector<std::string>> ChatSessionServiceManager::ListLatestSessionChatsId(const std::string& sessionId,
                                                                                           int64_t limit) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->ListLatestSessionChatsId(sessionId, limit);
}
base::Result<std::vector<std::string>> ChatSessionServiceManager::ListSessionChatsIdBefore(const std::string& sessionId,
                                                                                           const std::string& requestId,
                                                                                           int64_t limit) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->ListSessionChatsIdBefore(sessionId, requestId, limit);
}
base::Result<ChatRecord> ChatSessionServiceManager::GetRecordByParentToolCallId(const std::string& parentToolCallId) {
  KEMOR_NEEDS(chatRecordOrmTemplate);
  return chatRecordOrmTemplate->GetRecordByParentToolCallId(parentToolCallId);
}
base::Status ChatSessionServiceManager::CreateChatMessage(const ChatMessage& message) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->InsertChatMessage(false, message);
}
base::Status ChatSessionServiceManager::CreateChatMessageWithoutHooks(const ChatMessage& message) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->InsertChatMessage(true, message);
}
base::Status ChatSessionServiceManager::UpdateChatMessageContent(const std::string& id, const std::string& content) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageContent(id, content);
}
base::Status ChatSessionServiceManager::UpdateChatMessageToolResult(const std::string& id, const std::string& sessionId,
                                                                    const std::string& toolResult) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageToolResult(id, sessionId, toolResult);
}
base::Status ChatSessionServiceManager::UpdateChatMessageTokenInfo(const std::string& id, const std::string& tokenInfo) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageTokenInfo(id, tokenInfo);
}
base::Status ChatSessionServiceManager::UpdateChatMessageSummary(const std::string& id, const std::string& summary) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageSummary(id, summary);
}
base::Status ChatSessionServiceManager::UpdateChatMessageSummaryModified(const std::string& id, int64_t value) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageSummaryModified(id, value);
}
base::Status ChatSessionServiceManager::UpdateChatMessageSummaryTrigger(const std::string& id, int64_t value) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->UpdateChatMessageSummaryTrigger(id, value);
}
base::Status ChatSessionServiceManager::RemoveChatMessageSummary(const std::string& id) {
  KEMOR_NEEDS(chatMessageOrmTemplate);
  return chatMessageOrmTemplate->RemoveChatMessageSummary(id);
}

#undef KEMOR_NEEDS

}  // namespace kemor::chat::service
