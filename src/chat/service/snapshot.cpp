// Snapshots: one step of a session's working space per chat turn, and the operations on a whole snapshot.
#include <chrono>
#include <thread>

#include "base/clock.h"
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
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace log = common::logging;
using definition::Snapshot;
using definition::SnapshotVO;
using definition::WorkingSpaceFile;

namespace {

// Gathers the failures of a batch: "batch_operate_error" with each message followed by ";".
void AddBatchFailure(OpError& batch, const std::string& message) {
  batch.code = ErrBatchOperate;
  batch.message += message + ";";
}

OpError QueryError(const base::Error& e) { return {std::string(ErrSqlQuery), e.String()}; }

}  // namespace

ChatWorkingSpaceServiceManager::CreatedSnapshot ChatWorkingSpaceServiceManager::CreateSnapshot(
    const base::Context& ctx, const std::string& sessionId, const std::string& chatRecordId,
    const std::string& chatMode) {
  const std::string token = ::kemor::util::NewUUID();
  struct SessionHold {
    std::string sessionId, chatRecordId, token;
    bool held = false;
    ~SessionHold() {
      if (!held) return;
      ReleaseSessionLock(sessionId, token);
      log::Infof("[CreateSnapshot] Lock released, sessionId={}, chatRecordId={}", sessionId, chatRecordId);
    }
  } hold{sessionId, chatRecordId, token};
  if (!chatRecordId.empty()) {
    log::Infof("[CreateSnapshot] Attempting to acquire lock, sessionId={}, chatRecordId={}", sessionId, chatRecordId);
    if (auto err = AcquireSessionLock(sessionId, chatRecordId, token); !err.ok()) return {"", err};
    hold.held = true;
    log::Infof("[CreateSnapshot] Lock acquired, sessionId={}, chatRecordId={}", sessionId, chatRecordId);
  }
  InitWorkingSpaceFileVersionMap(sessionId);
  InitWorkingSpaceFileDiffInfoMap(sessionId);

  if (!chatRecordId.empty()) {
    auto existing = snapshots_->ListSnapshotsBySession(sessionId);
    if (existing && existing->empty()) {
      auto initial = CreateSnapshotUnlocked(ctx, sessionId, "", chatMode);
      if (!initial.err.ok()) return {"", initial.err};
      auto stored = snapshots_->GetSnapshot(initial.snapshotId);
      auto sessions = SessionServiceManager();
      auto history = sessions ? sessions->GetSessionRecordsForHistoryBuild(sessionId)
                              : base::Result<std::vector<definition::ChatRecord>>(base::Fail("no session store"));
      if (stored && history && !history->empty()) {
        for (size_t p = 1; p < history->size(); ++p) {
          if ((*history)[p].requestId != chatRecordId) continue;
          stored->ChatRecordId = (*history)[p - 1].requestId;
          auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
          if (!hasCurrent || current.id == stored->id) SetCurrentSnapshot(sessionId, *stored);
          (void)snapshots_->UpdateSnapshot(*stored);
          break;
        }
      }
    }
  }
  return CreateSnapshotUnlocked(ctx, sessionId, chatRecordId, chatMode);
}

ChatWorkingSpaceServiceManager::CreatedSnapshot ChatWorkingSpaceServiceManager::CreateSnapshotUnlocked(
    const base::Context& ctx, const std::string& sessionId, const std::string& chatRecordId,
    const std::string& chatMode) {
  InitWorkingSpaceFileVersionMap(sessionId);
  InitWorkingSpaceFileDiffInfoMap(sessionId);
  auto [previous, hasPrevious] = GetCurrentSnapshot(sessionId);
  const bool wasActiveInit = hasPrevious && previous.status == StatusActiveInit;
  if (hasPrevious) (void)cancelSnapshot(ctx, previous.id, false);

  int count = 0;
  int64_t newest = 0;
  if (auto all = snapshots_->ListSnapshotsBySession(sessionId)) {
    for (auto& s : *all) {
      if (wasActiveInit && s.status == StatusActiveInit) {
        s.status = StatusInit;
        (void)snapshots_->UpdateSnapshot(s);
      }
      if (s.status != StatusOutdated) ++count;
      newest = std::max(newest, s.gmtCreate);
    }
  }
  Snapshot snapshot;
  snapshot.id = ::kemor::util::NewUUID();
  snapshot.sessionId = sessionId;
  snapshot.ChatRecordId = chatRecordId;
  snapshot.name = std::to_string(count);
  snapshot.status = StatusInit;
  // Snapshots are ordered by creation time in milliseconds: keep the new one strictly the newest.
  snapshot.gmtCreate = std::max(base::UnixMillis(base::Now()), newest + 1);
  snapshot.gmtModified = snapshot.gmtCreate;
  if (auto st = snapshots_->InsertSnapshot(snapshot); !st) return {"", {std::string(ErrSqlExec), st.error().String()}};
  SetSnapshotRequestId(snapshot.id, chatRecordId);
  SetCurrentSnapshot(sessionId, snapshot);

  OpError err;
  if (hasPrevious) {
    auto files = ListWorkingSpaceFilesBySnapshot(ctx, previous.id, true, true);
    if (!files) return {"", QueryError(files.error())};
    for (const auto& f : *files) {
      definition::WorkingSpaceFileReference ref{::kemor::util::NewUUID(), f.id, snapshot.id, f.fileId,
                                                 std::string(ReferenceModeInherit)};
      if (auto st = refs_->InsertWorkingSpaceFileReference(ref); !st) AddBatchFailure(err, st.error().String());
    }
  }
  SyncSnapshotList(ctx, sessionId, "REFRESH_LIST");
  if (!wasActiveInit) {
    core::telemetry::Report("chat-ai-developer-create-snapshot", chatRecordId,
                            {{"session_id", sessionId}, {"chat_record_id", chatRecordId}, {"chat_mode", chatMode}});
  }
  return {snapshot.id, err};
}

