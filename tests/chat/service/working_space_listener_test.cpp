#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/provider/working_space_file_provider.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_listener.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_sync.h"
#include "global/global.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "support/test_util.h"
#include "tree/merkle_tree.h"

namespace kemor::chat::service {
namespace {

namespace fs = std::filesystem;
using definition::WorkingSpaceFileSyncResult;
using definition::WorkingSpaceFileVO;

struct SentEvent {
  std::string type, requestId;
  std::map<std::string, std::string> values;
};

// A workspace tree that records what it was asked to change.
class RecordingTree : public tree::MerkleTree {
 public:
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>& paths, bool isDir) override {
    for (const auto& p : paths) deleted.push_back(p + (isDir ? "/" : ""));
    return base::Ok();
  }
  base::Status IndexFiles(const std::vector<std::string>& paths) override {
    indexed.insert(indexed.end(), paths.begin(), paths.end());
    return base::Ok();
  }
  std::vector<std::string> TreeToList() const override { return {}; }
  std::vector<std::string> deleted, indexed;
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Path() / "db");
    auto opened = storage::database::InitDatabaseWithPath((tmp_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    InitSessionService();
    store_ = std::make_shared<provider::LocalFileWorkingSpaceFileProvider>((tmp_.Path() / "cache").string());
    SetWorkingSpaceServiceManager(std::make_shared<ChatWorkingSpaceServiceManager>(
        storage::database::ChatSnapshotTemplate(), storage::database::ChatWorkingSpaceFileTemplate(),
        storage::database::ChatWorkingSpaceFileReferenceTemplate(), store_));
    ResetWorkingSpaceState();
    definition::Snapshot snap;
    snap.id = "snap1";
    snap.sessionId = "s1";
    snap.ChatRecordId = "r1";
    snap.status = "INIT";
    ASSERT_TRUE(storage::database::ChatSnapshotTemplate()->InsertSnapshot(snap));
    savedForm_ = global::BuildFormType;
    global::BuildFormType = "plugin";
    fs::create_directories(tmp_.Path() / "w");
    tree::RegisterWorkspaceMerkleTree(project_, tree_);
  }
  void TearDown() override {
    tree::RegisterWorkspaceMerkleTree(project_, nullptr);
    global::BuildFormType = savedForm_;
    ResetWorkingSpaceState();
    SetWorkingSpaceServiceManager(nullptr);
    storage::database::Close();
  }

  EventData Push(const std::string& status, const std::string& id = "f1") {
    WorkingSpaceFileSyncResult body;
    body.workingSpaceFile.id = id;
    body.workingSpaceFile.sessionId = "s1";
    body.workingSpaceFile.snapshotId = "snap1";
    body.workingSpaceFile.fileId = file_;
    body.workingSpaceFile.status = status;
    body.workingSpaceFile.diffInfo.add = 4;
    body.workingSpaceFile.diffInfo.del = 2;
    body.workingSpaceFile.diffInfo.addChars = 40;
    body.workingSpaceFile.diffInfo.delChars = 20;
    body.workingSpaceFile.chatMode = "agent";
    body.workingSpaceFile.method = "edit_file";
    body.workingSpaceFile.errorCode = "apply_unknown_error";
    body.workingSpaceFile.errorMsg = "boom";
    body.type = "MODIFIED";
    body.projectPath = project_;
    return body;
  }
  void Send(const std::string& status, const std::string& id = "f1") {
    tracker_.HandleEvent(std::string(EventSyncWorkingSpaceFile), Push(status, id));
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    for (const auto& e : sent_) {
      if (e.type == "chat-ai-developer-workspace-file-operation") {
        out.push_back(e.values.at("op_type") + "/" + e.values.at("result"));
      }
    }
    return out;
  }
  const SentEvent* Find(const std::string& type) const {
    for (const auto& e : sent_) {
      if (e.type == type) return &e;
    }
    return nullptr;
  }

  kemor::testing::TempDir tmp_{"wslisten"};
  std::string project_ = (tmp_.Path() / "w").string();
  std::string file_ = (tmp_.Path() / "w" / "a.go").string();
  std::shared_ptr<provider::LocalFileWorkingSpaceFileProvider> store_;
  std::shared_ptr<RecordingTree> tree_ = std::make_shared<RecordingTree>();
  std::vector<SentEvent> sent_;
  EventTrackerListener tracker_{[this](const std::string& t, const std::string& r,
                                       std::map<std::string, std::string> v) {
    sent_.push_back({t, r, std::move(v)});
  }};
  std::string savedForm_;
};

TEST_F(ListenerTest, StatusChangesOfAGeneratedVersionBecomeEvents) {
  Send("GENERATING");
  Send("APPLIED");
  Send("APPLIED");
  Send("ACCEPTED");
  Send("APPLIED");
  EXPECT_EQ(Ops(), (std::vector<std::string>{"GENERATE/true", "APPLY/true", "ACCEPT/true"}));
  EXPECT_FALSE(GetWorkingSpaceFileStatus("f1").second);

  const SentEvent& gen = sent_.front();
  EXPECT_EQ(gen.requestId, "r1");
  EXPECT_EQ(gen.values.at("session_id"), "s1");
  EXPECT_EQ(gen.values.at("chat_record_id"), "r1");
  EXPECT_EQ(gen.values.at("add_lines"), "4");
  EXPECT_EQ(gen.values.at("del_chars"), "20");
  EXPECT_EQ(gen.values.at("file_type"), "go");
  EXPECT_EQ(gen.values.count("error_code"), 0u);
  EXPECT_EQ(sent_[1].values.count("file_length"), 0u);  // a successful apply carries no file statistics
}

TEST_F(ListenerTest, VersionsNeverSeenGeneratingGiveNothing) {
  Send("APPLIED", "f2");
  Send("ACCEPTED", "f2");
  Send("PENDING", "f3");
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(GetWorkingSpaceFileStatus("f2").second);
}

TEST_F(ListenerTest, FailuresCarryTheErrorAndKeepTheMessage) {
  SetFileMessageAndCode("f1", "it failed", "error.code.x");
  Send("GENERATING");
  EXPECT_EQ(GetFileMessage("f1"), "");  // a generating push clears it
  SetFileMessageAndCode("f1", "it failed", "error.code.x");
  Send("GENERATING_FAILED");
  EXPECT_EQ(Ops(), (std::vector<std::string>{"GENERATE/true", "GENERATE/false"}));
  const SentEvent& failed = sent_.back();
  EXPECT_EQ(failed.values.at("error_code"), "apply_unknown_error");
  EXPECT_EQ(failed.values.at("error_msg"), "boom");
  EXPECT_EQ(failed.values.at("file_tokens"), "1");  // the file is not on disk
  EXPECT_EQ(GetFileMessage("f1"), "it failed");
  EXPECT_FALSE(GetWorkingSpaceFileStatus("f1").second);
}

TEST_F(ListenerTest, RejectionClearsTheMessageRefreshesTheIndexAndReportsTheChange) {
  tmp_.Write("w/a.go", "package a\n");
  Send("GENERATING");
  Send("APPLIED");
  SetFileMessageAndCode("f1", "m", "c");
  Send("REJECTED");
  EXPECT_EQ(Ops(), (std::vector<std::string>{"GENERATE/true", "APPLY/true", "REJECT/true"}));
  EXPECT_EQ(GetFileMessage("f1"), "");
  EXPECT_EQ(tree_->indexed, std::vector<std::string>{file_});
  EXPECT_TRUE(tree_->deleted.empty());

  const SentEvent* change = Find("ai_code.change");
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->requestId, "r1");
  auto items = nlohmann::json::parse(change->values.at("items"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["change_id"], "f1");
  EXPECT_EQ(items[0]["action"], "rejected");
  EXPECT_EQ(items[0]["product"], "jb");
  EXPECT_EQ(items[0]["scenario"], "agent");
  EXPECT_EQ(items[0]["total_lines_added"], 4);
  EXPECT_EQ(items[0]["file_changes"][0]["file_extension"], "go");
  EXPECT_EQ(items[0]["file_changes"][0]["lines_deleted"], 2);
  // Keys in ascending order, time in UTC with seconds.
  EXPECT_EQ(change->values.at("items").rfind("[{\"action\":", 0), 0u);
  EXPECT_TRUE(items[0]["created_at"].get<std::string>().ends_with("Z"));
}

TEST_F(ListenerTest, RejectionOfARemovedFileDropsItFromTheTree) {
  Send("GENERATING");
  Send("REJECTED");
  EXPECT_EQ(tree_->deleted, std::vector<std::string>{file_});
  EXPECT_TRUE(tree_->indexed.empty());
}

TEST_F(ListenerTest, RejectionWithoutAReadyTreeStillReports) {
  tree::RegisterWorkspaceMerkleTree(project_, nullptr);
  global::BuildFormType = "ide";
  Send("GENERATING");
  Send("REJECTED");
  EXPECT_EQ(Ops(), (std::vector<std::string>{"GENERATE/true", "REJECT/true"}));
  EXPECT_EQ(Find("ai_code.change"), nullptr);  // the editor's own build form sends none
  EXPECT_TRUE(tree_->indexed.empty());
}

TEST_F(ListenerTest, UnreadableSnapshotGivesEmptyIds) {
  auto body = Push("GENERATING");
  std::get<WorkingSpaceFileSyncResult>(body).workingSpaceFile.snapshotId = "missing";
  tracker_.HandleEvent(std::string(EventSyncWorkingSpaceFile), body);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].values.at("session_id"), "");
  EXPECT_EQ(sent_[0].requestId, "");
}

