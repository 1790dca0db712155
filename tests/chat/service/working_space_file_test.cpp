#include <gtest/gtest.h>

#include <filesystem>

#include "encrypt/encrypt.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/working_space_fixture.h"
#include "core/transport/handler/rpc/rpc.h"
#include "util/file_io.h"

namespace kemor::chat::service {
namespace {

namespace fs = std::filesystem;
using definition::Json;
using testing::Row;

class WorkingSpaceFileTest : public testing::WorkingSpaceFixture {
 protected:
  // Snapshots S0 (oldest), S1 and S2 (current) of session "s".
  void ThreeSnapshots(std::string_view oldestStatus = "INIT") {
    AddSnapshot("S0", "s", "", oldestStatus, 1000);
    AddSnapshot("S1", "s", "r0", "INIT", 2000);
    SetCurrentSnapshot("s", AddSnapshot("S2", "s", "r1", "INIT", 3000));
  }
  std::string Create(const std::string& path, std::string_view status = "GENERATING", std::string mode = "MODIFIED") {
    auto id = svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", mode, std::string(status), "", "agent");
    EXPECT_TRUE(id) << (id ? "" : id.error().String());
    return id ? *id : std::string();
  }
};

TEST_F(WorkingSpaceFileTest, FirstEditWritesTheInitialVersionAndInheritsIt) {
  ThreeSnapshots();
  const std::string path = tmp_.Write("w/a.go", "package a\r\n");
  std::string id = Create(path);

  EXPECT_EQ(Rows("s"), (std::vector<Row>{{"0", "ACCEPTED", false},
                                         {"0", "ACCEPTED", true},
                                         {"1", "ACCEPTED", false},
                                         {"1", "GENERATING", true}}));
  auto s0 = Refs("S0"), s1 = Refs("S1"), s2 = Refs("S2");
  ASSERT_EQ(s0.size(), 1u);
  EXPECT_EQ(s0[0].mode, "NEWED");
  ASSERT_EQ(s1.size(), 1u);
  EXPECT_EQ(s1[0].mode, "INHERIT");
  EXPECT_EQ(s1[0].item_id, s0[0].item_id);
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_EQ(s2[0].mode, "NEWED");
  EXPECT_EQ(s2[0].item_id, id);

  auto item = Item(id);
  EXPECT_EQ(item.mode, "MODIFIED");
  EXPECT_EQ(item.snapshotId, "S2");
  auto extra = Json::parse(item.extra);
  EXPECT_EQ(extra["baseMd5"], encrypt::Md5EncodeBytes("package a\r\n"));
  EXPECT_EQ(extra["CHAT_MODE"], "agent");
  auto initial = Item(s0[0].item_id);
  EXPECT_EQ(Json::parse(initial.extra)["TAVISH_TAG::CONTENT_USE_WORKING_SPACE_LOCAL"], true);
  EXPECT_EQ(*svc_->getFullContent(ctx_, initial), "package a\r\n");
  EXPECT_EQ(GetWorkingSpaceFileIng(id), std::make_pair(std::string("GENERATING"), true));

  auto pushes = Files();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].id, id);
  EXPECT_EQ(pushes[0].mode, "ADD");
  EXPECT_EQ(pushes[0].versionCount, "1");
  EXPECT_EQ(pushes[0].snapshotId, "S2");
}

TEST_F(WorkingSpaceFileTest, SecondEditCountsOnAndKeepsTheUnfinishedBase) {
  ThreeSnapshots();
  SetFileParallelMode(2);  // nothing serialised
  const std::string path = tmp_.Write("a.go", "v0");
  std::string first = Create(path);
  Applied(first, "v1");
  std::string second = Create(path);

  auto item = Item(second);
  EXPECT_EQ(item.version, "2");
  EXPECT_EQ(*store_->Get(item.id, item.key), "v1");  // the first item's content is where it starts
  EXPECT_EQ(Json::parse(item.extra)["baseMd5"], Json::parse(Item(first).extra)["baseMd5"]);
  EXPECT_EQ(Files().back().mode, "MODIFIED");
  EXPECT_EQ(Files().back().versionCount, "2");
}

TEST_F(WorkingSpaceFileTest, ExpiredOldestSnapshotGetsNoInitialVersion) {
  ThreeSnapshots("OUTDATED");
  Create(tmp_.Write("a.go", "x"));
  EXPECT_EQ(Rows("s"), (std::vector<Row>{{"0", "ACCEPTED", false}, {"0", "GENERATING", true}}));
}

TEST_F(WorkingSpaceFileTest, ModeFollowsTheDiskAndTheNewestUnfinishedVersion) {
  ThreeSnapshots();
  SetFileParallelMode(2);
  const std::string existing = tmp_.Write("e.go", "x");
  EXPECT_EQ(Item(Create(existing, "GENERATING", "ADD")).mode, "MODIFIED");
  EXPECT_EQ(Item(Create(existing, "DELETING", "DELETE")).mode, "DELETE");

  const std::string added = tmp_.File("n.go");
  EXPECT_EQ(Item(Create(added)).mode, "ADD");
  ASSERT_TRUE(::kemor::util::NewFile(added, "now it exists"));
  EXPECT_EQ(Item(Create(added)).mode, "ADD");  // inherited from the unfinished "ADD"
}

