// The read side of the working space: the versions a snapshot shows, their views, and the snapshot of
// a chat record.
#include <algorithm>

#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "storage/database/workspace_orm.h"

namespace kemor::chat::service {

using definition::Snapshot;
using definition::WorkingSpaceFile;
using definition::WorkingSpaceFileVO;

base::Result<std::vector<WorkingSpaceFile>> ChatWorkingSpaceServiceManager::ListWorkingSpaceFilesBySnapshot(
    const base::Context&, const std::string& snapshotId, bool containInit, bool filterDuplicate) {
  auto snapshot = snapshots_->GetSnapshot(snapshotId);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto refs = refs_->ListWorkingSpaceFileReferencesBySnapshotId(snapshotId);
  if (!refs) return std::unexpected(refs.error());
  std::vector<std::string> ids;
  ids.reserve(refs->size());
  for (const auto& r : *refs) ids.push_back(r.item_id);
  auto items = ids.empty() ? base::Result<std::vector<WorkingSpaceFile>>(std::vector<WorkingSpaceFile>{})
                           : files_->BatchGetWorkingSpaceFiles(ids);
  if (!items) return std::unexpected(items.error());
  std::vector<WorkingSpaceFile> list = std::move(*items);
  std::stable_sort(list.begin(), list.end(),
                   [](const WorkingSpaceFile& a, const WorkingSpaceFile& b) { return a.gmtCreate > b.gmtCreate; });
  if (filterDuplicate) {
    std::vector<WorkingSpaceFile> unique;
    for (auto& f : list) {
      bool seen = std::any_of(unique.begin(), unique.end(), [&](const WorkingSpaceFile& u) { return u.fileId == f.fileId; });
      if (!seen) unique.push_back(std::move(f));
    }
    list = std::move(unique);
  }
  std::reverse(list.begin(), list.end());
  if (containInit || snapshot->status == StatusActiveInit) return list;
  std::vector<WorkingSpaceFile> agent;
  for (const auto& f : list) {
    if (f.version != "0") agent.push_back(f);
  }
  if (agent.empty() && snapshot->status == StatusOutdated) return list;
  return agent;
}

base::Result<std::vector<WorkingSpaceFileVO>> ChatWorkingSpaceServiceManager::ListWorkingSpaceFileVOsBySnapshot(
    const base::Context& ctx, const std::string& snapshotId, bool containInit, bool filterDuplicate,
    bool fillContent) {
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshotId, containInit, filterDuplicate);
  if (!files) return std::unexpected(files.error());
  std::vector<WorkingSpaceFileVO> views;
  for (const auto& f : *files) {
    if (fillContent && f.snapshotId != snapshotId) continue;
    auto [count, hasCount] = GetWorkingSpaceFileVersion(f.sessionId, f.fileId);
    auto [diff, hasDiff] = GetWorkingSpaceFileDiffInfo(f.sessionId, f.fileId);
    auto [lastDiff, hasLast] = GetWorkingSpaceFileLastDiffInfo(f.sessionId, f.id);
    (void)hasCount, (void)hasDiff, (void)hasLast;
    WorkingSpaceFileVO vo = f.ToVO(count, "", diff, lastDiff, "");
    vo.snapshotId = snapshotId;
    vo.message = GetFileMessage(f.id);
    vo.messageCode = GetFileMessageCode(f.id);
    if (fillContent && (f.status == StatusApplied || f.status == StatusAccepted || f.status == StatusDeleted)) {
      if (auto after = getFullContent(ctx, f)) vo.afterContent = std::move(*after);
      if (auto local = files_->GetWorkingSpaceFile(f.localId)) {
        if (auto before = getFullContent(ctx, *local)) vo.beforeContent = std::move(*before);
      }
    }
    views.push_back(std::move(vo));
  }
  return views;
}

base::Result<std::vector<WorkingSpaceFileVO>> ChatWorkingSpaceServiceManager::ListWorkingSpaceFileVOsByChatRecord(
    const base::Context& ctx, const std::string& sessionId, const std::string& chatRecordId, bool fillContent) {
  auto found = getSnapshotByChatRecord(ctx, sessionId, chatRecordId, false);
  if (!found) return std::unexpected(found.error());
  if (found->snapshot.id.empty()) return base::Fail("can't found snapshot for chatRecordId: " + chatRecordId);
  return ListWorkingSpaceFileVOsBySnapshot(ctx, found->snapshot.id, false, false, fillContent);
}

base::Result<ChatWorkingSpaceServiceManager::SnapshotOfRecord> ChatWorkingSpaceServiceManager::getSnapshotByChatRecord(
    const base::Context&, const std::string& sessionId, const std::string& chatRecordIdIn, bool last) {
  std::string chatRecordId = chatRecordIdIn;
  auto sessions = SessionServiceManager();
  if (!sessions) return base::Fail("session store is not started");
  auto records = sessions->GetAllSessionRecords(sessionId);
  if (!records) return std::unexpected(records.error());
  if (last) {
    for (size_t p = 0; p < records->size(); ++p) {
      if ((*records)[p].requestId == chatRecordId) {
        chatRecordId = p == 0 ? std::string() : (*records)[p - 1].requestId;
        break;
      }
    }
  }
  auto snapshots = snapshots_->ListSnapshotsBySession(sessionId);
  if (!snapshots) return std::unexpected(snapshots.error());
  if (chatRecordId.empty() && !snapshots->empty()) return SnapshotOfRecord{snapshots->front(), chatRecordId};
  const auto& recs = *records;
  size_t k = 0;
  for (const auto& snapshot : *snapshots) {
    if (snapshot.ChatRecordId.empty()) continue;
    while (k < recs.size()) {
      if (recs[k].requestId == chatRecordId) {
        for (size_t j = k; j < recs.size(); ++j) {
          if (recs[j].requestId == snapshot.ChatRecordId) return SnapshotOfRecord{snapshot, chatRecordId};
        }
        return base::Fail("can't not found the snapshot by chatRecordId: " + chatRecordId);
      }
      if (recs[k].requestId == snapshot.ChatRecordId) break;
      ++k;
    }
  }
  return base::Fail("can't not found the snapshot by chatRecordId: " + chatRecordId);
}

base::Result<std::vector<definition::ContextItem>> ChatWorkingSpaceServiceManager::GetCurrentContexts(
    const base::Context& ctx, const std::string& sessionId) {
  const Snapshot snapshot = SessionSnapshot(sessionId);
  if (snapshot.id.empty()) return base::Fail("current snapshot not exists");
  auto files = ListWorkingSpaceFilesBySnapshot(ctx, snapshot.id, false, true);
  if (!files) return std::unexpected(files.error());
  std::vector<definition::ContextItem> items;
  for (const auto& f : *files) {
    auto content = getFullContent(ctx, f);
    if (!content) continue;
    definition::ContextItem item;
    item.identifier = f.fileId;
    item.key = f.fileId;
    item.value = std::move(*content);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kemor::chat::service