TEST_F(ListenerTest, OtherEventTypesAreIgnored) {
  tracker_.HandleEvent(std::string(EventSyncSnapshotList), Push("GENERATING"));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(tracker_.SupportedTypes(), std::vector<std::string>{"SYNC_WORKING_SPACE_FILE"});
}

TEST(AiCodeChange, FileExtensions) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"src/lib.old/Makefile", ""}, {"a/b.test.ts", "ts"}, {"Makefile", ""}, {"a/b.", ""}, {"x.go", "go"}};
  for (const auto& [path, ext] : cases) EXPECT_EQ(AiCodeChangeFileExtension(path), ext) << path;
}

TEST_F(ListenerTest, BatchSummaryCountsAppliedVersionsOnly) {
  WorkingSpaceFileVO applied;
  applied.fileId = "src/a.go";
  applied.status = "APPLIED";
  applied.lastDiffInfo.add = 3;
  applied.lastDiffInfo.del = 1;
  WorkingSpaceFileVO rejected = applied;
  rejected.status = "REJECTED";
  rejected.lastDiffInfo.add = 7;
  auto sink = [this](const std::string& t, const std::string& r, std::map<std::string, std::string> v) {
    sent_.push_back({t, r, std::move(v)});
  };

  definition::ChatRecord record;
  record.sessionId = "s1";
  record.requestId = "r1";
  record.extra = R"({"modelConfig":{"key":"m-large"}})";
  SessionServiceManager()->CreateChat(record);

  ReportBatchAiCodeChangeEvents("s1", "r1", {applied, rejected}, sink);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].type, "ai_code.change");
  EXPECT_EQ(sent_[0].requestId, "r1");
  auto items = nlohmann::json::parse(sent_[0].values.at("items"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["action"], "suggested");
  EXPECT_EQ(items[0]["scenario"], "agent");
  EXPECT_EQ(items[0]["change_id"], "r1");
  EXPECT_EQ(items[0]["model_level"], "m-large");
  EXPECT_EQ(items[0]["total_lines_added"], 3);
  EXPECT_EQ(items[0]["total_lines_deleted"], 1);
  EXPECT_EQ(items[0]["file_changes"].size(), 1u);

  sent_.clear();
  ReportBatchAiCodeChangeEvents("s1", "r1", {rejected}, sink);
  ReportBatchAiCodeChangeEvents("", "r1", {applied}, sink);
  ReportBatchAiCodeChangeEvents("s1", "", {applied}, sink);
  EXPECT_TRUE(sent_.empty());

  // Text that is not UTF-8 cannot be serialised: nothing is sent and nothing escapes.
  applied.fileId = "bad\xff.go";
  ReportBatchAiCodeChangeEvents("s1", "r1", {applied}, sink);
  EXPECT_TRUE(sent_.empty());
}

