// Operations on a whole snapshot by name, rolling a session's snapshots back, and releasing a session's
// working space when it is closed, falls out of the project's recent sessions, or is deleted.
#include <chrono>
#include <memory>
#include <thread>

#include "base/wait_group.h"
#include "chat/chains/common/request_context.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_sync.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "storage/database/workspace_orm.h"

namespace kemor::chat::service {

namespace log = common::logging;
using definition::Snapshot;
using definition::WorkingSpaceFile;

namespace {

// A project keeps the working space of this many most recently modified sessions.
constexpr size_t kKeptProjectSessions = 30;
constexpr int kProjectSessionsRead = 40;

void ForgetSessionMemory(const std::string& sessionId) {
  DelCurrentSnapshot(sessionId);
  DelWorkingSpaceFileVersionMap(sessionId);
  DelWorkingSpaceFileDiffInfoMap(sessionId);
  DelWorkingSpaceFileLastDiffInfoMap(sessionId);
}

void ForgetSessionProject(const std::string& projectUri, const std::string& sessionId) {
  if (!projectUri.empty()) DelCurrentSessionStatus(projectUri, sessionId);
  DelSessionProjectUri(sessionId);
}

std::string ProjectUriOf(const std::string& sessionId) {
  auto sessions = SessionServiceManager();
  return sessions ? sessions->GetChatSessionProjectURI(sessionId) : std::string();
}

}  // namespace

OpError ChatWorkingSpaceServiceManager::OperateSnapshot(const base::Context& ctx,
                                                        const definition::SnapshotOperateParams& params) {
  const std::string& op = params.opType;
  log::Infof("OperateSnapshot snapshot id:{}, type:{}", params.id, op);

  if (NeedRecordOpType(op) && BoolParam(params.params, OpParamNoRecord) != std::optional<bool>(true)) {
    if (auto snapshot = snapshots_->GetSnapshot(params.id)) {
      core::telemetry::Report("chat-ai-developer-operate", snapshot->ChatRecordId,
                              {{"resource_type", "snapshot"},
                               {"resource_id", params.id},
                               {"action_type", op},
                               {"session_id", snapshot->sessionId},
                               {"chat_record_id", snapshot->ChatRecordId},
                               {"snapshot_id", snapshot->id}});
    }
  }
  const std::string applyMode = GetApplyMode(ctx);
  const int saveType = OperateSaveType(op);
  if (saveType > 0 && BoolParam(params.params, OpParamNoSave) != std::optional<bool>(true)) {
    if ((op == OpAcceptAll || op == OpRejectAll) && applyMode == ApplyModeIDE) {
      // Lets the editor's own save of its buffers land first.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)saveSnapshot(ctx, params.id, params.workingSpaceFiles, saveType == 1);
  }

  const bool skipSave = BoolParam(params.params, "SKIP_SAVE").value_or(applyMode == ApplyModeIDE);
  OpError result;
  if (op == OpAcceptAll) {
    result = acceptSnapshot(ctx, params.id, std::nullopt, BoolParam(params.params, OpParamNeedCancel).value_or(false),
                            skipSave);
  } else if (op == OpAccept) {
    result = acceptSnapshot(ctx, params.id, params.workingSpaceFiles, false, false);
  } else if (op == OpRejectAll) {
    result = rejectSnapshot(ctx, params.id, skipSave);
  } else if (op == OpCancel) {
    result = cancelSnapshot(ctx, params.id, true);
  } else if (op == OpSwitch) {
    if (auto target = StringParam(params.params, "targetSnapshotId")) {
      result = switchSnapshot(ctx, params.id, *target, StringParam(params.params, "targetChatRecordId").value_or(""));
    } else {
      result = {std::string(ErrParam), "targetSnapshotId not found"};
    }
  } else if (op == OpUpdateChatRecord) {
    result = updateSnapshotChatRecord(ctx, params.id, "");
  } else if (op == OpActivate) {
    result = activateSnapshot(ctx, params.id);
  } else if (op == OpSync) {
  } else {
    // "APPLY" included: re-applying a whole snapshot is not offered yet.
    result = {std::string(ErrUnsupported), "unsupported operation type"};
  }

  if (!result.ok()) {
    log::Debugf("OperateSnapshot snapshot failed, id:{}, type:{}, errorCode: {}, errorMsg: {}", params.id, op,
                result.code, result.message);
    const std::string series = chains::common::GetIdeSeries(ctx);
    if (op == OpAcceptAll && !skipSave && (series == "JetBrains" || series == "Kemor IDE")) {
      auto copied = core::transport::CopyContext(ctx);
      definition::NotificationError note;
      note.code = std::string(ErrApplyUnknown);
      note.message = result.message;
      core::stable::GoSafe(copied, [copied, note] {
        auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError",
                                                          definition::Json(note).dump(), nullptr,
                                                          std::chrono::seconds(3));
        if (!st) log::Errorf("Send request error/notificationError error:{}", st.error());
      }, core::stable::SceneInlineEdit);
    }
  }
  return result;
}

std::pair<std::string, base::Status> ChatWorkingSpaceServiceManager::ClearSnapshot(const base::Context& ctx,
                                                                                   const std::string& sessionId,
                                                                                   const std::string& chatMode) {
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all) return {"", std::unexpected(all.error())};
  if (!all->empty()) (void)activateSnapshot(ctx, all->back().id);

