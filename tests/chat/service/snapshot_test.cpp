#include <gtest/gtest.h>

#include <filesystem>

#include "chat/service/working_space_fixture.h"
#include "core/transport/handler/rpc/rpc.h"
#include "util/file_io.h"

namespace kemor::chat::service {
namespace {

namespace fs = std::filesystem;
using testing::Row;

class SnapshotTest : public testing::WorkingSpaceFixture {
 protected:
  std::string Create(const std::string& session, const std::string& record) {
    auto made = svc_->CreateSnapshot(ctx_, session, record, "agent");
    EXPECT_TRUE(made.err.ok()) << made.err.code << " " << made.err.message;
    return made.snapshotId;
  }
  std::vector<definition::Snapshot> All(const std::string& session) {
    auto all = svc_->Snapshots()->ListSnapshotsBySession(session);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<definition::Snapshot>{};
  }
};

TEST_F(SnapshotTest, FirstEditAfterTheFirstSnapshotOfASession) {
  AddRecord("s", "r1", 1000);
  std::string id = Create("s", "r1");
  const std::string path = tmp_.Write("w/a.go", "package a\n");
  auto item = svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", "agent");
  ASSERT_TRUE(item) << item.error().String();
  EXPECT_EQ(Rows("s"), (std::vector<Row>{{"0", "ACCEPTED", false},
                                         {"0", "ACCEPTED", true},
                                         {"1", "ACCEPTED", false},
                                         {"1", "GENERATING", true}}));
  EXPECT_EQ(Item(*item).snapshotId, id);
  auto pushes = Files();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].mode, "ADD");
  EXPECT_EQ(pushes[0].versionCount, "1");
  EXPECT_EQ(pushes[0].id, *item);
  EXPECT_EQ(pushes[0].snapshotId, id);
  EXPECT_EQ(pushes[0].chatRecordId, "r1");
}

TEST_F(SnapshotTest, FirstTurnMakesTheInitialSnapshotOnThePreviousRecord) {
  AddRecord("s", "r1", 1000);
  AddRecord("s", "r2", 2000);
  std::string id = Create("s", "r2");
  auto all = All("s");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "0");
  EXPECT_EQ(all[0].ChatRecordId, "r1");
  EXPECT_EQ(all[1].name, "1");
  EXPECT_EQ(all[1].ChatRecordId, "r2");
  EXPECT_EQ(all[1].id, id);
  EXPECT_EQ(GetCurrentSnapshot("s").first.id, id);
  EXPECT_EQ(Lists(), (std::vector<std::string>{"REFRESH_LIST", "REFRESH_LIST"}));

  AddRecord("t", "r1", 1000);
  Create("t", "r1");
  EXPECT_EQ(All("t")[0].ChatRecordId, "");
}

TEST_F(SnapshotTest, NameCountsSnapshotsThatAreNotExpired) {
  AddSnapshot("A", "s", "r0", "OUTDATED", 1000);
  AddSnapshot("B", "s", "r1", "INIT", 2000);
  AddSnapshot("C", "s", "r2", "INIT", 3000);
  std::string id = Create("s", "r3");
  EXPECT_EQ(svc_->Snapshots()->GetSnapshot(id)->name, "2");
}

TEST_F(SnapshotTest, BusySessionLockIsRefused) {
  ASSERT_TRUE(AcquireSessionLock("s", "other", "someone").ok());
  auto made = svc_->CreateSnapshot(ctx_, "s", "r1", "");
  EXPECT_EQ(made.err.code, "lock_error");
  EXPECT_EQ(made.err.message, "CreateSnapshot for ChatRecordId[r1] failed: Session [s] Lock");
  EXPECT_TRUE(made.snapshotId.empty());
  ReleaseSessionLock("s", "someone");
  EXPECT_TRUE(svc_->CreateSnapshot(ctx_, "s", "r1", "").err.ok());
}

