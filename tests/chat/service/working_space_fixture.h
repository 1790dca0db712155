#pragma once
// A working-space service over a fresh chat database and content store, with the editor pushes recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_sync.h"
#include "definition/working_space_records.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::chat::service::testing {

struct FilePush {
  std::string id, status, mode, snapshotId, errorCode;
  int64_t versionCount = 0;
};

class RecordingSync : public WorkingSpaceSync {
 public:
  void SyncWorkingSpaceFile(const base::Context&, const definition::WorkingSpaceFile& file, std::string_view mode,
                            int64_t versionCount, const definition::DiffInfo&, const definition::DiffInfo&,
                            const std::string&, const std::string& snapshotId, const std::string& errorCode) override {
    std::lock_guard lk(mu);
    files.push_back({file.id, file.status, std::string(mode), snapshotId, errorCode, versionCount});
  }
  void SyncSnapshotList(const base::Context&, const std::string& sessionId, std::string_view refreshType) override {
    {
      std::lock_guard lk(mu);
      lists.emplace_back(refreshType);
    }
    cv.notify_all();
  }
  // Waits until a list push of `refreshType` has arrived.
  void WaitForList(std::string_view refreshType) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return std::find(lists.begin(), lists.end(), refreshType) != lists.end(); });
  }
  std::optional<definition::TaskSessionInfo> QuestTaskSession(const base::Context&) override { return quest; }

  std::vector<FilePush> Files() {
    std::lock_guard lk(mu);
    return files;
  }
  std::vector<std::string> Lists() {
    std::lock_guard lk(mu);
    return lists;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<FilePush> files;
  std::vector<std::string> lists;
  std::optional<definition::TaskSessionInfo> quest;
};

struct Row {
  std::string version, status;
  bool hasLocal = false;
  bool operator==(const Row&) const = default;
};

class WorkingSpaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::database::InitDatabaseWithPath((tmp_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    store_ = std::make_shared<provider::LocalFileWorkingSpaceFileProvider>((tmp_.Path() / "cache").string());
    svc_ = std::make_shared<ChatWorkingSpaceServiceManager>(storage::database::ChatSnapshotTemplate(),
                                                           storage::database::ChatWorkingSpaceFileTemplate(),
                                                           storage::database::ChatWorkingSpaceFileReferenceTemplate(),
                                                           store_);
    ResetWorkingSpaceState();
    SetFileParallelMode(0);
    InitSessionService();
    sync_ = std::make_shared<RecordingSync>();
    SetWorkingSpaceSync(sync_);
  }
  void TearDown() override {
    SetWorkingSpaceSync(nullptr);
    ResetWorkingSpaceState();
    storage::database::Close();
  }

  // A finished chat record of the session created at `createMs`.
  void AddRecord(const std::string& session, const std::string& requestId, int64_t createMs) {
    definition::ChatRecord r;
    r.sessionId = session;
    r.requestId = requestId;
    r.gmtCreate = r.gmtModified = createMs;
    SessionServiceManager()->CreateChat(r);
  }
  void SetStatus(const std::string& snapshotId, std::string_view status) {
    auto s = svc_->Snapshots()->GetSnapshot(snapshotId);
    ASSERT_TRUE(s);
    s->status = status;
    ASSERT_TRUE(svc_->Snapshots()->UpdateSnapshot(*s));
  }
  // A stored snapshot created at `createMs`.
  definition::Snapshot AddSnapshot(const std::string& id, const std::string& session, const std::string& chatRecord,
                                   std::string_view status, int64_t createMs) {
    definition::Snapshot s;
    s.id = id;
    s.sessionId = session;
    s.ChatRecordId = chatRecord;
    s.status = status;
    s.gmtCreate = s.gmtModified = createMs;
    EXPECT_TRUE(svc_->Snapshots()->InsertSnapshot(s));
    return s;
  }

  // Every working-space row of the session, oldest first.
  std::vector<Row> Rows(const std::string& session) {
    std::vector<Row> rows;
    auto st = storage::database::DataSource()->Query(
        "SELECT version, status, local_id FROM chat_working_space_file WHERE session_id=? ORDER BY gmt_create, rowid",
        {session}, [&](const storage::sqlite::Stmt& s) {
          rows.push_back({s.Text(0), s.Text(1), !s.Text(2).empty()});
          return base::Ok();
        });
    EXPECT_TRUE(st);
    return rows;
  }
  std::vector<definition::WorkingSpaceFileReference> Refs(const std::string& snapshotId) {
    auto refs = svc_->References()->ListWorkingSpaceFileReferencesBySnapshotId(snapshotId);
    EXPECT_TRUE(refs);
    return refs ? *refs : std::vector<definition::WorkingSpaceFileReference>{};
  }
  definition::WorkingSpaceFile Item(const std::string& id) {
    auto f = svc_->Files()->GetWorkingSpaceFile(id);
    EXPECT_TRUE(f) << id;
    return f ? *f : definition::WorkingSpaceFile{};
  }
  // Marks an item applied with `content` as its stored content, as a finished apply leaves it.
  void Applied(const std::string& id, const std::string& content) {
    auto f = Item(id);
    ASSERT_TRUE(svc_->Files()->UpdateWorkingSpaceFileStatusAndVersion(id, "APPLIED", f.version));
    ASSERT_TRUE(store_->Update(f.id, f.key, content));
    DelWorkingSpaceFileIng(id);
  }
  OpError Operate(const std::string& id, std::string_view op, definition::JsonMap params = {}) {
    definition::WorkingSpaceFileOperateParams p;
    p.id = id;
    p.opType = op;
    p.params = std::move(params);
    return svc_->OperateWorkingSpaceFile(ctx_, p);
  }

  kemor::testing::TempDir tmp_{"wsfile"};
  base::Context ctx_ = base::Background();
  std::shared_ptr<provider::LocalFileWorkingSpaceFileProvider> store_;
  std::shared_ptr<ChatWorkingSpaceServiceManager> svc_;
  std::shared_ptr<RecordingSync> sync_;
};

}  // namespace kemor::chat::service::testing
