// Whole-snapshot operations by name, rolling snapshots back, and releasing a session's working space.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/user_info.h"
#include "chat/service/working_space_fixture.h"
#include "chat/util/chat_records.h"
#include "core/transport/handler/rpc/rpc.h"
#include "storage/database/chat_orm.h"
#include "util/file_io.h"

namespace kemor::chat::service {
namespace {

namespace fs = std::filesystem;
using testing::EditorJson;
using testing::Row;

class SnapshotOperationTest : public testing::WorkingSpaceFixture {
 protected:
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    WorkingSpaceFixture::TearDown();
  }
  OpError Op(const std::string& id, std::string_view op, definition::JsonMap params = {},
             std::vector<definition::WorkingSpaceFileContent> contents = {}, const base::Context* ctx = nullptr) {
    definition::SnapshotOperateParams p;
    p.id = id;
    p.opType = op;
    p.params = std::move(params);
    p.workingSpaceFiles = std::move(contents);
    return svc_->OperateSnapshot(ctx ? *ctx : ctx_, p);
  }
  // A snapshot of the session with one applied version of `name`; answers {snapshot, item}.
  std::pair<std::string, std::string> AppliedTurn(const std::string& session, const std::string& record,
                                                  const std::string& name, int64_t at) {
    // Record ids are unique over all sessions.
    AddRecord(session, session + ":" + record, at);
    auto made = svc_->CreateSnapshot(ctx_, session, session + ":" + record, "agent");
    EXPECT_TRUE(made.err.ok()) << made.err.message;
    const std::string path = tmp_.Write(session + "/" + name, "base\n");
    auto item = svc_->CreateWorkingSpaceFile(ctx_, session, path, "go", "MODIFIED", "GENERATING", "", "agent");
    EXPECT_TRUE(item) << (item ? "" : item.error().String());
    if (!item) return {made.snapshotId, ""};
    Applied(*item, "changed\n");
    return {made.snapshotId, *item};
  }
  // The content files in the store of the session's versions and their local-file records.
  std::vector<std::string> StoreFiles(const std::string& session) {
    std::vector<std::string> keys;
    auto rows = svc_->Files()->ListWorkingSpaceFileBySession(session);
    EXPECT_TRUE(rows);
    for (const auto& r : *rows) {
      for (const auto& key : {r.key, Item(r.localId).key}) {
        if (fs::exists(key)) keys.push_back(key);
      }
    }
    return keys;
  }
  static void LogIn() {
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    u->OrgId = "o1";
    auth::SetCachedUserInfo(u);
  }
  static void AddSession(const std::string& id, int64_t modified) {
    definition::ChatSession s;
    s.sessionId = id;
    s.userId = "u1";
    s.orgId = "o1";
    s.projectUri = "file:///p";
    s.sessionType = "chat";
    s.gmtCreate = s.gmtModified = modified;
    ASSERT_TRUE(storage::database::ChatSessionTemplate()->InsertChatSession(s));
  }
};

TEST_F(SnapshotOperationTest, OperationsByName) {
  struct Case {
    std::string op;
    definition::JsonMap params;
    std::string code, message;
  };
  const std::vector<Case> cases{
      {"REJECT", definition::JsonMap{}, "unsupported_error", "unsupported operation type"},
      {"APPLY", definition::JsonMap{}, "unsupported_error", "unsupported operation type"},
      {"LOAD", definition::JsonMap{}, "unsupported_error", "unsupported operation type"},
      {"FLY", definition::JsonMap{}, "unsupported_error", "unsupported operation type"},
      {"SWITCH", definition::JsonMap{}, "param_error", "targetSnapshotId not found"},
      {"SWITCH", {{"targetSnapshotId", 5}}, "param_error", "targetSnapshotId not found"},
      {"SYNC", definition::JsonMap{}, "", ""},
      {"CANCEL", definition::JsonMap{}, "", ""},
      {"UPDATE_CHAT_RECORD", definition::JsonMap{}, "", ""},
  };
  auto [snapshot, item] = AppliedTurn("s", "r1", "a.go", 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + definition::Json(c.params).dump());
    auto r = Op(snapshot, c.op, c.params);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST_F(SnapshotOperationTest, SyncSavesTheEditorsTextsUnlessToldNotTo) {
  auto [snapshot, item] = AppliedTurn("s", "r1", "a.go", 1000);
  const auto key = Item(item).key;
  EXPECT_TRUE(Op(snapshot, "SYNC", {{"NO_SAVE", true}}, {{item, "editor text"}}).ok());
  EXPECT_EQ(*store_->Get(item, key), "changed\n");
  EXPECT_TRUE(Op(snapshot, "SYNC", {}, {{item, "editor text"}}).ok());
  EXPECT_EQ(*store_->Get(item, key), "editor text");
}

TEST_F(SnapshotOperationTest, FailedAcceptAllIsShownInSomeEditors) {
  auto [snapshot, item] = AppliedTurn("s", "r1", "a.go", 1000);
  // Without its local-file record the version cannot be accepted.
  ASSERT_TRUE(svc_->Files()->BatchDeleteWorkingSpaceFiles({Item(item).localId}));
  base::Context jetbrains = base::WithValue(ctx_, core::transport::handler::rpc::kIdeKey, std::string("JetBrains"));
  auto r = Op(snapshot, "ACCEPT_ALL", {{"SKIP_SAVE", false}, {"NO_SAVE", true}}, {}, &jetbrains);
  EXPECT_EQ(r.code, "batch_operate_error");
  auto note = link_->editor.WaitForRequest("error/notificationError");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ((*note)["params"]["code"], "apply_unknown_error");
  EXPECT_EQ((*note)["params"]["message"], r.message);
  EXPECT_EQ((*note)["params"]["requestId"], "");
}

TEST_F(SnapshotOperationTest, SwitchToTheOlderSnapshotWritesItBackThenEndsTheRestore) {
  for (std::string ide : {"VSCode", "Kemor IDE"}) {
    SCOPED_TRACE(ide);
    const std::string session = "s-" + ide;
    auto [older, first] = AppliedTurn(session, "r1", "a.go", 1000);
    ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(first), false).ok());  // disk: "changed\n"
    AddRecord(session, session + ":r2", 2000);
    auto newer = svc_->CreateSnapshot(ctx_, session, session + ":r2", "agent");
    ASSERT_TRUE(newer.err.ok());
    const std::string path = Item(first).fileId;
    auto second = svc_->CreateWorkingSpaceFile(ctx_, session, path, "go", "MODIFIED", "GENERATING", "", "agent");
    ASSERT_TRUE(second);
    Applied(*second, "newest\n");
    ASSERT_TRUE(::kemor::util::NewFile(path, "newest\n"));

    base::Context ctx = base::WithValue(ctx_, core::transport::handler::rpc::kIdeKey, ide);
    auto r = Op(newer.snapshotId, "SWITCH", {{"targetSnapshotId", older}}, {{*second, "newest\n"}}, &ctx);
    ASSERT_TRUE(r.ok()) << r.code << " " << r.message;
    ASSERT_TRUE(WaitForList("SWITCH_FRUSH_END", session));
    EXPECT_EQ(GetCurrentSnapshot(session).first.id, older);
    EXPECT_EQ(kemor::testing::ReadFile(path), ide == "Kemor IDE" ? "newest\n" : "changed\n");
    std::vector<std::string> types;
    for (const auto& b : ListBodies()) {
      if (b["currentSessionId"] == session && b["currentSnapshotId"] == older) types.push_back(b["type"]);
    }
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], "REFRESH_CURRENT");
    EXPECT_EQ(types.back(), "SWITCH_FRUSH_END");
    EXPECT_EQ(*store_->Get(*second, Item(*second).key), "newest\n");  // the editor's text was saved first
  }
}