base::Result<std::vector<SnapshotVO>> ChatWorkingSpaceServiceManager::ListSnapshot(const std::string& sessionId) {
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::vector<SnapshotVO>{};
  auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
  if (all->back().status == StatusActiveInit && (!hasCurrent || current.id == all->back().id)) all->pop_back();
  bool refilled = false;
  std::vector<SnapshotVO> out;
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    auto [requestId, found] = GetSnapshotRequestId(it->id);
    if (!found && !refilled) {
      refilled = true;
      fillSnapshotRequest(sessionId);
      std::tie(requestId, found) = GetSnapshotRequestId(it->id);
    }
    SnapshotVO vo;
    static_cast<Snapshot&>(vo) = *it;
    vo.initChatRecordId = found && !requestId.empty() ? requestId : it->ChatRecordId;
    out.push_back(std::move(vo));
  }
  return out;
}

void ChatWorkingSpaceServiceManager::RefreshSnapshotStatus(const base::Context& ctx, const std::string& snapshotId) {
  if (auto s = snapshots_->GetSnapshot(snapshotId)) {
    syncSnapshotListByFile(ctx, s->sessionId, *s);
  }
}

OpError ChatWorkingSpaceServiceManager::acceptSnapshot(
    const base::Context& ctx, const std::string& snapshotId,
    const std::optional<std::vector<definition::WorkingSpaceFileContent>>& contents, bool needCancel, bool skipSave) {
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true);
  if (!files) return QueryError(files.error());
  OpError batch;
  for (const auto& f : *files) {
    OpError r;
    if (f.status == StatusApplied || f.status == StatusDeleted) {
      bool named = !contents || std::any_of(contents->begin(), contents->end(),
                                            [&](const definition::WorkingSpaceFileContent& c) { return c.id == f.id; });
      if (named) r = acceptWorkingSpaceFile(ctx, f, skipSave);
    } else if (needCancel && (f.status == StatusGenerating || f.status == StatusApplying)) {
      r = cancelWorkingSpaceFile(ctx, f, false, false, std::string(ReasonCancelByAccept));
    }
    if (!r.ok()) AddBatchFailure(batch, r.message);
  }
  RefreshSnapshotStatus(ctx, snapshotId);
  return batch;
}

OpError ChatWorkingSpaceServiceManager::rejectSnapshot(const base::Context& ctx, const std::string& snapshotId,
                                                       bool skipSave) {
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true);
  if (!files) return QueryError(files.error());
  OpError batch;
  for (const auto& f : *files) {
    if (IsFinishStatus(f.status)) continue;
    if (auto r = rejectWorkingSpaceFile(ctx, f, skipSave); !r.ok()) AddBatchFailure(batch, r.message);
  }
  RefreshSnapshotStatus(ctx, snapshotId);
  return batch;
}

OpError ChatWorkingSpaceServiceManager::cancelSnapshot(const base::Context& ctx, const std::string& snapshotId,
                                                       bool needSync) {
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true);
  if (!files) return QueryError(files.error());
  OpError batch;
  for (const auto& f : *files) {
    if (auto r = cancelWorkingSpaceFile(ctx, f, false, false, std::string(ReasonCancelBySnapshot)); !r.ok()) {
      AddBatchFailure(batch, r.message);
    }
  }
  if (needSync) RefreshSnapshotStatus(ctx, snapshotId);
  return batch;
}