TEST_F(SnapshotTest, NextSnapshotInheritsAndCancelsThePrevious) {
  AddRecord("s", "r1", 1000);
  std::string first = Create("s", "r1");
  const std::string path = tmp_.Write("a.go", "x");
  std::string item = *svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", "");
  std::string second = Create("s", "r2");
  EXPECT_EQ(Item(item).status, "GENERATING_CANCELLED");
  auto refs = Refs(second);
  ASSERT_EQ(refs.size(), 1u);  // the newest version of the file; the initial one stays in the oldest snapshot
  EXPECT_EQ(refs[0].item_id, item);
  EXPECT_EQ(refs[0].mode, "INHERIT");
  EXPECT_FALSE(GetWorkingSpaceFileLock(path)->IsLocked());
  (void)first;
}

TEST_F(SnapshotTest, AcceptSnapshotTakesTheNamedOrAllAppliedFiles) {
  SetFileParallelMode(2);
  AddRecord("s", "r1", 1000);
  std::string id = Create("s", "r1");
  const std::string a = tmp_.Write("a.go", "a0"), b = tmp_.Write("b.go", "b0"), c = tmp_.Write("c.go", "c0");
  std::string ia = *svc_->CreateWorkingSpaceFile(ctx_, "s", a, "go", "MODIFIED", "GENERATING", "", "");
  std::string ib = *svc_->CreateWorkingSpaceFile(ctx_, "s", b, "go", "MODIFIED", "GENERATING", "", "");
  std::string ic = *svc_->CreateWorkingSpaceFile(ctx_, "s", c, "go", "MODIFIED", "GENERATING", "", "");
  Applied(ia, "a1");
  Applied(ib, "b1");

  EXPECT_TRUE(svc_->acceptSnapshot(ctx_, id, std::vector<definition::WorkingSpaceFileContent>{}, false, false).ok());
  EXPECT_EQ(Item(ia).status, "APPLIED");
  EXPECT_TRUE(svc_->acceptSnapshot(ctx_, id, std::vector<definition::WorkingSpaceFileContent>{{ib, ""}}, false, false).ok());
  EXPECT_EQ(Item(ia).status, "APPLIED");
  EXPECT_EQ(Item(ib).status, "ACCEPTED");
  EXPECT_TRUE(svc_->acceptSnapshot(ctx_, id, std::nullopt, true, false).ok());
  EXPECT_EQ(Item(ia).status, "ACCEPTED");
  EXPECT_EQ(kemor::testing::ReadFile(a), "a1");
  EXPECT_EQ(Item(ic).status, "GENERATING_CANCELLED");
}

TEST_F(SnapshotTest, RejectSnapshotRestoresEveryUnfinishedFile) {
  SetFileParallelMode(2);
  AddRecord("s", "r1", 1000);
  std::string id = Create("s", "r1");
  const std::string a = tmp_.Write("a.go", "a0\r\n");
  std::string ia = *svc_->CreateWorkingSpaceFile(ctx_, "s", a, "go", "MODIFIED", "GENERATING", "", "");
  Applied(ia, "a1");
  ASSERT_TRUE(::kemor::util::NewFile(a, "a1"));
  EXPECT_TRUE(svc_->rejectSnapshot(ctx_, id, false).ok());
  EXPECT_EQ(Item(ia).status, "REJECTED");
  EXPECT_EQ(kemor::testing::ReadFile(a), "a0\r\n");
}