TEST(AiCodeChange, ModelLevelNeedsBothIds) {
  EXPECT_EQ(GetModelLevel("", "r1"), "");
  EXPECT_EQ(GetModelLevel("s1", ""), "");
}

// ---- quest listener ----

struct QuestCalls {
  std::vector<definition::QuestFileChangeInfo> reported, notified;
};

QuestModeFileListener QuestListener(QuestCalls& calls, base::Result<WorkingSpaceFileVO> change,
                                    base::Result<std::string> path) {
  QuestModeFileListener l;
  l.fileChangeLookup = [change](const base::Context&, const std::string&, const std::string&) { return change; };
  l.retrieveWorkspacePathFunc = [path](const base::Context&, const std::string&) { return path; };
  l.reportServerFunc = [&calls](const base::Context&, const definition::QuestFileChangeInfo& i) {
    calls.reported.push_back(i);
  };
  l.notifyIDEFunc = [&calls](const base::Context&, const definition::QuestFileChangeInfo& i) {
    calls.notified.push_back(i);
  };
  return l;
}

EventData QuestPush(const std::string& session, const std::string& status) {
  WorkingSpaceFileSyncResult body;
  body.workingSpaceFile.sessionId = session;
  body.workingSpaceFile.fileId = "/w/a.go";
  body.workingSpaceFile.status = status;
  return body;
}

