#include "storage/database/workspace_orm.h"

#include <algorithm>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "storage/database/mapper.h"
#include "core/stable/stable.h"

namespace kemor::storage::database {

namespace log = common::logging;
using base::Result;
using base::Status;

namespace {

constexpr std::string_view kFileCols =
    "item_id, session_id, snapshot_id, file_id, content_type, type, key, status, mode, version, local_id, language, "
    "extra, gmt_create, gmt_modified";
constexpr std::string_view kSnapCols =
    "snapshot_id, session_id, chat_record_id, status, name, description, gmt_create, gmt_modified";

Status Logged(Result<int64_t> r, auto&& on_error) {
  if (!r) {
    on_error(r.error());
    return std::unexpected(r.error());
  }
  return base::Ok();
}

Status LoggedStatus(Status s, auto&& on_error) {
  if (!s) on_error(s.error());
  return s;
}

template <class R>
void SortByCreate(std::vector<R>& v) {
  std::stable_sort(v.begin(), v.end(), [](const R& a, const R& b) { return a.gmtCreate < b.gmtCreate; });
}

std::pair<std::string, sqlite::Args> InList(const std::vector<std::string>& ids) {
  std::string marks;
  sqlite::Args args;
  for (const auto& id : ids) {
    if (!marks.empty()) marks += ",";
    marks += "?";
    args.emplace_back(id);
  }
  return {marks, args};
}

}  // namespace

// ---- snapshots ----

Status ChatSnapshotOrmTemplate::InsertSnapshot(const Snapshot& s) {
  return LoggedStatus(Insert(*pool_, SnapshotTable(), s),
                      [](const base::Error& e) { log::Errorf("Create snapshot error. error: {}", e); });
}

Status ChatSnapshotOrmTemplate::UpdateSnapshot(const Snapshot& s) {
  Snapshot copy = s;
  copy.gmtModified = base::UnixMillis(base::Now());
  return LoggedStatus(Update(*pool_, SnapshotTable(), copy),
                      [](const base::Error& e) { log::Errorf("Update snapshot error. error: {}", e); });
}

Status ChatSnapshotOrmTemplate::DeleteSnapshotWithFiles(const std::string& id, const std::vector<std::string>& fileIds) {
  return LoggedStatus(
      pool_->Transaction([&](sqlite::Conn& c) -> Status {
        if (!fileIds.empty()) {
          auto [marks, args] = InList(fileIds);
          if (auto r = c.Exec(fmt::format("DELETE FROM chat_working_space_file WHERE item_id IN ({})", marks), args);
              !r) {
            return std::unexpected(r.error());
          }
        }
        if (auto r = c.Exec("delete from chat_working_space_file_reference where snapshot_id=?", {id}); !r) {
          return std::unexpected(r.error());
        }
        if (auto r = c.Exec("delete from chat_snapshot where snapshot_id=?", {id}); !r) return std::unexpected(r.error());
        return base::Ok();
      }),
      [&](const base::Error& e) { log::Errorf("Delete Snapshot error. id:{}, error: {}", id, e); });
}

Status ChatSnapshotOrmTemplate::DeleteSnapshot(const std::string& id) {
  return Logged(pool_->Exec("delete from chat_snapshot where snapshot_id=?", {id}),
                [&](const base::Error& e) { log::Errorf("Delete Snapshot error. id:{}, error: {}", id, e); });
}

Result<Snapshot> ChatSnapshotOrmTemplate::GetSnapshot(const std::string& id) {
  auto s = SelectOne(*pool_, SnapshotTable(), fmt::format("SELECT {} FROM chat_snapshot where snapshot_id=? limit 1", kSnapCols),
                     {id});
  if (!s && !s.error().Is(sqlite::ErrNoRows)) log::Errorf("Get snapshot error. snapshotId: {}, error: {}", id, s.error());
  return s;
}

Result<Snapshot> ChatSnapshotOrmTemplate::GetSnapshotByChatRecordId(const std::string& session_id,
                                                                    const std::string& chat_record_id) {
  auto s = SelectOne(*pool_, SnapshotTable(),
                     fmt::format("SELECT {} FROM chat_snapshot where session_id=? and chat_record_id=? limit 1", kSnapCols),
                     {session_id, chat_record_id});
  if (!s && !s.error().Is(sqlite::ErrNoRows)) {
    log::Errorf("Get snapshot error. sessionId: {}, chatRecordId: {} error: {}", session_id, chat_record_id, s.error());
  }
  return s;
}

Result<std::vector<Snapshot>> ChatSnapshotOrmTemplate::ListSnapshotsBySession(const std::string& session_id) {
  try {
    auto l = Select(*pool_, SnapshotTable(),
                    fmt::format("SELECT {} FROM chat_snapshot where session_id=? order by gmt_create", kSnapCols), {session_id});
    if (!l) {
      log::Errorf("Get snapshot list error. error: {}", l.error());
      return l;
    }
    SortByCreate(*l);
    return l;
  } catch (const std::exception& e) {
    core::stable::RecoverThenReport(base::Background(), core::stable::SceneDatabase, std::current_exception(), {});
    log::Errorf("Recovered from panic in ListSnapshotsBySession: {}", e.what());
    return std::vector<Snapshot>{};
  }
}

// ---- working-space files ----

Status ChatWorkingSpaceFileOrmTemplate::InsertWorkingSpaceFile(const WorkingSpaceFile& f) {
  return LoggedStatus(Insert(*pool_, WorkingSpaceFileTable(), f),
                      [](const base::Error& e) { log::Errorf("Create workingSpaceFile error. error: {}", e); });
}

Status ChatWorkingSpaceFileOrmTemplate::UpdateWorkingSpaceFileStatusAndVersion(const std::string& id,
                                                                               const std::string& status,
                                                                               const std::string& version) {
  auto r = version.empty()
               ? pool_->Exec("UPDATE chat_working_space_file SET status=?, gmt_modified=? where item_id=?",
                             {status, base::UnixMillis(base::Now()), id})
               : pool_->Exec("UPDATE chat_working_space_file SET version=?, status=?, gmt_modified=? where item_id=?",
                             {version, status, base::UnixMillis(base::Now()), id});
  return Logged(r, [&](const base::Error& e) {
    log::Errorf("Update workingSpaceFile status error. id: {}, status: {}, error: {}", id, status, e);
  });
}

Status ChatWorkingSpaceFileOrmTemplate::UpdateWorkingSpaceFileExtra(const std::string& id, const std::string& extra) {
  return Logged(pool_->Exec("UPDATE chat_working_space_file SET extra=?, gmt_modified=? where item_id=?",
                            {extra, base::UnixMillis(base::Now()), id}),
                [&](const base::Error& e) {
                  log::Errorf("Update workingSpaceFile extra error. id: {}, extra: {}, error: {}", id, extra, e);
                });
}

Result<WorkingSpaceFile> ChatWorkingSpaceFileOrmTemplate::GetWorkingSpaceFile(const std::string& id) {
  auto f = SelectOne(*pool_, WorkingSpaceFileTable(),
                     fmt::format("SELECT {} FROM chat_working_space_file where item_id=? limit 1", kFileCols), {id});
  if (!f && !f.error().Is(sqlite::ErrNoRows)) log::Errorf("Get workingSpaceFile error. id: {}, error: {}", id, f.error());
  return f;
}

Result<WorkingSpaceFile> ChatWorkingSpaceFileOrmTemplate::GetWorkingSpaceFileByVersion(const std::string& session_id,
                                                                                       const std::string& file_id,
                                                                                       const std::string& version) {
  auto f = SelectOne(*pool_, WorkingSpaceFileTable(),
                     fmt::format("SELECT {} FROM chat_working_space_file where session_id=? and local_id != '' and "
                                 "file_id=? and version=? limit 1",
                                 kFileCols),
                     {session_id, file_id, version});
  if (!f && !f.error().Is(sqlite::ErrNoRows)) {
    log::Errorf("Get workingSpaceFile error. sessionId: {}, fileId: {} version: {} error: {}", session_id, file_id, version,
                f.error());
  }
  return f;
}

Result<std::vector<WorkingSpaceFile>> ChatWorkingSpaceFileOrmTemplate::ListWorkingSpaceFileBySession(
    const std::string& session_id) {
  auto l = Select(*pool_, WorkingSpaceFileTable(),
                  fmt::format("SELECT {} FROM chat_working_space_file where session_id=? and local_id != ''", kFileCols),
                  {session_id});
  if (!l) {
    log::Errorf("Get workingSpaceFile list error. sessionId={} error: {}", session_id, l.error());
    return l;
  }
  SortByCreate(*l);
  return l;
}

Result<std::vector<WorkingSpaceFile>> ChatWorkingSpaceFileOrmTemplate::ListWorkingSpaceFileByFileId(
    const std::string& session_id, const std::string& file_id) {
  auto l = Select(*pool_, WorkingSpaceFileTable(),
                  fmt::format("SELECT {} FROM chat_working_space_file where session_id=? and local_id != '' and file_id=?",
                              kFileCols),
                  {session_id, file_id});
  if (!l) {
    log::Errorf("Get workingSpaceFile list error. sessionId={}, fileId={} error: {}", session_id, file_id, l.error());
    return l;
  }
  SortByCreate(*l);
  return l;
}

Result<std::vector<WorkingSpaceFile>> ChatWorkingSpaceFileOrmTemplate::BatchGetWorkingSpaceFiles(
    const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<WorkingSpaceFile>{};
  auto [marks, args] = InList(ids);
  auto l = Select(*pool_, WorkingSpaceFileTable(),
                  fmt::format("SELECT {} FROM chat_working_space_file WHERE item_id IN ({})", kFileCols, marks), args);
  if (!l) log::Errorf("Batch Get chat working space file error. error: {}", l.error());
  return l;
}

Status ChatWorkingSpaceFileOrmTemplate::BatchDeleteWorkingSpaceFiles(const std::vector<std::string>& ids) {
  if (ids.empty()) {
    log::Info("No WorkingSpaceFiles to deleted");
    return base::Ok();
  }
  auto [marks, args] = InList(ids);
  return Logged(pool_->Exec(fmt::format("DELETE FROM chat_working_space_file WHERE item_id IN ({})", marks), args),
                [](const base::Error& e) { log::Errorf("Delete chat working space file error. error: {}", e); });
}

// ---- references ----

Status ChatWorkingSpaceFileReferenceOrmTemplate::InsertWorkingSpaceFileReference(const WorkingSpaceFileReference& r) {
  return LoggedStatus(Insert(*pool_, WorkingSpaceFileReferenceTable(), r), [](const base::Error& e) {
    log::Errorf("Create workingSpaceFileReference error. error: {}", e);
  });
}

Status ChatWorkingSpaceFileReferenceOrmTemplate::DeleteWorkingSpaceFileReferenceById(const std::string& id) {
  return Logged(pool_->Exec("delete from chat_working_space_file_reference where id=?", {id}), [&](const base::Error& e) {
    log::Errorf("Delete workingSpaceFileReference error. id:{}, error: {}", id, e);
  });
}

Status ChatWorkingSpaceFileReferenceOrmTemplate::DeleteWorkingSpaceFileReferenceBySnapshotId(const std::string& sid) {
  return Logged(pool_->Exec("delete from chat_working_space_file_reference where snapshot_id=?", {sid}),
                [&](const base::Error& e) {
                  log::Errorf("Delete workingSpaceFileReference error. snapshotId:{}, error: {}", sid, e);
                });
}

Result<std::vector<WorkingSpaceFileReference>>
ChatWorkingSpaceFileReferenceOrmTemplate::ListWorkingSpaceFileReferencesBySnapshotId(const std::string& sid) {
  auto l = Select(*pool_, WorkingSpaceFileReferenceTable(),
                  "SELECT id, item_id, snapshot_id, file_id, mode FROM chat_working_space_file_reference where snapshot_id=?",
                  {sid});
  if (!l) log::Errorf("Get workingSpaceFileReference list error. snapshotId: {}, error: {}", sid, l.error());
  return l;
}

Result<std::vector<WorkingSpaceFileReference>>
ChatWorkingSpaceFileReferenceOrmTemplate::ListWorkingSpaceFileReferencesByFileId(const std::string& sid,
                                                                                 const std::string& file_id) {
  auto l = Select(*pool_, WorkingSpaceFileReferenceTable(),
                  "SELECT id, item_id, snapshot_id, file_id, mode FROM chat_working_space_file_reference where "
                  "snapshot_id=? and file_id=?",
                  {sid, file_id});
  if (!l) {
    log::Errorf("Get workingSpaceFileReference list error. snapshotId: {}, fileId: {}, error: {}", sid, file_id, l.error());
  }
  return l;
}

}  // namespace kemor::storage::database