TEST_F(SnapshotTest, SwitchWritesTheTargetVersionsBackUnlessTheEditorKeepsThem) {
  for (std::string ide : {"VSCode", "Kemor IDE"}) {
    SCOPED_TRACE(ide);
    const std::string session = "s" + ide;
    AddRecord(session, "r1", 1000);
    std::string older = Create(session, "r1");
    const std::string path = tmp_.Write(session + "/a.go", "base\r\n");
    std::string item = *svc_->CreateWorkingSpaceFile(ctx_, session, path, "go", "MODIFIED", "GENERATING", "", "");
    Applied(item, "older\r\n");
    ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(item), true).ok());
    std::string newer = Create(session, "r2");
    ASSERT_TRUE(::kemor::util::NewFile(path, "newer"));

    base::Context ctx = base::WithValue(ctx_, core::transport::handler::rpc::kIdeKey, ide);
    auto r = svc_->switchSnapshot(ctx, newer, older, "");
    ASSERT_TRUE(r.ok()) << r.code << " " << r.message;
    EXPECT_EQ(GetCurrentSnapshot(session).first.id, older);
    ASSERT_TRUE(WaitForList("SWITCH_FRUSH_END", session));
    EXPECT_EQ(kemor::testing::ReadFile(path), ide == "Kemor IDE" ? "newer" : "older\r\n");
    // The editor hears the new current snapshot with its versions, then the end of the restore.
    auto lists = ListBodies();
    auto current = std::find_if(lists.begin(), lists.end(), [&](const testing::EditorJson& b) {
      return b["type"] == "REFRESH_CURRENT" && b["currentSessionId"] == session;
    });
    auto end = std::find_if(lists.begin(), lists.end(), [&](const testing::EditorJson& b) {
      return b["type"] == "SWITCH_FRUSH_END" && b["currentSessionId"] == session;
    });
    ASSERT_NE(current, lists.end());
    ASSERT_NE(end, lists.end());
    EXPECT_LT(current - lists.begin(), end - lists.begin());
    EXPECT_EQ((*current)["currentSnapshotId"], older);
    // Every version written back is pushed as rewritten on disk before the end.
    size_t flushes = 0;
    for (const auto& f : Files()) flushes += f.id == item && f.mode == "FRUSH";
    EXPECT_EQ(flushes, ide == "Kemor IDE" ? 0u : 1u);
    ASSERT_TRUE((*current)["workingSpaceFiles"].is_array());
    ASSERT_EQ((*current)["workingSpaceFiles"].size(), 1u);
    EXPECT_EQ((*current)["workingSpaceFiles"][0]["id"], item);
  }
}

TEST_F(SnapshotTest, SwitchToTheShownSnapshotOnlyRefreshes) {
  AddRecord("s", "r1", 1000);
  std::string id = Create("s", "r1");
  EXPECT_TRUE(svc_->switchSnapshot(ctx_, id, id, "").ok());
  EXPECT_EQ(Lists().back(), "REFRESH_CURRENT");
  EXPECT_EQ(svc_->switchSnapshot(ctx_, id, "nope", "").code, "sql_query_error");
}

TEST_F(SnapshotTest, ListLeavesOutTheCurrentActiveInitSnapshot) {
  AddSnapshot("A", "s", "r1", "INIT", 1000);
  SetSnapshotRequestId("A", "");
  SetCurrentSnapshot("s", AddSnapshot("B", "s", "r2", "ACTIVE_INIT", 2000));
  SetSnapshotRequestId("B", "q2");
  auto list = svc_->ListSnapshot("s");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "A");
  EXPECT_EQ((*list)[0].initChatRecordId, "r1");
  SetCurrentSnapshot("s", *svc_->Snapshots()->GetSnapshot("A"));
  list = svc_->ListSnapshot("s");
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "B");
  EXPECT_EQ((*list)[0].initChatRecordId, "q2");
}

TEST_F(SnapshotTest, DeleteSnapshotRemovesItsVersionsReferencesAndRow) {
  AddRecord("s", "r1", 1000);
  std::string first = Create("s", "r1");
  const std::string path = tmp_.Write("a.go", "x");
  std::string item = *svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", "");
  Applied(item, "y");
  const std::string key = Item(item).key;
  const std::string localKey = Item(Item(item).localId).key;
  std::string second = Create("s", "r2");

  ASSERT_TRUE(svc_->deleteSnapshot(first));
  EXPECT_FALSE(svc_->Snapshots()->GetSnapshot(first));
  EXPECT_TRUE(Refs(first).empty());
  EXPECT_FALSE(fs::exists(key));
  EXPECT_FALSE(fs::exists(localKey));
  // The initial pair lives in the older snapshot and stays.
  EXPECT_EQ(Rows("s"), (std::vector<Row>{{"0", "ACCEPTED", false}, {"0", "ACCEPTED", true}}));
  EXPECT_EQ(Refs(second).size(), 1u);  // the later snapshot's own reference is left to it
}

}  // namespace
}  // namespace kemor::chat::service