TEST(QuestModeFileListenerTest, ForwardsTaskSessionChanges) {
  WorkingSpaceFileVO change;
  change.sessionId = "task-1";
  change.fileId = "/w/a.go";
  change.mode = "MODIFIED";
  change.beforeContent = "old";
  change.afterContent = "new";
  const std::string type(EventSyncWorkingSpaceFile);

  QuestCalls calls;
  auto l = QuestListener(calls, change, std::string("/w"));
  l.HandleEvent(type, QuestPush("task-1", "APPLYING"));
  EXPECT_TRUE(calls.reported.empty());
  ASSERT_EQ(calls.notified.size(), 1u);
  EXPECT_EQ(calls.notified[0].status, "APPLYING");
  EXPECT_EQ(calls.notified[0].beforeContent, "old");
  EXPECT_EQ(calls.notified[0].afterContent, "new");
  EXPECT_EQ(calls.notified[0].workspacePath, "/w");

  l.HandleEvent(type, QuestPush("task-1", "APPLIED"));
  ASSERT_EQ(calls.reported.size(), 1u);
  EXPECT_EQ(calls.reported[0].status, "");  // the server gets the session's change as it is
  EXPECT_EQ(calls.notified.back().status, "APPLIED");

  l.HandleEvent(type, QuestPush("s-1", "APPLIED"));
  l.HandleEvent(std::string(EventSyncSnapshotList), QuestPush("task-1", "APPLIED"));
  EXPECT_EQ(calls.notified.size(), 2u);
}