base::Status ChatWorkingSpaceServiceManager::saveSnapshot(
    const base::Context& ctx, const std::string& snapshotId,
    const std::vector<definition::WorkingSpaceFileContent>& contents, bool skip) {
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, true, true);
  if (!files) return std::unexpected(files.error());
  base::Status last = base::Ok();
  for (const auto& f : *files) {
    std::string content;
    for (const auto& c : contents) {
      if (c.id == f.id) content = c.content;
    }
    if (auto st = saveWorkingSpaceFileContent(ctx, f, content, skip); !st) last = st;
  }
  return last;
}

OpError ChatWorkingSpaceServiceManager::activateSnapshot(const base::Context& ctx, const std::string& snapshotId) {
  auto snapshot = snapshots_->GetSnapshot(snapshotId);
  if (!snapshot) return QueryError(snapshot.error());
  auto all = snapshots_->ListSnapshotsBySession(snapshot->sessionId);
  if (!all) return QueryError(all.error());
  const std::string& sessionId = snapshot->sessionId;
  auto sessions = SessionServiceManager();
  const std::string projectUri = sessions ? sessions->GetChatSessionProjectURI(sessionId) : std::string();
  auto [status, hasStatus] = GetCurrentSessionStatus(projectUri, sessionId);
  const bool firstActivation = !projectUri.empty() && (!hasStatus || status == 0);
  if (firstActivation) {
    SetCurrentSessionStatus(projectUri, sessionId, 1);
    if (snapshot->status == StatusOutdated) {
      auto revived = CreateSnapshot(ctx, sessionId, snapshot->ChatRecordId, "");
      if (!revived.err.ok()) return revived.err;
      // Lets the new snapshot's list push reach the editor before its files follow.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      OpError batch;
      if (auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, false, true)) {
        for (const auto& f : *files) {
          auto made = CreateWorkingSpaceFile(ctx, sessionId, f.fileId, f.language, f.mode,
                                             std::string(StatusAccepted), "", "");
          if (!made) AddBatchFailure(batch, made.error().String());
        }
      }
      return batch;
    }
  }
  auto [current, hasCurrent] = GetCurrentSnapshot(sessionId);
  if (!hasCurrent && !all->empty()) {
    SetCurrentSnapshot(sessionId, all->back());
    InitWorkingSpaceFileVersionMap(sessionId);
    InitWorkingSpaceFileDiffInfoMap(sessionId);
    SyncSnapshotList(ctx, sessionId, "REFRESH_LIST");
  }
  return {};
}

std::pair<std::string, bool> ChatWorkingSpaceServiceManager::getLatestChatRecord(const std::string& sessionId,
                                                                                 const std::string& snapshotId) {
  auto sessions = SessionServiceManager();
  if (!sessions) return {"", false};
  auto history = sessions->GetSessionRecordsForHistoryBuild(sessionId);
  if (!history || history->size() < 2) return {"", false};
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all || all->empty() || all->back().id != snapshotId) return {"", false};
  if (all->back().ChatRecordId != (*history)[history->size() - 2].requestId) return {"", false};
  return {history->back().requestId, true};
}

OpError ChatWorkingSpaceServiceManager::updateSnapshotChatRecord(const base::Context& ctx,
                                                                 const std::string& snapshotId,
                                                                 const std::string& targetChatRecordId) {
  auto snapshot = snapshots_->GetSnapshot(snapshotId);
  if (!snapshot) return QueryError(snapshot.error());
  std::string target = targetChatRecordId;
  if (target.empty()) {
    auto [latest, found] = getLatestChatRecord(snapshot->sessionId, snapshotId);
    if (!found) return {};
    target = latest;
  }
  if (!target.empty() && target != snapshot->ChatRecordId) {
    snapshot->ChatRecordId = target;
    auto [current, hasCurrent] = GetCurrentSnapshot(snapshot->sessionId);
    if (!hasCurrent || current.id == snapshot->id) SetCurrentSnapshot(snapshot->sessionId, *snapshot);
    if (auto st = snapshots_->UpdateSnapshot(*snapshot); !st) return {std::string(ErrSqlExec), st.error().String()};
    SyncSnapshotList(ctx, snapshot->sessionId, "REFRESH_CURRENT_CHAT_RECORD");
  }
  return {};
}