  base::Status last = base::Ok();
  size_t deleted = 0;
  size_t oldest = 0;
  for (; oldest < all->size() && (*all)[oldest].status == StatusOutdated; ++oldest) {
    if (auto st = deleteSnapshot((*all)[oldest].id); !st) {
      last = st;
    }
    ++deleted;
  }

  std::string lastChatRecordId;
  auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
  if (hasCurrent) {
    size_t droppedAfterCurrent = 0;
    // Leading expired snapshots deleted above are passed again when the current one is not listed (a
    // revived session); deleting them twice is harmless.
    for (size_t i = all->size(); i > 0; --i) {
      const Snapshot& s = (*all)[i - 1];
      if (s.id == current.id) break;
      auto [requestId, found] = GetSnapshotRequestId(s.id);
      lastChatRecordId = found ? requestId : s.ChatRecordId;
      if (auto st = deleteSnapshot(s.id); !st) last = st;
      ++droppedAfterCurrent;
    }
    if (droppedAfterCurrent > 0) {
      core::telemetry::Report("chat-ai-developer-clear-snapshot", current.ChatRecordId,
                              {{"session_id", current.sessionId},
                               {"delete_snapshot_counts", std::to_string(droppedAfterCurrent)},
                               {"chat_mode", chatMode}});
    }
    deleted += droppedAfterCurrent;
  }
  if (deleted > 0 || all->empty()) SyncSnapshotList(ctx, sessionId, "REFRESH_LIST");
  return {lastChatRecordId, last};
}

base::Status ChatWorkingSpaceServiceManager::batchDeleteWorkingSpaceFiles(const std::vector<std::string>& ids) {
  auto all = batchDeleteWorkingSpaceFileContentSync(ids);
  if (!all) return std::unexpected(all.error());
  return files_->BatchDeleteWorkingSpaceFiles(*all);
}

base::Result<std::vector<std::string>> ChatWorkingSpaceServiceManager::batchDeleteWorkingSpaceFileContentSync(
    const std::vector<std::string>& ids) {
  if (ids.empty()) return ids;
  auto versions = files_->BatchGetWorkingSpaceFiles(ids);
  if (!versions) return std::unexpected(versions.error());
  auto self = weak_from_this().lock();
  auto wg = std::make_shared<base::WaitGroup>();
  // Each removal runs in a guarded task of its own; the caller waits for all of them so that no content
  // outlives the call that removed it.
  auto removeContent = [&](const WorkingSpaceFile& f) {
    if (!self) {
      (void)deleteSingleWorkingSpaceFileContent(f);
      return;
    }
    wg->Add(1);
    core::stable::GoSafe(base::Background(), [self, f, wg] {
      struct Done {
        base::WaitGroup& wg;
        ~Done() { wg.Done(); }
      } done{*wg};
      if (auto st = self->deleteSingleWorkingSpaceFileContent(f); !st) {
        log::Debugf("delete working space file content {} failed: {}", f.id, st.error().String());
      }
    }, core::stable::SceneInlineEdit, {f.id});
  };

  std::vector<std::string> out = ids;
  std::vector<std::string> localIds;
  for (const auto& v : *versions) {
    if (!v.localId.empty()) {
      out.push_back(v.localId);
      localIds.push_back(v.localId);
    }
    removeContent(v);
  }
  if (!localIds.empty()) {
    auto locals = files_->BatchGetWorkingSpaceFiles(localIds);
    if (!locals) {
      wg->Wait();
      return std::unexpected(locals.error());
    }
    for (const auto& l : *locals) removeContent(l);
  }
  wg->Wait();
  return out;
}

