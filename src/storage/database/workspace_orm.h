#pragma once
// Access objects of snapshots, working-space files and their references.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/database/records.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {

class ChatSnapshotOrmTemplate {
 public:
  explicit ChatSnapshotOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  base::Status InsertSnapshot(const Snapshot& s);
  base::Status UpdateSnapshot(const Snapshot& s);
  base::Status DeleteSnapshot(const std::string& id);
  // Deletes the file rows `fileIds`, the snapshot's references and its row in one transaction.
  base::Status DeleteSnapshotWithFiles(const std::string& id, const std::vector<std::string>& fileIds);
  base::Result<Snapshot> GetSnapshot(const std::string& id);
  base::Result<Snapshot> GetSnapshotByChatRecordId(const std::string& session_id, const std::string& chat_record_id);
  base::Result<std::vector<Snapshot>> ListSnapshotsBySession(const std::string& session_id);

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

class ChatWorkingSpaceFileOrmTemplate {
 public:
  explicit ChatWorkingSpaceFileOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  base::Status InsertWorkingSpaceFile(const WorkingSpaceFile& f);
  base::Status UpdateWorkingSpaceFileStatusAndVersion(const std::string& id, const std::string& status,
                                                      const std::string& version);
  base::Status UpdateWorkingSpaceFileExtra(const std::string& id, const std::string& extra);
  base::Result<WorkingSpaceFile> GetWorkingSpaceFile(const std::string& id);
  base::Result<WorkingSpaceFile> GetWorkingSpaceFileByVersion(const std::string& session_id, const std::string& file_id,
                                                              const std::string& version);
  base::Result<std::vector<WorkingSpaceFile>> ListWorkingSpaceFileBySession(const std::string& session_id);
  base::Result<std::vector<WorkingSpaceFile>> ListWorkingSpaceFileByFileId(const std::string& session_id,
                                                                           const std::string& file_id);
  base::Result<std::vector<WorkingSpaceFile>> BatchGetWorkingSpaceFiles(const std::vector<std::string>& ids);
  base::Status BatchDeleteWorkingSpaceFiles(const std::vector<std::string>& ids);

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

class ChatWorkingSpaceFileReferenceOrmTemplate {
 public:
  explicit ChatWorkingSpaceFileReferenceOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  base::Status InsertWorkingSpaceFileReference(const WorkingSpaceFileReference& r);
  base::Status DeleteWorkingSpaceFileReferenceById(const std::string& id);
  base::Status DeleteWorkingSpaceFileReferenceBySnapshotId(const std::string& snapshot_id);
  base::Result<std::vector<WorkingSpaceFileReference>> ListWorkingSpaceFileReferencesBySnapshotId(
      const std::string& snapshot_id);
  base::Result<std::vector<WorkingSpaceFileReference>> ListWorkingSpaceFileReferencesByFileId(
      const std::string& snapshot_id, const std::string& file_id);

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace kemor::storage::database
