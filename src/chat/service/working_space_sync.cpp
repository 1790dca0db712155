#include "chat/service/working_space_sync.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>

#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/error_message.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_listener.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/transport/comm_server.h"
#include "storage/database/workspace_orm.h"
#include "util/plan_image.h"
#include "util/session/session_context.h"

namespace kemor::chat::service {

namespace log = common::logging;

STATUS DeriveSnapshotStatus(const std::vector<std::string>& versionStatuses) {
  if (versionStatuses.empty()) return StatusInit;
  std::map<std::string_view, size_t> n;
  for (const auto& s : versionStatuses) ++n[s];
  const size_t total = versionStatuses.size();
  auto count = [&](std::initializer_list<STATUS> statuses) {
    size_t sum = 0;
    for (auto s : statuses) {
      if (auto it = n.find(s); it != n.end()) sum += it->second;
    }
    return sum;
  };
  if (count({StatusGenerating, StatusDeleting}) > 0) return StatusGenerating;
  if (count({StatusApplying}) > 0) return StatusApplying;
  if (count({StatusApplied, StatusDeleted}) > 0) return StatusApplied;
  if (total == count({StatusGeneratingCancelled, StatusGeneratingFailed})) return StatusGeneratingCancelled;
  if (total == count({StatusGeneratingCancelled, StatusApplyingCancelled, StatusGeneratingFailed,
                      StatusApplyingFailed, StatusDeletingFailed})) {
    return StatusApplyingCancelled;
  }
  if (total == count({StatusAccepted})) return StatusAccepted;
  if (count({StatusAccepted}) > 0) return StatusPartiallyAccepted;
  return StatusRejected;
}

std::optional<bool> BoolParam(const definition::JsonMap& params, std::string_view key) {
  auto it = params.find(std::string(key));
  if (it == params.end() || !it->second.is_boolean()) return std::nullopt;
  return it->second.get<bool>();
}

std::optional<std::string> StringParam(const definition::JsonMap& params, std::string_view key) {
  auto it = params.find(std::string(key));
  if (it == params.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::optional<definition::Json> ParseObject(const std::string& text) {
  auto j = definition::Json::parse(text.empty() ? std::string("{}") : text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<definition::TaskSessionInfo> QuestTaskSession(const base::Context& ctx) {
  if (const auto* info = ctx.Value(chains::common::ContextKeyQuestTaskSessionInfo)) return *info;
  return std::nullopt;
}

SplitCode SplitErrorCode(std::string_view errorCode) {
  const auto sep = errorCode.find("::");
  if (sep == std::string_view::npos || sep + 2 == errorCode.size()) return {std::string(errorCode), {}};
  return {std::string(errorCode.substr(0, sep)), std::string(errorCode.substr(sep + 2))};
}

base::Result<definition::WorkingSpaceFileVO> ChatWorkingSpaceServiceManager::GetFileChangeBySessionId(
    const base::Context& ctx, const std::string& sessionId, const std::string& fileId) {
  auto versions = files_->ListWorkingSpaceFileByFileId(sessionId, fileId);
  if (!versions) return std::unexpected(versions.error());
  if (versions->empty()) return base::Failf("no modification for session {}, file: {}", sessionId, fileId);

  std::string first;
  if (auto c = getFullContent(ctx, versions->front())) {
    first = std::move(*c);
  } else {
    log::Errorf("get first content err: {}", c.error().String());
  }
  std::string latest;
  if (auto c = getFullContent(ctx, versions->back())) {
    latest = std::move(*c);
  } else {
    log::Errorf("get latest content err: {}", c.error().String());
  }

  definition::WorkingSpaceFileVO change;
  change.sessionId = sessionId;
  change.fileId = fileId;
  if (versions->back().status == StatusDeleted) {
    change.mode = ModeDelete;
    latest.clear();
  } else {
    change.mode = first.empty() ? ModeAdd : ModeModified;
  }
  change.beforeContent = std::move(first);
  change.afterContent = std::move(latest);
  return change;
}

ChatWorkingSpaceServiceManager::FileChanges ChatWorkingSpaceServiceManager::ListFileChangesBySessionId(
    const base::Context& ctx, const std::string& sessionId) {
  FileChanges out;
  auto versions = files_->ListWorkingSpaceFileBySession(sessionId);
  if (!versions) {
    log::Errorf("list file changes by session id err: {}", versions.error().String());
    out.err = versions.error();
    return out;
  }
  std::vector<std::string> paths;
  for (const auto& v : *versions) {
    if (std::find(paths.begin(), paths.end(), v.fileId) == paths.end()) paths.push_back(v.fileId);
  }
  std::string failures;
  for (const auto& path : paths) {
    auto change = GetFileChangeBySessionId(ctx, sessionId, path);
    if (!change) {
      log::Errorf("get file {} change by session id {} err: {}", path, sessionId, change.error().String());
      if (!failures.empty()) failures += '\n';
      failures += change.error().String();
      continue;
    }
    out.files.push_back(std::move(*change));
  }
  if (!failures.empty()) out.err = base::Error(failures);
  return out;
}

namespace {

constexpr auto kEditorPushTimeout = std::chrono::seconds(3);

std::string SessionProjectUri(const std::string& sessionId) {
  auto sessions = SessionServiceManager();
  return sessions ? sessions->GetChatSessionProjectURI(sessionId) : std::string();
}

bool UnderPlanDir(const std::string& path) {
  const std::string dir = ::kemor::util::GetPlanDir();
  return !dir.empty() && path.compare(0, dir.size(), dir) == 0;
}

bool HasDiff(const definition::DiffInfo& d) {
  return d.add != 0 || d.del != 0 || !d.sourceMd5.empty() || !d.targetMd5.empty();
}

// The DiffInfo a finished version keeps under `member` of its extra object.
std::optional<definition::DiffInfo> ExtraDiffInfo(const std::string& extra, const char* member) {
  auto obj = ParseObject(extra);
  if (!obj) return std::nullopt;
  auto it = obj->find(member);
  if (it == obj->end() || !it->is_object()) return std::nullopt;
  try {
    return it->get<definition::DiffInfo>();
  } catch (const std::exception& e) {
    log::Debugf("read {} of extra failed: {}", member, e.what());
    return std::nullopt;
  }
}

}  // namespace

void ChatWorkingSpaceServiceManager::SyncSnapshotList(const base::Context& ctx, const std::string& sessionId,
                                                      std::string_view refreshType) {
  auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
  const std::string currentId = hasCurrent ? current.id : std::string();
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all) {
    log::Errorf("list snapshots of session {} for snapshot/syncAll failed: {}", sessionId, all.error().String());
    return;
  }
  definition::SnapshotListSyncResult body;
  bool refilled = false;
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    auto [requestId, found] = GetSnapshotRequestId(it->id);
    if (!found && !refilled) {
      refilled = true;
      fillSnapshotRequest(sessionId);
      std::tie(requestId, found) = GetSnapshotRequestId(it->id);
    }
    definition::SnapshotVO vo;
    static_cast<definition::Snapshot&>(vo) = *it;
    vo.initChatRecordId = found && !requestId.empty() ? requestId : it->ChatRecordId;
    body.snapshots.push_back(std::move(vo));
  }
  body.currentSnapshotId = currentId;
  body.currentSessionId = sessionId;
  body.projectPath = SessionProjectUri(sessionId);
  body.type = refreshType;
  std::string currentStatus;
  for (const auto& s : *all) {
    if (!currentId.empty() && s.id == currentId) currentStatus = s.status;
  }
  if (currentStatus == StatusInit || refreshType == "REFRESH_CURRENT") {
    if (auto files = ListWorkingSpaceFileVOsBySnapshot(ctx, currentId, false, true, false)) {
      body.workingSpaceFiles = std::move(*files);
    }
  } else if (all->empty() && currentId.empty()) {
    body.workingSpaceFiles.emplace();
  }
  log::Infof("Send request snapshot/syncAll CurrentSessionId: {}, CurrentSnapshotId: {}, CurrentSnapshotStatus: {}, "
             "Type: {}",
             sessionId, currentId, currentStatus, refreshType);
  if (auto st = core::transport::SendRequestWithTimeout(ctx, "snapshot/syncAll", definition::Json(body).dump(),
                                                        nullptr, kEditorPushTimeout);
      !st) {
    log::Errorf("send request snapshot/syncAll error:{}", st.error());
  }
  NotifyListeners(std::string(EventSyncSnapshotList), body);
}

std::pair<std::string, std::optional<base::Error>> ChatWorkingSpaceServiceManager::GetSnapshotStatus(
    const base::Context& ctx, const std::string& snapshotId) {
  auto snapshot = snapshots_->GetSnapshot(snapshotId);
  if (!snapshot) return {std::string(StatusFailed), snapshot.error()};
  if (snapshot->status == StatusActiveInit || snapshot->status == StatusOutdated) return {snapshot->status, {}};
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true);
  if (!files) return {std::string(StatusFailed), files.error()};
  std::vector<std::string> statuses;
  statuses.reserve(files->size());
  for (const auto& f : *files) statuses.push_back(f.status);
  return {std::string(DeriveSnapshotStatus(statuses)), {}};
}

void ChatWorkingSpaceServiceManager::syncSnapshotListByFile(const base::Context& ctx, const std::string& sessionId,
                                                            const definition::Snapshot& snapshot) {
  if (snapshot.status == StatusOutdated) return;
  auto [status, err] = GetSnapshotStatus(ctx, snapshot.id);
  if (err || status == snapshot.status) return;
  definition::Snapshot updated = snapshot;
  updated.status = status;
  if (auto st = snapshots_->UpdateSnapshot(updated); !st) {
    log::Errorf("update snapshot {} status failed: {}", snapshot.id, st.error().String());
  }
  auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
  if (hasCurrent && current.id == snapshot.id) SyncSnapshotList(ctx, sessionId, "REFRESH_CURRENT_STATUS");
}

void ChatWorkingSpaceServiceManager::SyncWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file,
                                                          std::string_view mode, int64_t versionCount,
                                                          const DiffInfo& diffInfo, const DiffInfo& lastDiffInfo,
                                                          const std::string& content, const std::string& snapshotId,
                                                          const std::string& errorCode) {
  if (file.localId.empty()) return;
  if (file.version == "0" && mode != "FRUSH") return;

  if (versionCount != 0) {
    SetWorkingSpaceFileVersion(file.sessionId, file.fileId, static_cast<int>(versionCount));
  } else {
    auto [stored, found] = GetWorkingSpaceFileVersion(file.sessionId, file.fileId);
    versionCount = found ? stored : 0;
  }

  const bool finished = file.status == StatusApplied || file.status == StatusAccepted || file.status == StatusRejected;
  DiffInfo diff;
  if (HasDiff(diffInfo)) {
    diff = diffInfo;
    SetWorkingSpaceFileDiffInfo(file.sessionId, file.fileId, diff);
  } else if (auto [stored, found] = GetWorkingSpaceFileDiffInfo(file.sessionId, file.fileId); found) {
    diff = stored;
  } else if (finished) {
    if (auto fromExtra = ExtraDiffInfo(file.extra, "diffInfo")) {
      diff = *fromExtra;
      SetWorkingSpaceFileDiffInfo(file.sessionId, file.fileId, diff);
    }
  }
  DiffInfo lastDiff;
  if (HasDiff(lastDiffInfo)) {
    lastDiff = lastDiffInfo;
    SetWorkingSpaceFileLastDiffInfo(file.sessionId, file.id, lastDiff);
  } else if (auto [stored, found] = GetWorkingSpaceFileLastDiffInfo(file.sessionId, file.id); found) {
    lastDiff = stored;
  } else if (finished) {
    if (auto fromExtra = ExtraDiffInfo(file.extra, "lastDiffInfo")) {
      lastDiff = *fromExtra;
      SetWorkingSpaceFileLastDiffInfo(file.sessionId, file.id, lastDiff);
    }
  }

  std::optional<definition::Snapshot> snapshot;
  if (!snapshotId.empty()) {
    if (auto s = snapshots_->GetSnapshot(snapshotId)) snapshot = std::move(*s);
  }
  definition::WorkingSpaceFileVO vo =
      file.ToVO(versionCount, content, diff, lastDiff, snapshot ? snapshot->ChatRecordId : std::string());
  if (file.version == "-") vo.versionCount = "-";
  if (auto extra = ParseObject(file.extra)) {
    auto it = extra->find("CHAT_MODE");
    if (it != extra->end() && it->is_string()) vo.chatMode = it->get<std::string>();
  }

  const SplitCode split = SplitErrorCode(errorCode);
  if (!split.code.empty() && split.code != ReasonUserCancel) {
    std::string text = chains::common::GetErrorMessage(ctx, split.code);
    if (text != "error_code_" + split.code) {
      vo.message = std::move(text);
      vo.messageCode = core::errors::GetFullErrorCode(split.code);
      SetFileMessageAndCode(file.id, vo.message, vo.messageCode);
    }
  } else {
    vo.message = GetFileMessage(file.id);
    vo.messageCode = GetFileMessageCode(file.id);
  }

  definition::WorkingSpaceFileSyncResult body;
  body.workingSpaceFile = std::move(vo);
  body.type = mode;
  body.isStream = !content.empty();
  body.projectPath = SessionProjectUri(file.sessionId);
  const auto& v = body.workingSpaceFile;
  if (content.empty()) {
    log::Debugf("Send request workingSpaceFile/sync id: {}, path: {}, status: {}, Type: {}, VersionCount: {}, Add: {}, "
                "Delete: {}, LastAdd: {}, LastDelete: {}, content: {}",
                v.id, v.fileId, v.status, mode, versionCount, v.diffInfo.add, v.diffInfo.del, v.lastDiffInfo.add,
                v.lastDiffInfo.del, content);
  }
  if (!::kemor::util::session::IsQuestLongRunningSession(v.sessionId) && !UnderPlanDir(v.fileId)) {
    if (auto st = core::transport::SendRequestWithTimeout(ctx, "workingSpaceFile/sync", definition::Json(body).dump(),
                                                          nullptr, kEditorPushTimeout);
        !st) {
      log::Errorf("send request workingSpaceFile/sync error:{}", st.error());
    }
  }
  if (snapshot) syncSnapshotListByFile(ctx, file.sessionId, *snapshot);

  if (!split.code.empty()) {
    body.workingSpaceFile.errorCode = split.code;
    body.workingSpaceFile.errorMsg = split.message;
  }
  body.workingSpaceFile.method = GetWorkingSpaceFileMethod(file.id).first;
  NotifyListeners(std::string(EventSyncWorkingSpaceFile), body);
}

base::Status ChatWorkingSpaceServiceManager::SyncFileEditEvent(const base::Context& ctx, const WorkingSpaceFile& file,
                                                       const std::string& content, bool streaming,
                                                       const std::string& operation, bool completed) {
  definition::FileEditEvent event;
  event.operation = operation;
  event.fileUri = file.fileId;
  event.sessionId = file.sessionId;
  if (const auto* ask = ctx.Value(chains::common::CtxKeyChatAskParams)) event.requestId = ask->requestId;
  event.streaming = streaming;
  event.content = content;
  event.isComplete = completed;
  event.operationId = file.id;
  event.disableRollBack = UnderPlanDir(file.fileId);
  log::Debugf("send agent/fileEdit operation: {}, fileUri: {}, sessionId: {}, requestId: {}, streaming: {}, "
              "isComplete: {}, operationId: {}",
              event.operation, event.fileUri, event.sessionId, event.requestId, event.streaming, event.isComplete,
              event.operationId);
  auto st = core::transport::SendRequestWithTimeout(ctx, "agent/fileEdit", definition::Json(event).dump(), nullptr,
                                                    kEditorPushTimeout);
  if (!st) log::Errorf("send request agent/fileEdit error:{}", st.error());
  return st;
}

void ChatWorkingSpaceServiceManager::fillSnapshotRequest(const std::string& sessionId) {
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all || all->size() < 2) return;
  auto sessions = SessionServiceManager();
  if (!sessions) return;
  auto history = sessions->GetSessionRecordsForHistoryBuild(sessionId);
  if (!history || history->empty()) return;
  auto setOnce = [](const std::string& snapshotId, const std::string& requestId) {
    if (!GetSnapshotRequestId(snapshotId).second) SetSnapshotRequestId(snapshotId, requestId);
  };
  size_t from = 0;
  for (size_t i = 1; i < all->size(); ++i) {
    const auto& previous = (*all)[i - 1];
    const auto& next = (*all)[i];
    if (previous.ChatRecordId.empty()) {
      setOnce(next.id, history->front().requestId);
      continue;
    }
    bool found = false;
    for (size_t k = from; k + 1 < history->size(); ++k) {
      if ((*history)[k].requestId != previous.ChatRecordId) continue;
      setOnce(next.id, (*history)[k + 1].requestId);
      from = k;
      found = true;
      break;
    }
    if (!found) from = 0;
  }
}

}  // namespace kemor::chat::service