TEST_F(SnapshotOperationTest, ClearSnapshotDropsWhatFollowsTheCurrentOne) {
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped);
    const std::string s = mapped ? "m" : "u";
    AddSnapshot(s + "1", s, "r1", "OUTDATED", 1000);
    AddSnapshot(s + "2", s, "r2", "ACCEPTED", 2000);
    SetCurrentSnapshot(s, AddSnapshot(s + "3", s, "r3", "ACCEPTED", 3000));
    AddSnapshot(s + "4", s, "r4", "ACCEPTED", 4000);
    AddSnapshot(s + "5", s, "r5", "ACCEPTED", 5000);
    if (mapped) SetSnapshotRequestId(s + "4", "q4");
    const size_t lists = Lists().size();
    auto [last, st] = svc_->ClearSnapshot(ctx_, s, "agent");
    EXPECT_TRUE(st);
    EXPECT_EQ(last, mapped ? "q4" : "r4");
    std::vector<std::string> left;
    auto listed = svc_->Snapshots()->ListSnapshotsBySession(s);
    ASSERT_TRUE(listed);
    for (const auto& x : *listed) left.push_back(x.id);
    EXPECT_EQ(left, (std::vector<std::string>{s + "2", s + "3"}));
    ASSERT_EQ(Lists().size(), lists + 1);
    EXPECT_EQ(Lists().back(), "REFRESH_LIST");
  }
  // Nothing to roll back: only the list is pushed.
  auto [last, st] = svc_->ClearSnapshot(ctx_, "empty", "agent");
  EXPECT_TRUE(st);
  EXPECT_EQ(last, "");
  EXPECT_EQ(ListBodies().back()["currentSessionId"], "empty");
}