TEST(QuestModeFileListenerTest, LookupAndPathFailures) {
  const std::string type(EventSyncWorkingSpaceFile);
  QuestCalls calls;
  auto failing = QuestListener(calls, base::Fail("no modification"), std::string("/w"));
  failing.HandleEvent(type, QuestPush("task-1", "APPLIED"));
  EXPECT_TRUE(calls.reported.empty());
  EXPECT_TRUE(calls.notified.empty());

  WorkingSpaceFileVO change;
  change.mode = "ADD";
  auto noPath = QuestListener(calls, change, base::Fail("unknown session"));
  noPath.HandleEvent(type, QuestPush("task-1", "APPLIED"));
  ASSERT_EQ(calls.notified.size(), 1u);
  EXPECT_EQ(calls.notified[0].workspacePath, "");
  EXPECT_EQ(calls.notified[0].mode, "ADD");
}

// ---- dispatch ----

class CountingListener : public Listener {
 public:
  CountingListener(std::vector<std::string> types, std::vector<std::string>& log, std::string name)
      : types_(std::move(types)), log_(log), name_(std::move(name)) {}
  void HandleEvent(const std::string& t, const EventData&) override { log_.push_back(name_ + ":" + t); }
  std::vector<std::string> SupportedTypes() const override { return types_; }

 private:
  std::vector<std::string> types_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(ListenerDispatch, SupportedTypesInRegistrationOrder) {
  std::vector<std::string> log;
  SetListeners({std::make_shared<CountingListener>(std::vector<std::string>{"SYNC_WORKING_SPACE_FILE"}, log, "a")});
  RegisterListener(std::make_shared<CountingListener>(
      std::vector<std::string>{"SYNC_SNAPSHOT_LIST", "SYNC_WORKING_SPACE_FILE"}, log, "b"));
  RegisterListener(nullptr);
  NotifyListeners("SYNC_WORKING_SPACE_FILE", WorkingSpaceFileSyncResult{});
  NotifyListeners("SYNC_SNAPSHOT_LIST", definition::SnapshotListSyncResult{});
  EXPECT_EQ(log, (std::vector<std::string>{"a:SYNC_WORKING_SPACE_FILE", "b:SYNC_WORKING_SPACE_FILE",
                                           "b:SYNC_SNAPSHOT_LIST"}));
  SetListeners({});
}

// ---- snapshot status and push error codes ----

TEST(SnapshotStatus, FollowsItsVersions) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "INIT"},
      {{"ACCEPTED", "REJECTED"}, "PARTIALLY_ACCEPTED"},
      {{"REJECTED", "REJECTED"}, "REJECTED"},
      {{"GENERATING_FAILED", "APPLYING_CANCELLED"}, "APPLYING_CANCELLED"},
      {{"GENERATING_CANCELLED", "GENERATING_FAILED"}, "GENERATING_CANCELLED"},
      {{"APPLIED", "ACCEPTED"}, "APPLIED"},
      {{"DELETED", "APPLYING"}, "APPLYING"},
      {{"ACCEPTED", "DELETING", "APPLYING"}, "GENERATING"},
      {{"ACCEPTED", "ACCEPTED"}, "ACCEPTED"},
      {{"PENDING", "ACCEPTED"}, "PARTIALLY_ACCEPTED"},
      {{"PENDING"}, "REJECTED"},
      {{"DELETING_FAILED", "GENERATING_CANCELLED"}, "APPLYING_CANCELLED"},
  };
  for (const auto& [statuses, want] : cases) {
    EXPECT_EQ(DeriveSnapshotStatus(statuses), want) << ::testing::PrintToString(statuses);
  }
}

TEST(SnapshotStatus, ErrorCodeSplits) {
  struct Case {
    std::string in, code, message;
  };
  const std::vector<Case> cases{{"apply_unknown_error::model timed out", "apply_unknown_error", "model timed out"},
                                {"lock_error::", "lock_error::", ""},
                                {"lock_error", "lock_error", ""},
                                {"", "", ""},
                                {"a::b::c", "a", "b::c"}};
  for (const auto& c : cases) {
    auto s = SplitErrorCode(c.in);
    EXPECT_EQ(s.code, c.code) << c.in;
    EXPECT_EQ(s.message, c.message) << c.in;
  }
}

}  // namespace
}  // namespace kemor::chat::service