OpError ChatWorkingSpaceServiceManager::switchSnapshot(const base::Context& ctx, const std::string& snapshotId,
                                                       const std::string& targetSnapshotId,
                                                       const std::string& targetChatRecordId) {
  auto snapshot = snapshots_->GetSnapshot(snapshotId);
  if (!snapshot) return QueryError(snapshot.error());
  const std::string& sessionId = snapshot->sessionId;
  Snapshot target;
  std::string chatRecordId;
  if (!targetSnapshotId.empty()) {
    auto t = snapshots_->GetSnapshot(targetSnapshotId);
    if (!t) return QueryError(t.error());
    target = *t;
  } else if (!targetChatRecordId.empty()) {
    auto found = getSnapshotByChatRecord(ctx, sessionId, targetChatRecordId, true);
    if (!found) return {std::string(ErrUnknown), found.error().String()};
    target = found->snapshot;
    chatRecordId = found->chatRecordId;
  } else {
    auto all = snapshots_->ListSnapshotsBySession(sessionId);
    if (!all) return QueryError(all.error());
    if (!all->empty()) target = all->back();
    chatRecordId = target.ChatRecordId;
  }
  if (target.id.empty()) return {std::string(ErrUnknown), "switchSnapshot can not find snapshot"};
  if (target.sessionId != sessionId) {
    return {std::string(ErrUnsupported), fmt::format("{} and {} not in same session", snapshotId, targetSnapshotId)};
  }
  if (!targetSnapshotId.empty()) {
    auto [latest, found] = getLatestChatRecord(sessionId, snapshotId);
    if (found && latest != snapshot->ChatRecordId) {
      snapshot->ChatRecordId = latest;
      (void)snapshots_->UpdateSnapshot(*snapshot);
    }
  } else if (target.ChatRecordId != chatRecordId) {
    target.ChatRecordId = chatRecordId;
    (void)snapshots_->UpdateSnapshot(target);
  }
  SetCurrentSnapshot(sessionId, target);
  if (target.id == snapshotId) {
    SyncSnapshotList(ctx, sessionId, "REFRESH_CURRENT");
    return {};
  }
  (void)cancelSnapshot(ctx, snapshotId, true);
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, target.id, true, true);
  auto self = weak_from_this().lock();  // the restore outlives this call
  // The editor hears the new current snapshot before the end of its restore: the restore's last push
  // waits for this call's own.
  auto shown = std::make_shared<base::WaitGroup>();
  shown->Add(1);
  struct Shown {
    base::WaitGroup& wg;
    ~Shown() { wg.Done(); }
  };
  if (!files) {
    log::Errorf("ListWorkingSpaceFilesBySnapshot error in switchSnapshot: {}", files.error());
  } else if (!self) {
    log::Errorf("switchSnapshot restores nothing: the service is not shared");
  } else {
    auto copied = core::transport::CopyContext(ctx);
    const bool keepDisk = chains::common::GetIdeSeries(ctx) == "Kemor IDE";
    core::stable::GoSafe(copied, [self, copied, keepDisk, sessionId, shown, versions = std::move(*files)] {
      auto wg = std::make_shared<base::WaitGroup>();
      for (const auto& f : versions) {
        if (keepDisk) {
          auto read = ::kemor::util::GetUtf8FileContent(f.fileId);
          if (!read.err) log::Infof("checkFileContent filePath:{}, contentLength:{}", f.fileId, read.data.size());
          continue;
        }
        wg->Add(1);
        core::stable::GoSafe(copied, [self, copied, f, wg] {
          // loadWorkingSpaceFile signals the group on every way out, a crash included.
          (void)self->loadWorkingSpaceFile(copied, f, wg.get());
        }, core::stable::SceneInlineEdit);
      }
      wg->Wait();
      shown->Wait();
      self->SyncSnapshotList(copied, sessionId, "SWITCH_FRUSH_END");
    }, core::stable::SceneInlineEdit);
  }
  {
    Shown done{*shown};
    SyncSnapshotList(ctx, sessionId, "REFRESH_CURRENT");
  }
  return {};
}

base::Status ChatWorkingSpaceServiceManager::deleteSnapshot(const std::string& snapshotId) {
  auto refs = refs_->ListWorkingSpaceFileReferencesBySnapshotId(snapshotId);
  if (!refs) return std::unexpected(refs.error());
  std::vector<std::string> ids;
  for (const auto& r : *refs) {
    if (r.mode == ReferenceModeNewed) ids.push_back(r.item_id);
  }
  std::vector<WorkingSpaceFile> records;
  if (!ids.empty()) {
    auto items = files_->BatchGetWorkingSpaceFiles(ids);
    if (!items) return std::unexpected(items.error());
    std::vector<std::string> localIds;
    for (const auto& item : *items) {
      if (!item.localId.empty()) localIds.push_back(item.localId);
    }
    records = std::move(*items);
    if (!localIds.empty()) {
      auto locals = files_->BatchGetWorkingSpaceFiles(localIds);
      if (!locals) return std::unexpected(locals.error());
      records.insert(records.end(), locals->begin(), locals->end());
    }
    ids.insert(ids.end(), localIds.begin(), localIds.end());
  }
  if (auto st = snapshots_->DeleteSnapshotWithFiles(snapshotId, ids); !st) return st;
  // The rows are gone for good: their contents follow, and a failed removal only leaves a stray file.
  for (const auto& f : records) (void)GetWorkingSpaceFileProvider(f.type)->Delete(f.id, f.key);
  return base::Ok();
}

}  // namespace kemor::chat::service
