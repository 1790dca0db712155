#pragma once
// A working-space service over a fresh chat database and content store, joined to a test editor that
// records the pushes; a listener records what the listeners are handed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_listener.h"
#include "chat/service/working_space_sync.h"
#include "definition/working_space_records.h"
#include "ide/editor_link.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::chat::service::testing {

using EditorJson = nlohmann::json;

// One workingSpaceFile/sync request as the editor received it.
struct FilePush {
  std::string id, status, mode, snapshotId, chatRecordId, versionCount, message, messageCode;
  EditorJson body;  // the whole params
};

// What the registered listeners were handed: the event type and, for a file push, its view.
struct ListenerCall {
  std::string type;
  definition::WorkingSpaceFileVO file;
  std::string listType;
};

class RecordingListener : public Listener {
 public:
  void HandleEvent(const std::string& eventType, const EventData& data) override {
    ListenerCall call{eventType, {}, {}};
    if (const auto* f = std::get_if<definition::WorkingSpaceFileSyncResult>(&data)) call.file = f->workingSpaceFile;
    if (const auto* l = std::get_if<definition::SnapshotListSyncResult>(&data)) call.listType = l->type;
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> SupportedTypes() const override {
    return {std::string(EventSyncWorkingSpaceFile), std::string(EventSyncSnapshotList)};
  }
  std::vector<ListenerCall> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<ListenerCall> calls_;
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
    link_ = std::make_unique<kemor::testing::EditorLink>();
    ASSERT_TRUE(link_->Ok());
    // The editor answers every push with an empty result.
    for (const char* method :
         {"workingSpaceFile/sync", "snapshot/syncAll", "agent/fileEdit", "error/notificationError"}) {
      link_->editor.Handle(method, [](const EditorJson&) { return EditorJson(); });
    }
    ctx_ = link_->Ctx();
    listener_ = std::make_shared<RecordingListener>();
    SetListeners({listener_});
  }
  void TearDown() override {
    SetListeners({});
    link_.reset();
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

  // The file pushes the editor received, in order.
  std::vector<FilePush> Files() {
    std::vector<FilePush> out;
    for (const auto& r : link_->editor.Requests("workingSpaceFile/sync")) {
      const auto& p = r["params"];
      const auto& f = p["workingSpaceFile"];
      auto str = [&](const char* key) { return f.value(key, std::string()); };
      out.push_back({str("id"), str("status"), p.value("type", ""), str("snapshotId"), str("chatRecordId"),
                     str("versionCount"), str("message"), str("messageCode"), p});
    }
    return out;
  }
  // The refresh types of the snapshot list pushes the editor received, in order.
  std::vector<std::string> Lists() {
    std::vector<std::string> out;
    for (const auto& r : link_->editor.Requests("snapshot/syncAll")) out.push_back(r["params"]["type"]);
    return out;
  }
  std::vector<EditorJson> ListBodies() {
    std::vector<EditorJson> out;
    for (const auto& r : link_->editor.Requests("snapshot/syncAll")) out.push_back(r["params"]);
    return out;
  }
  // Waits until the editor has received a list push of `refreshType` for the session (a push that comes
  // from a background task).
  bool WaitForList(std::string_view refreshType, const std::string& sessionId) {
    return link_->editor
        .WaitForMessage([&](const EditorJson& m) {
          return m.value("method", "") == "snapshot/syncAll" && m["params"].value("type", "") == refreshType &&
                 m["params"].value("currentSessionId", "") == sessionId;
        })
        .has_value();
  }

  kemor::testing::TempDir tmp_{"wsfile"};
  base::Context ctx_ = base::Background();
  std::shared_ptr<provider::LocalFileWorkingSpaceFileProvider> store_;
  std::shared_ptr<ChatWorkingSpaceServiceManager> svc_;
  std::unique_ptr<kemor::testing::EditorLink> link_;
  std::shared_ptr<RecordingListener> listener_;
};

}  // namespace kemor::chat::service::testing