namespace kemor::chat::service {
namespace {

// A record of one path in session s1; an item stored without content reads its local-file record's.
void PutVersion(provider::LocalFileWorkingSpaceFileProvider& store, const std::string& path, const std::string& id,
                const std::string& localId, const std::string& version, const std::string& status,
                const char* content, int64_t at) {
  definition::WorkingSpaceFile f;
  f.id = id;
  f.sessionId = "s1";
  f.snapshotId = "snap1";
  f.fileId = path;
  f.contentType = "FULL";
  f.type = "LOCAL_FILE";
  f.key = store.GenerateKey(id, path);
  f.status = status;
  f.mode = "MODIFIED";
  f.version = version;
  f.localId = localId;
  f.extra = content ? "{}" : R"({"TAVISH_TAG::CONTENT_USE_WORKING_SPACE_LOCAL":true})";
  f.gmtCreate = at;
  ASSERT_TRUE(storage::database::ChatWorkingSpaceFileTemplate()->InsertWorkingSpaceFile(f));
  if (content) ASSERT_TRUE(store.Update(id, f.key, content));
}

TEST_F(ListenerTest, SessionFileChanges) {
  auto svc = WorkingSpaceServiceManager();
  const base::Context ctx = base::Background();
  const std::string edited = "/w/edited.go", created = "/w/new.go", removed = "/w/gone.go";
  PutVersion(*store_, edited, "l1", "", "0", "ACCEPTED", "v0", 1);
  PutVersion(*store_, edited, "e0", "l1", "0", "ACCEPTED", nullptr, 2);
  PutVersion(*store_, edited, "e1", "l1", "1", "ACCEPTED", "v1", 3);
  PutVersion(*store_, edited, "e2", "l1", "2", "APPLIED", "v2", 4);
  PutVersion(*store_, created, "l2", "", "0", "ACCEPTED", "TAVISH_TAG::EMPTY_FILE", 5);
  PutVersion(*store_, created, "c0", "l2", "0", "ACCEPTED", nullptr, 6);
  PutVersion(*store_, created, "c1", "l2", "1", "APPLIED", "hello", 7);
  PutVersion(*store_, removed, "l3", "", "0", "ACCEPTED", "bye", 8);
  PutVersion(*store_, removed, "d0", "l3", "0", "ACCEPTED", nullptr, 9);
  PutVersion(*store_, removed, "d1", "l3", "1", "DELETED", "TAVISH_TAG::EMPTY_FILE", 10);

  auto e = svc->GetFileChangeBySessionId(ctx, "s1", edited);
  ASSERT_TRUE(e) << e.error().String();
  EXPECT_EQ(e->mode, "MODIFIED");
  EXPECT_EQ(e->beforeContent, "v0");
  EXPECT_EQ(e->afterContent, "v2");

  auto c = svc->GetFileChangeBySessionId(ctx, "s1", created);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mode, "ADD");
  EXPECT_EQ(c->afterContent, "hello");

  auto d = svc->GetFileChangeBySessionId(ctx, "s1", removed);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, "DELETE");
  EXPECT_EQ(d->afterContent, "");

  auto none = svc->GetFileChangeBySessionId(ctx, "s1", "/w/other.go");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "no modification for session s1, file: /w/other.go");

  auto all = svc->ListFileChangesBySessionId(ctx, "s1");
  EXPECT_FALSE(all.err);
  ASSERT_EQ(all.files.size(), 3u);
  EXPECT_EQ(all.files[0].fileId, edited);
  EXPECT_EQ(all.files[2].fileId, removed);
}

}  // namespace
}  // namespace kemor::chat::service