TEST_F(WorkingSpaceFileTest, BusyFileIsRefusedAndAcceptedVersionsNeverWait) {
  ThreeSnapshots();
  const std::string path = tmp_.Write("a.go", "x");
  std::string first = Create(path);
  auto second = svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().String(), "lock_error");
  EXPECT_TRUE(svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "ACCEPTED", "", ""));

  EXPECT_TRUE(Operate(first, "CANCEL").ok());  // gives the lock back
  EXPECT_TRUE(svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", ""));
}

TEST_F(WorkingSpaceFileTest, FailedCreationGivesItsHoldBack) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ResetWorkingSpaceState();
    SetFileParallelMode(mode);
    const std::string path = tmp_.Write("m" + std::to_string(mode) + ".go", "x");
    const std::string session = "lonely" + std::to_string(mode);
    auto failed = svc_->CreateWorkingSpaceFile(ctx_, session, path, "go", "MODIFIED", "GENERATING", "", "");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().String(), "current snapshot not found");
    EXPECT_FALSE(GetWorkingSpaceFileLock(path)->IsLocked());
    SetCurrentSnapshot(session, AddSnapshot("L" + std::to_string(mode), session, "r", "INIT", 1000));
    // In queue mode a kept slot would hold this call for the queue's whole wait.
    EXPECT_TRUE(svc_->CreateWorkingSpaceFile(ctx_, session, path, "go", "MODIFIED", "GENERATING", "", ""));
  }
}

TEST_F(WorkingSpaceFileTest, RejectRestoresTheBytesAndRecordsTheirMd5) {
  ThreeSnapshots();
  const std::string original = "line 1\r\nline 2\r\n";
  const std::string path = tmp_.Write("w/a.go", original);
  std::string id = Create(path);
  ASSERT_TRUE(::kemor::util::NewFile(path, "changed\n"));
  Applied(id, "changed\n");

  const Json params{{"SKIP_SAVE", false}, {"NO_SAVE", true}};
  auto r = Operate(id, "REJECT", params.get<definition::JsonMap>());
  ASSERT_TRUE(r.ok()) << r.code << " " << r.message;
  EXPECT_EQ(kemor::testing::ReadFile(path), original);
  auto item = Item(id);
  EXPECT_EQ(item.status, "REJECTED");
  EXPECT_EQ(*store_->Get(item.id, item.key), original);
  EXPECT_EQ(Json::parse(Item(item.localId).extra)["md5"], encrypt::Md5EncodeBytes(original));
  EXPECT_EQ(Files().back().status, "REJECTED");

  auto again = Operate(id, "REJECT", params.get<definition::JsonMap>());
  EXPECT_EQ(again.code, "unsupported_error");
  EXPECT_EQ(again.message, "workingSpaceFile is finished, status:REJECTED");
}

TEST_F(WorkingSpaceFileTest, RejectOfAnAddedFileRemovesIt) {
  ThreeSnapshots();
  const std::string path = tmp_.File("new.go");
  std::string id = Create(path);
  ASSERT_TRUE(::kemor::util::NewFile(path, "made by the agent"));
  Applied(id, "made by the agent");
  auto item = Item(id);
  ASSERT_TRUE(svc_->rejectWorkingSpaceFile(ctx_, item, false).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(item.key));
}

TEST_F(WorkingSpaceFileTest, RejectWithoutAFinishedEarlierVersionRestoresTheLocalFile) {
  ThreeSnapshots("OUTDATED");
  const std::string path = tmp_.Write("a.go", "before\r\n");
  std::string id = Create(path);
  ASSERT_TRUE(::kemor::util::NewFile(path, "after\n"));
  Applied(id, "after\n");
  auto r = svc_->rejectWorkingSpaceFile(ctx_, Item(id), false);
  ASSERT_TRUE(r.ok()) << r.code << " " << r.message;
  EXPECT_EQ(kemor::testing::ReadFile(path), "before\r\n");
  EXPECT_EQ(Item(id).status, "REJECTED");
}

TEST_F(WorkingSpaceFileTest, AcceptWritesAppliedAndDeletedVersionsOnly) {
  ThreeSnapshots();
  SetFileParallelMode(2);
  const std::string path = tmp_.Write("a.go", "old");
  std::string generating = Create(path);
  EXPECT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(generating), false).ok());
  EXPECT_EQ(Item(generating).status, "GENERATING");

  std::string applied = Create(path);
  Applied(applied, "new\r\n");
  ASSERT_TRUE(::kemor::util::NewFile(path, "editor"));
  ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(applied), false).ok());
  EXPECT_EQ(Item(applied).status, "ACCEPTED");
  EXPECT_EQ(kemor::testing::ReadFile(path), "new\r\n");

  std::string deleted = Create(path, "DELETING", "DELETE");
  ASSERT_TRUE(svc_->Files()->UpdateWorkingSpaceFileStatusAndVersion(deleted, "DELETED", Item(deleted).version));
  ASSERT_TRUE(svc_->acceptWorkingSpaceFile(ctx_, Item(deleted), false).ok());
  EXPECT_EQ(Item(deleted).status, "ACCEPTED");
  EXPECT_EQ(kemor::testing::ReadFile(path), "new\r\n");

  definition::WorkingSpaceFile local = Item(Item(applied).localId);
  EXPECT_EQ(svc_->acceptWorkingSpaceFile(ctx_, local, false).code, "unsupported_error");
}

