#pragma once
// The working-space service: the process-wide ChatWorkingSpaceServiceManager over the snapshot, file and
// reference tables and the content store, and the content operations of its file records (full
// content, last stable content, base MD5, diff counts, writing a version back to disk).
//
// Operations report content failures as errors and file-write failures as an OpError pair.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "chat/service/working_space_types.h"
#include "definition/working_space_records.h"

namespace kemor::base {
class WaitGroup;
}
namespace kemor::storage::database {
class ChatSnapshotOrmTemplate;
class ChatWorkingSpaceFileOrmTemplate;
class ChatWorkingSpaceFileReferenceOrmTemplate;
}  // namespace kemor::storage::database
namespace kemor::chat::provider {
class WorkingSpaceFileProvider;
}

namespace kemor::chat::service {

class ChatWorkingSpaceServiceManager : public std::enable_shared_from_this<ChatWorkingSpaceServiceManager> {
 public:
  using WorkingSpaceFile = definition::WorkingSpaceFile;
  using DiffInfo = definition::DiffInfo;

  ChatWorkingSpaceServiceManager(std::shared_ptr<storage::database::ChatSnapshotOrmTemplate> snapshots,
                                 std::shared_ptr<storage::database::ChatWorkingSpaceFileOrmTemplate> files,
                                 std::shared_ptr<storage::database::ChatWorkingSpaceFileReferenceOrmTemplate> refs,
                                 std::shared_ptr<provider::WorkingSpaceFileProvider> store = nullptr);

  const std::shared_ptr<storage::database::ChatSnapshotOrmTemplate>& Snapshots() const { return snapshots_; }
  const std::shared_ptr<storage::database::ChatWorkingSpaceFileOrmTemplate>& Files() const { return files_; }
  const std::shared_ptr<storage::database::ChatWorkingSpaceFileReferenceOrmTemplate>& References() const {
    return refs_;
  }
  // The content store of a record's type; every type is kept in local files.
  std::shared_ptr<provider::WorkingSpaceFileProvider> GetWorkingSpaceFileProvider(const std::string& type) const;

  // Stores content into a record: a local-file record (and an item given no content) takes the file's
  // text on disk. Answers the content stored.
  base::Result<std::string> saveSingleWorkingSpaceFileContent(const base::Context& ctx, const WorkingSpaceFile& file,
                                                              const std::string& content);
  // Stores the editor's text into an item; empty text stores the disk's text.
  base::Status saveWorkingSpaceFileContent(const base::Context& ctx, const WorkingSpaceFile& file,
                                           const std::string& content, bool skip);

  // The record's content in tag form: the streamed content while in progress, empty for a deletion, the
  // local-file record's content for an initial item, else the store's.
  base::Result<std::string> getFullContentWithEmptyFile(const base::Context& ctx, const WorkingSpaceFile& file);
  // The same in plain form.
  base::Result<std::string> getFullContent(const base::Context& ctx, const WorkingSpaceFile& file);
  base::Result<std::string> GetFullContent(const base::Context& ctx,
                                           const definition::WorkingSpaceFileGetContentParams& params);

  struct StableContent {
    WorkingSpaceFile record;  // the item of the asked version (empty when none has it)
    std::string content;
    std::string version;  // the target's version
  };
  // The content a version is measured against: the newest earlier finished item (stable) or the newest
  // earlier item; with local, that item's local-file record.
  base::Result<StableContent> getLastStableContentWithEmptyFile(const base::Context& ctx, const std::string& sessionId,
                                                                const std::string& fileId, const std::string& version,
                                                                bool stable, bool local);
  base::Result<StableContent> getLastStableContent(const base::Context& ctx, const std::string& sessionId,
                                                   const std::string& fileId, const std::string& version, bool stable,
                                                   bool local);
  base::Result<StableContent> GetLastStableContent(const base::Context& ctx,
                                                   const definition::WorkingSpaceFileGetContentParams& params);
  base::Result<std::string> GetBaseMd5(const base::Context& ctx,
                                       const definition::WorkingSpaceFileGetContentParams& params);

  struct DiffInfos {
    DiffInfo diffInfo;
    DiffInfo lastDiffInfo;
    std::optional<base::Error> err;
  };
  // Counts an applied record's changes against its last stable and its previous version and keeps them
  // in its Extra; other statuses answer zero counts.
  DiffInfos updateWorkingSpaceFileDiffInfo(const base::Context& ctx, const WorkingSpaceFile& file,
                                           const std::string& content);

  // Writes a version back to disk (snapshot switch); wg, when given, is signalled on every way out.
  OpError loadWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file, base::WaitGroup* wg);