base::Status ChatWorkingSpaceServiceManager::deleteSingleWorkingSpaceFileContent(const WorkingSpaceFile& file) {
  return GetWorkingSpaceFileProvider(file.type)->Delete(file.id, file.key);
}

OpError ChatWorkingSpaceServiceManager::CloseSession(const base::Context& ctx, const std::string& sessionId) {
  auto [snapshot, hasCurrent] = GetCurrentSnapshot(sessionId);
  if (!hasCurrent) {
    if (auto all = snapshots_->ListSnapshotsBySession(sessionId); all && !all->empty()) {
      snapshot = all->back();
      hasCurrent = true;
    }
  }
  if (hasCurrent) {
    definition::SnapshotOperateParams accept;
    accept.id = snapshot.id;
    accept.opType = OpAcceptAll;
    accept.params["NEED_CANCEL"] = true;
    accept.params["SKIP_SAVE"] = GetApplyMode(ctx) == ApplyModeIDE;
    (void)OperateSnapshot(ctx, accept);
  }
  if (auto versions = files_->ListWorkingSpaceFileBySession(sessionId)) {
    for (const auto& v : *versions) {
      CleanFileMessage(v.id);
      DelWorkingSpaceFileMethod(v.id);
    }
  }
  ForgetSessionMemory(sessionId);
  const std::string projectUri = ProjectUriOf(sessionId);
  log::Debugf("Close session. sessionId: {}, projectUri: {}", sessionId, projectUri);
  ForgetSessionProject(projectUri, sessionId);

  if (auto sessions = SessionServiceManager()) {
    auto recent = sessions->ListAllChatSessionsByProjectUri(projectUri, kProjectSessionsRead);
    if (recent.size() > kKeptProjectSessions) (void)ExpireSession(recent[kKeptProjectSessions].sessionId);
  }
  return {};
}

OpError ChatWorkingSpaceServiceManager::ExpireSession(const std::string& sessionId) {
  log::Debugf("ExpireSession sessionId:{}", sessionId);
  if (auto versions = files_->ListWorkingSpaceFileBySession(sessionId)) {
    std::vector<std::string> ids;
    ids.reserve(versions->size());
    for (const auto& v : *versions) ids.push_back(v.id);
    (void)batchDeleteWorkingSpaceFileContentSync(ids);
  }
  if (auto all = snapshots_->ListSnapshotsBySession(sessionId)) {
    for (auto& s : *all) {
      s.status = StatusOutdated;
      if (auto st = snapshots_->UpdateSnapshot(s); !st) {
        log::Debugf("expire snapshot {} failed: {}", s.id, st.error().String());
      }
    }
  }
  return {};
}

OpError ChatWorkingSpaceServiceManager::ClearSession(const std::string& sessionId) {
  ForgetSessionMemory(sessionId);
  ForgetSessionProject(ProjectUriOf(sessionId), sessionId);
  if (auto all = snapshots_->ListSnapshotsBySession(sessionId)) {
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      if (auto st = deleteSnapshot(it->id); !st) {
        log::Debugf("clear session {} snapshot {} failed: {}", sessionId, it->id, st.error().String());
      }
    }
  }
  return {};
}

}  // namespace kemor::chat::service