TEST_F(SnapshotOperationTest, ClosingExpiresTheThirtyFirstSessionOfTheProject) {
  for (int sessions : {30, 31}) {
    SCOPED_TRACE(sessions);
    LogIn();
    const std::string p = "n" + std::to_string(sessions) + "-";
    // The oldest session of the project, with a finished turn.
    auto [oldSnapshot, oldItem] = AppliedTurn(p + "old", "r1", "o.go", 1000);
    ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(oldItem), true).ok());
    AddSession(p + "old", 1);
    for (int i = 1; i < sessions - 1; ++i) AddSession(p + std::to_string(i), 100 + i);
    // The session being closed is the newest, with an applied version.
    auto [snapshot, item] = AppliedTurn(p + "closed", "r1", "c.go", 2000);
    AddSession(p + "closed", 10000);
    const auto oldRows = Rows(p + "old");
    const auto oldFiles = StoreFiles(p + "old");
    ASSERT_FALSE(oldFiles.empty());

    EXPECT_TRUE(svc_->CloseSession(ctx_, p + "closed").ok());
    EXPECT_EQ(Item(item).status, "ACCEPTED");
    EXPECT_FALSE(GetCurrentSnapshot(p + "closed").second);

    const bool expired = sessions == 31;
    auto oldSnapshots = svc_->Snapshots()->ListSnapshotsBySession(p + "old");
    ASSERT_TRUE(oldSnapshots);
    ASSERT_FALSE(oldSnapshots->empty());
    for (const auto& s : *oldSnapshots) {
      EXPECT_EQ(s.status == "OUTDATED", expired) << s.id << " " << s.status;
    }
    for (const auto& f : oldFiles) EXPECT_EQ(fs::exists(f), !expired) << f;
    EXPECT_EQ(Rows(p + "old"), oldRows);  // rows stay either way
    ASSERT_TRUE(storage::database::DataSource()->Exec("DELETE FROM chat_session"));
  }
}