  // The session's whole change of one file: the oldest version's content before, the newest's after, and
  // the mode (only sessionId, fileId, mode, beforeContent and afterContent are set).
  base::Result<definition::WorkingSpaceFileVO> GetFileChangeBySessionId(const base::Context& ctx,
                                                                       const std::string& sessionId,
                                                                       const std::string& fileId);
  struct FileChanges {
    std::vector<definition::WorkingSpaceFileVO> files;  // in order of the paths' first versions
    std::optional<base::Error> err;                     // the failures of the other paths, joined
  };
  FileChanges ListFileChangesBySessionId(const base::Context& ctx, const std::string& sessionId);
  // ---- file versions ----
  // Creates the next version of a file in the session's snapshot (and the file's initial version on its
  // first edit); answers the item id. Unless status is "ACCEPTED" the file's lock or queue slot is taken
  // for the item and given back when creation fails.
  base::Result<std::string> CreateWorkingSpaceFile(const base::Context& ctx, const std::string& sessionId,
                                                   const std::string& filePath, const std::string& language,
                                                   const std::string& mode, const std::string& status, std::string id,
                                                   std::string chatMode);
  struct SingleFile {
    std::string id;
    std::string content;  // what was stored, tag form
  };
  // Inserts one record with its reference (items) and stores its content.
  base::Result<SingleFile> createSingleWorkingSpaceFile(const base::Context& ctx, const std::string& sessionId,
                                                        const std::string& snapshotId, const std::string& filePath,
                                                        const std::string& mode, const std::string& version,
                                                        const std::string& localId, const std::string& language,
                                                        const std::string& content, const std::string& status,
                                                        const std::string& baseMd5, const std::string& id,
                                                        const std::string& chatMode);
  // One editor or agent operation on one item.
  OpError OperateWorkingSpaceFile(const base::Context& ctx, const definition::WorkingSpaceFileOperateParams& params);
  OpError acceptWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file, bool skipSave);
  OpError rejectWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file, bool skipSave);
  OpError cancelWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file, bool needSync, bool failed,
                                 const std::string& errorCode);

  // The session's current snapshot, else its newest; empty when it has none.
  definition::Snapshot SessionSnapshot(const std::string& sessionId);

  // ---- listings ----
  // One item per file of the session's current snapshot (else its newest): identifier and key the file
  // path, value its full content; files whose content cannot be read are left out. "current snapshot not
  // exists" when the session has no snapshot.
  base::Result<std::vector<definition::ContextItem>> GetCurrentContexts(const base::Context& ctx,
                                                                       const std::string& sessionId);
  base::Result<std::vector<WorkingSpaceFile>> ListWorkingSpaceFilesBySnapshot(const base::Context& ctx,
                                                                             const std::string& snapshotId,
                                                                             bool containInit, bool filterDuplicate);
  base::Result<std::vector<definition::WorkingSpaceFileVO>> ListWorkingSpaceFileVOsBySnapshot(
      const base::Context& ctx, const std::string& snapshotId, bool containInit, bool filterDuplicate,
      bool fillContent);
  base::Result<std::vector<definition::WorkingSpaceFileVO>> ListWorkingSpaceFileVOsByChatRecord(
      const base::Context& ctx, const std::string& sessionId, const std::string& chatRecordId, bool fillContent);
  struct SnapshotOfRecord {
    definition::Snapshot snapshot;
    std::string chatRecordId;  // the id looked up (the one before it with `last`)
  };
  // The first snapshot whose chat record is the one sought or a later one.
  base::Result<SnapshotOfRecord> getSnapshotByChatRecord(const base::Context& ctx, const std::string& sessionId,
                                                         const std::string& chatRecordId, bool last);

  // ---- snapshots ----
  struct CreatedSnapshot {
    std::string snapshotId;
    OpError err;
  };
  // A new current snapshot for the chat record (and the session's initial one on its first turn).
  CreatedSnapshot CreateSnapshot(const base::Context& ctx, const std::string& sessionId,
                                 const std::string& chatRecordId, const std::string& chatMode);
  // The session's snapshots for the editor, newest first.
  base::Result<std::vector<definition::SnapshotVO>> ListSnapshot(const std::string& sessionId);
  // contents: the editor's texts; absent accepts every applied or deleted file, empty accepts none.
  OpError acceptSnapshot(const base::Context& ctx, const std::string& snapshotId,
                         const std::optional<std::vector<definition::WorkingSpaceFileContent>>& contents,
                         bool needCancel, bool skipSave);
  OpError rejectSnapshot(const base::Context& ctx, const std::string& snapshotId, bool skipSave);
  OpError cancelSnapshot(const base::Context& ctx, const std::string& snapshotId, bool needSync);
  base::Status saveSnapshot(const base::Context& ctx, const std::string& snapshotId,
                            const std::vector<definition::WorkingSpaceFileContent>& contents, bool skip);
  OpError activateSnapshot(const base::Context& ctx, const std::string& snapshotId);
  OpError switchSnapshot(const base::Context& ctx, const std::string& snapshotId, const std::string& targetSnapshotId,
                         const std::string& targetChatRecordId);
  OpError updateSnapshotChatRecord(const base::Context& ctx, const std::string& snapshotId,
                                   const std::string& targetChatRecordId);
  // The newest record's id when the newest snapshot still sits on the second newest record.
  std::pair<std::string, bool> getLatestChatRecord(const std::string& sessionId, const std::string& snapshotId);
  // Removes the snapshot with the versions it created (and their local-file records), its references
  // and its row in one transaction, then their stored contents.
  base::Status deleteSnapshot(const std::string& snapshotId);

  // ---- editor pushes ----
  // Pushes the session's snapshot list (snapshot/syncAll) and hands it to the listeners.
  void SyncSnapshotList(const base::Context& ctx, const std::string& sessionId, std::string_view refreshType);
  // Stores the status derived from the snapshot's files; a change of the current one is pushed.
  void syncSnapshotListByFile(const base::Context& ctx, const std::string& sessionId,
                              const definition::Snapshot& snapshot);
  // The stored status for "ACTIVE_INIT" and "OUTDATED", else the one derived from the snapshot's files;
  // "FAILED" with the error when a read fails.
  std::pair<std::string, std::optional<base::Error>> GetSnapshotStatus(const base::Context& ctx,
                                                                       const std::string& snapshotId);
  // Pushes one file version (workingSpaceFile/sync) and hands it to the listeners. Local-file records
  // are never pushed, version "0" only in mode "FRUSH".
  void SyncWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file, std::string_view mode,
                            int64_t versionCount, const DiffInfo& diffInfo, const DiffInfo& lastDiffInfo,
                            const std::string& content, const std::string& snapshotId, const std::string& errorCode);
  // Pushes one file edit event (agent/fileEdit); a failed send is logged and answered.
  base::Status SyncFileEditEvent(const base::Context& ctx, const WorkingSpaceFile& file, const std::string& content,
                         bool streaming, const std::string& operation, bool completed);
  // Gives each snapshot after the session's first the request id of the chat record that opened it,
  // where it has none yet.
  void fillSnapshotRequest(const std::string& sessionId);

  // ---- whole-snapshot operations, session release ----
  OpError OperateSnapshot(const base::Context& ctx, const definition::SnapshotOperateParams& params);
  // Drops the snapshots after the current one and the leading expired ones; answers the chat record
  // of the one right after the current snapshot.
  std::pair<std::string, base::Status> ClearSnapshot(const base::Context& ctx, const std::string& sessionId,
                                                     const std::string& chatMode);
  base::Status batchDeleteWorkingSpaceFiles(const std::vector<std::string>& ids);
  // Starts removing the stored contents of the versions and of their local-file records; answers the
  // ids followed by their local ids.
  base::Result<std::vector<std::string>> batchDeleteWorkingSpaceFileContentSync(const std::vector<std::string>& ids);
  base::Status deleteSingleWorkingSpaceFileContent(const WorkingSpaceFile& file);
  // The editor closed the session: accepts its current snapshot, drops its memory and expires the
  // project's 31st most recent session.
  OpError CloseSession(const base::Context& ctx, const std::string& sessionId);
  // Removes the session's stored contents and marks its snapshots "OUTDATED"; rows stay.
  OpError ExpireSession(const std::string& sessionId);
  // The session is deleted: its memory and snapshots go.
  OpError ClearSession(const std::string& sessionId);

 private:
  CreatedSnapshot CreateSnapshotUnlocked(const base::Context& ctx, const std::string& sessionId,
                                         const std::string& chatRecordId, const std::string& chatMode);
  // Stores the status derived from the snapshot's files (read again from the table).
  void RefreshSnapshotStatus(const base::Context& ctx, const std::string& snapshotId);
  base::Result<WorkingSpaceFile> ReadRecord(const definition::WorkingSpaceFileGetContentParams& params);

  std::shared_ptr<storage::database::ChatSnapshotOrmTemplate> snapshots_;
  std::shared_ptr<storage::database::ChatWorkingSpaceFileOrmTemplate> files_;
  std::shared_ptr<storage::database::ChatWorkingSpaceFileReferenceOrmTemplate> refs_;
  std::shared_ptr<provider::WorkingSpaceFileProvider> store_;
};

// The process-wide service; null before InitWorkingSpaceService.
std::shared_ptr<ChatWorkingSpaceServiceManager> WorkingSpaceServiceManager();
// Installs a service (tests); null removes it.
void SetWorkingSpaceServiceManager(std::shared_ptr<ChatWorkingSpaceServiceManager> manager);
// Creates the service over the open chat database, empties the registry and draws the modes at every
// later flag update. Run once the database is open.
void InitWorkingSpaceService();

// "IDE" inside a quest task in the design mode or for the maker's own editor, else "AGENT".
std::string GetApplyMode(const base::Context& ctx);

// The apply operations of items ("APPLY", "COMPLETE_APPLY", "START_APPLIED", "COMPLETE_APPLIED"), installed
// by the apply; until then they answer "unsupported_error".
using WorkingSpaceApplyOperation = std::function<OpError(
    const base::Context& ctx, const definition::WorkingSpaceFile& file, const definition::WorkingSpaceFileOperateParams& params)>;
void SetWorkingSpaceApplyOperation(std::string_view opType, WorkingSpaceApplyOperation op);

// A file's bytes for the editor, unchanged.
base::Result<std::string> GetFileContent(const std::string& filePath);

}  // namespace kemor::chat::service