TEST_F(WorkingSpaceFileTest, CancelSetsTheCancelledOrFailedStatusAndReleases) {
  struct Case {
    std::string create, applyStatus, ide;
    Json params;
    std::string want, wantCode;
  };
  // wantCode: the code and message the listeners get, as "code|message".
  const std::vector<Case> cases{
      {"GENERATING", "", "", {{"FAILED", true}}, "GENERATING_CANCELLED", "|"},
      {"GENERATING", "", "JetBrains", {{"FAILED", true}}, "GENERATING_FAILED", "|"},
      {"GENERATING", "", "Kemor IDE", {{"FAILED", true}, {"ERROR_CODE", "user_cancel_error"}}, "GENERATING_CANCELLED",
       "user_cancel_error|"},
      {"GENERATING", "APPLYING", "Kemor IDE", {{"FAILED", true}}, "APPLYING_FAILED", "|"},
      {"GENERATING", "APPLYING", "VSCode", {{"FAILED", true}}, "APPLYING_CANCELLED", "|"},
      {"DELETING", "", "", Json::object(), "DELETING_FAILED", "|"},
      {"GENERATING", "", "", {{"ERROR_CODE", "c"}, {"ERROR_MSG", "m"}}, "GENERATING_CANCELLED", "c|m"},
      {"GENERATING", "", "", {{"ERROR_CODE", "c"}}, "GENERATING_CANCELLED", "c|"},
      {"GENERATING", "", "", {{"ERROR_MSG", "m"}}, "GENERATING_CANCELLED", "|"},
      {"GENERATING", "ACCEPTED", "", Json::object(), "ACCEPTED", ""},
  };
  ThreeSnapshots();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create + " " + c.applyStatus + " " + c.ide + " " + c.params.dump());
    const std::string path = tmp_.Write("c" + std::to_string(n++) + ".go", "x");
    std::string id = Create(path, c.create, c.create == "DELETING" ? "DELETE" : "MODIFIED");
    if (!c.applyStatus.empty()) {
      ASSERT_TRUE(svc_->Files()->UpdateWorkingSpaceFileStatusAndVersion(id, c.applyStatus, Item(id).version));
    }
    base::Context ctx = c.ide.empty() ? ctx_ : base::WithValue(ctx_, core::transport::handler::rpc::kIdeKey, c.ide);
    definition::WorkingSpaceFileOperateParams p;
    p.id = id;
    p.opType = "CANCEL";
    p.params = c.params.get<definition::JsonMap>();
    p.params["NO_SAVE"] = true;
    ASSERT_TRUE(svc_->OperateWorkingSpaceFile(ctx, p).ok());
    EXPECT_EQ(Item(id).status, c.want);
    EXPECT_FALSE(GetWorkingSpaceFileLock(path)->IsLocked());
    if (c.want != "ACCEPTED") {
      // The listeners see the code and message split from the cancel reason; the editor does not.
      auto calls = listener_->Calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().file.id, id);
      EXPECT_EQ(calls.back().file.errorCode + "|" + calls.back().file.errorMsg, c.wantCode);
      EXPECT_EQ(Files().back().body["workingSpaceFile"]["errorCode"], "");
      EXPECT_FALSE(GetWorkingSpaceFileIng(id).second);
    }
  }
}

TEST_F(WorkingSpaceFileTest, OperateAnswersUnknownItemsAndOperations) {
  ThreeSnapshots();
  std::string id = Create(tmp_.Write("a.go", "x"));
  EXPECT_EQ(Operate("missing", "ACCEPT").code, "sql_query_error");
  auto unknown = Operate(id, "FLY");
  EXPECT_EQ(unknown.code, "unsupported_error");
  EXPECT_EQ(unknown.message, "unsupported operation type");
  EXPECT_EQ(Operate(id, "APPLY", {{"NO_SAVE", true}}).code, "unsupported_error");  // no apply installed
  EXPECT_TRUE(Operate(id, "SYNC", {{"NO_SAVE", true}}).ok());
}

TEST_F(WorkingSpaceFileTest, ApplyModeFollowsTheQuestTaskThenTheEditor) {
  EXPECT_EQ(GetApplyMode(ctx_), "IDE");  // no editor configuration
  const auto& key = chains::common::ContextKeyQuestTaskSessionInfo;
  EXPECT_EQ(GetApplyMode(base::WithValue(ctx_, key, definition::TaskSessionInfo{"q", "design", std::nullopt})), "IDE");
  EXPECT_EQ(GetApplyMode(base::WithValue(ctx_, key, definition::TaskSessionInfo{"q", "code", std::nullopt})), "AGENT");
}

}  // namespace
}  // namespace kemor::chat::service