TEST_F(SnapshotOperationTest, ActivatingAnExpiredSessionRevivesItsFilesAsAccepted) {
  LogIn();
  auto [snapshot, item] = AppliedTurn("old", "r1", "o.go", 1000);
  ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(item), false).ok());
  AddSession("old", 1);
  const std::string path = Item(item).fileId;
  EXPECT_TRUE(svc_->ExpireSession("old").ok());
  ResetWorkingSpaceState();  // as after an engine restart
  auto expired = svc_->Snapshots()->ListSnapshotsBySession("old");
  ASSERT_TRUE(expired);
  ASSERT_FALSE(expired->empty());
  for (const auto& s : *expired) EXPECT_EQ(s.status, "OUTDATED");

  EXPECT_TRUE(Op(snapshot, "ACTIVATE").ok());
  auto [current, has] = GetCurrentSnapshot("old");
  ASSERT_TRUE(has);
  EXPECT_NE(current.id, snapshot);
  auto files = svc_->ListWorkingSpaceFilesBySnapshot(ctx_, current.id, false, true);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].fileId, path);
  EXPECT_EQ((*files)[0].status, "ACCEPTED");
  EXPECT_EQ(*svc_->getFullContent(ctx_, (*files)[0]), "changed\n");  // the text on disk
}

TEST_F(SnapshotOperationTest, ClearingASessionRemovesEverythingItMade) {
  auto [snapshot, item] = AppliedTurn("s", "r1", "a.go", 1000);
  const auto files = StoreFiles("s");
  EXPECT_TRUE(svc_->ClearSession("s").ok());
  EXPECT_TRUE(svc_->Snapshots()->ListSnapshotsBySession("s")->empty());
  EXPECT_TRUE(Rows("s").empty());
  EXPECT_TRUE(Refs(snapshot).empty());
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(GetCurrentSnapshot("s").second);
}

TEST_F(SnapshotOperationTest, BatchDeletionTakesTheLocalFileRecordsAlong) {
  auto [snapshot, item] = AppliedTurn("s", "r1", "a.go", 1000);
  const auto local = Item(item).localId;
  auto ids = svc_->batchDeleteWorkingSpaceFileContentSync({item});
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{item, local}));
  EXPECT_FALSE(fs::exists(Item(item).key));
  EXPECT_FALSE(fs::exists(Item(local).key));
  ASSERT_TRUE(svc_->batchDeleteWorkingSpaceFiles({item}));
  EXPECT_FALSE(svc_->Files()->GetWorkingSpaceFile(item));
  EXPECT_FALSE(svc_->Files()->GetWorkingSpaceFile(local));
}

// A retry of the newest turn goes back to the snapshot of the turn before it, unless it already is current.
TEST_F(SnapshotOperationTest, ARetrySwitchesBackToThePreviousTurnsSnapshot) {
  SetWorkingSpaceServiceManager(svc_);
  for (bool alreadyCurrent : {false, true}) {
    SCOPED_TRACE(alreadyCurrent);
    const std::string s = alreadyCurrent ? "cur" : "back";
    AddRecord(s, s + ":r1", 1000);
    AddRecord(s, s + ":r2", 2000);
    auto first = AddSnapshot(s + "-1", s, s + ":r1", "ACCEPTED", 1000);
    auto second = AddSnapshot(s + "-2", s, s + ":r2", "ACCEPTED", 2000);
    SetCurrentSnapshot(s, alreadyCurrent ? first : second);
    auto records = SessionServiceManager()->GetSessionRecordsForHistoryBuild(s);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    std::vector<definition::ChatRecord> before(records->begin(), records->end() - 1);
    const size_t lists = Lists().size();
    util::SwitchSnapshotForAIDeveloperRetry(ctx_, s, before, "agent");
    EXPECT_EQ(GetCurrentSnapshot(s).first.id, first.id);
    if (alreadyCurrent) {
      EXPECT_EQ(Lists().size(), lists);  // nothing switched, nothing pushed
    } else {
      EXPECT_TRUE(WaitForList("SWITCH_FRUSH_END", s));
    }
  }
  SetWorkingSpaceServiceManager(nullptr);
}

}  // namespace
}  // namespace kemor::chat::service
