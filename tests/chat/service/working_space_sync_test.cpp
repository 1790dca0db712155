// The working space's pushes to a test editor: file versions, the snapshot list, status refreshes, edit
// events and the snapshot request-id map.
#include <gtest/gtest.h>

#include "chat/chains/common/context_keys.h"
#include "chat/service/working_space_fixture.h"
#include "util/plan_image.h"

namespace kemor::chat::service {
namespace {

using testing::EditorJson;

class WorkingSpaceSyncTest : public testing::WorkingSpaceFixture {
 protected:
  // A version record as the table keeps it; nothing is stored.
  static definition::WorkingSpaceFile Version(const std::string& id, const std::string& version,
                                              const std::string& status = "GENERATING",
                                              const std::string& localId = "L", const std::string& extra = "",
                                              const std::string& session = "s", const std::string& path = "/w/a.go") {
    definition::WorkingSpaceFile f;
    f.id = id;
    f.sessionId = session;
    f.snapshotId = "S";
    f.fileId = path;
    f.status = status;
    f.mode = "MODIFIED";
    f.version = version;
    f.localId = localId;
    f.extra = extra;
    return f;
  }
  void Push(const definition::WorkingSpaceFile& f, std::string_view mode = "MODIFIED", int64_t count = 1,
            const std::string& errorCode = "", definition::DiffInfo diff = {}, const std::string& snapshotId = "") {
    svc_->SyncWorkingSpaceFile(ctx_, f, mode, count, diff, {}, "", snapshotId, errorCode);
  }
  size_t FileListenerCalls() {
    size_t n = 0;
    for (const auto& c : listener_->Calls()) n += c.type == "SYNC_WORKING_SPACE_FILE";
    return n;
  }
};

TEST_F(WorkingSpaceSyncTest, LocalFileRecordsAndInitialVersionsAreNotPushedOutsideAFlush) {
  struct Case {
    std::string localId, version, mode;
    bool pushed;
  };
  const std::vector<Case> cases{
      {"", "1", "MODIFIED", false}, {"", "0", "FRUSH", false}, {"L", "0", "MODIFIED", false},
      {"L", "0", "ADD", false},     {"L", "0", "FRUSH", true}, {"L", "1", "MODIFIED", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localId + " " + c.version + " " + c.mode);
    const std::string id = "v" + std::to_string(n++);
    const size_t requests = Files().size(), calls = FileListenerCalls();
    Push(Version(id, c.version, "ACCEPTED", c.localId), c.mode);
    EXPECT_EQ(Files().size(), requests + (c.pushed ? 1 : 0));
    EXPECT_EQ(FileListenerCalls(), calls + (c.pushed ? 1 : 0));
    if (c.pushed) {
      EXPECT_EQ(Files().back().id, id);
      EXPECT_EQ(Files().back().mode, c.mode);
      EXPECT_EQ(Files().back().body["isStream"], false);
    }
  }
}

TEST_F(WorkingSpaceSyncTest, QuestTaskSessionsAndPlansReachOnlyTheListeners) {
  const std::vector<definition::WorkingSpaceFile> quiet{
      Version("q1", "1", "GENERATING", "L", "", "task-7.session.execution"),
      Version("q2", "1", "GENERATING", "L", "", "s", ::kemor::util::GetPlanDir() + "/plan@s.md"),
  };
  for (const auto& f : quiet) {
    SCOPED_TRACE(f.id);
    const size_t requests = Files().size(), calls = FileListenerCalls();
    Push(f);
    Push(Version("after-" + f.id, "1"));  // a push that does go out, right after
    ASSERT_EQ(Files().size(), requests + 1);
    EXPECT_EQ(Files().back().id, "after-" + f.id);
    ASSERT_EQ(FileListenerCalls(), calls + 2);
    auto seen = listener_->Calls();
    EXPECT_EQ(seen[seen.size() - 2].file.id, f.id);
  }
  // A task session of another kind is pushed.
  Push(Version("q3", "1", "GENERATING", "L", "", "task-7.session.design"));
  EXPECT_EQ(Files().back().id, "q3");
}

TEST_F(WorkingSpaceSyncTest, VersionCountIsRememberedPerFile) {
  Push(Version("a", "3"), "MODIFIED", 3);
  EXPECT_EQ(Files().back().versionCount, "3");
  Push(Version("a", "3"), "MODIFIED", 0);  // zero takes the remembered count
  EXPECT_EQ(Files().back().versionCount, "3");
  Push(Version("b", "1", "GENERATING", "L", "", "s", "/w/other.go"), "MODIFIED", 0);
  EXPECT_EQ(Files().back().versionCount, "0");  // nothing remembered for that path
  Push(Version("c", "-"), "MODIFIED", 4);
  EXPECT_EQ(Files().back().versionCount, "-");
}

TEST_F(WorkingSpaceSyncTest, DiffInfoComesFromTheCallerTheStoreOrAFinishedVersionsExtra) {
  const std::string extra =
      R"({"CHAT_MODE":"agent","diffInfo":{"add":2,"delete":1,"sourceMd5":"s","targetMd5":"t","addCounts":3,)"
      R"("delCounts":4,"modCounts":5,"addChars":6,"delChars":7},"lastDiffInfo":{"add":9,"delete":8}})";
  // An unfinished version's extra is not read.
  Push(Version("g", "1", "GENERATING", "L", extra));
  auto body = Files().back().body["workingSpaceFile"];
  EXPECT_EQ(body["diffInfo"]["add"], 0);
  EXPECT_EQ(body["chatMode"], "agent");

  Push(Version("acc", "1", "ACCEPTED", "L", extra));
  body = Files().back().body["workingSpaceFile"];
  EXPECT_EQ(body["diffInfo"], EditorJson::parse(R"({"add":2,"delete":1,"sourceMd5":"s","targetMd5":"t","addCounts":3,
      "delCounts":4,"modCounts":5,"addChars":6,"delChars":7})"));
  EXPECT_EQ(body["lastDiffInfo"]["add"], 9);
  EXPECT_EQ(body["lastDiffInfo"]["delete"], 8);

  // Later pushes of the path use the stored copy; the last diff info is the version's own.
  Push(Version("next", "2", "GENERATING"));
  body = Files().back().body["workingSpaceFile"];
  EXPECT_EQ(body["diffInfo"]["targetMd5"], "t");
  EXPECT_EQ(body["lastDiffInfo"]["add"], 0);
  EXPECT_EQ(body["chatMode"], "");

  definition::DiffInfo given;
  given.add = 11;
  Push(Version("next", "2", "APPLIED", "L", extra), "MODIFIED", 2, "", given);
  EXPECT_EQ(Files().back().body["workingSpaceFile"]["diffInfo"]["add"], 11);
  Push(Version("next", "2", "APPLIED"));
  EXPECT_EQ(Files().back().body["workingSpaceFile"]["diffInfo"]["add"], 11);
}

TEST_F(WorkingSpaceSyncTest, ErrorCodesGiveTheRememberedMessageUnlessNew) {
  SetFileMessageAndCode("v", "old text", "error.code.old");
  struct Case {
    std::string errorCode, message, messageCode, listenerCode, listenerMsg;
  };
  const std::vector<Case> cases{
      {"", "old text", "error.code.old", "", ""},
      {"user_cancel_error", "old text", "error.code.old", "user_cancel_error", ""},
      // No text exists for the code: nothing is shown, and what was remembered stays.
      {"model_down::gone", "", "", "model_down", "gone"},
      {"lock_error::", "", "", "lock_error::", ""},
      {"", "old text", "error.code.old", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorCode);
    Push(Version("v", "1"), "MODIFIED", 1, c.errorCode);
    EXPECT_EQ(Files().back().message, c.message);
    EXPECT_EQ(Files().back().messageCode, c.messageCode);
    EXPECT_EQ(Files().back().body["workingSpaceFile"]["errorCode"], "");
    const auto seen = listener_->Calls().back().file;
    EXPECT_EQ(seen.errorCode, c.listenerCode);
    EXPECT_EQ(seen.errorMsg, c.listenerMsg);
  }
}

TEST_F(WorkingSpaceSyncTest, ListenersSeeTheEditMethod) {
  SetWorkingSpaceFileMethod("v", "create_file");
  Push(Version("v", "1"));
  EXPECT_EQ(listener_->Calls().back().file.method, "create_file");
  EXPECT_EQ(Files().back().body["workingSpaceFile"]["method"], "");
}

TEST_F(WorkingSpaceSyncTest, SnapshotListBodies) {
  // Nothing at all: both lists are empty lists, never null.
  svc_->SyncSnapshotList(ctx_, "none", "REFRESH_LIST");
  auto body = ListBodies().back();
  EXPECT_EQ(body["snapshots"], EditorJson::array());
  EXPECT_EQ(body["workingSpaceFiles"], EditorJson::array());
  EXPECT_EQ(body["currentSnapshotId"], "");
  EXPECT_EQ(body["currentSessionId"], "none");

  AddSnapshot("A", "s", "r1", "ACCEPTED", 1000);
  SetCurrentSnapshot("s", AddSnapshot("B", "s", "r2", "APPLIED", 2000));
  SetSnapshotRequestId("A", "");
  SetSnapshotRequestId("B", "q2");
  svc_->SyncSnapshotList(ctx_, "s", "REFRESH_LIST");
  body = ListBodies().back();
  ASSERT_EQ(body["snapshots"].size(), 2u);
  EXPECT_EQ(body["snapshots"][0]["id"], "B");  // newest first
  EXPECT_EQ(body["snapshots"][0]["initChatRecordId"], "q2");
  EXPECT_EQ(body["snapshots"][1]["initChatRecordId"], "r1");  // an empty entry falls back to the record
  EXPECT_EQ(body["currentSnapshotId"], "B");
  EXPECT_TRUE(body["workingSpaceFiles"].is_null());
  EXPECT_EQ(listener_->Calls().back().type, "SYNC_SNAPSHOT_LIST");
  EXPECT_EQ(listener_->Calls().back().listType, "REFRESH_LIST");

  // A current snapshot without files, or a refresh of the current one, carries its versions.
  svc_->SyncSnapshotList(ctx_, "s", "REFRESH_CURRENT");
  EXPECT_EQ(ListBodies().back()["workingSpaceFiles"], EditorJson::array());
  SetStatus("B", "INIT");
  svc_->SyncSnapshotList(ctx_, "s", "REFRESH_LIST");
  EXPECT_EQ(ListBodies().back()["workingSpaceFiles"], EditorJson::array());
}

TEST_F(WorkingSpaceSyncTest, RequestIdsFollowTheHistory) {
  AddRecord("s", "r1", 1000);
  AddRecord("s", "r2", 2000);
  AddRecord("s", "r3", 3000);
  AddSnapshot("s0", "s", "", "INIT", 1000);
  AddSnapshot("s1", "s", "r1", "INIT", 2000);
  AddSnapshot("s2", "s", "r2", "INIT", 3000);
  AddSnapshot("s3", "s", "gone", "INIT", 4000);
  AddSnapshot("s4", "s", "r1", "INIT", 5000);
  AddSnapshot("s5", "s", "r1", "INIT", 6000);
  SetSnapshotRequestId("s4", "kept");
  svc_->fillSnapshotRequest("s");
  EXPECT_FALSE(GetSnapshotRequestId("s0").second);
  EXPECT_EQ(GetSnapshotRequestId("s1").first, "r1");
  EXPECT_EQ(GetSnapshotRequestId("s2").first, "r2");
  EXPECT_EQ(GetSnapshotRequestId("s3").first, "r3");
  EXPECT_EQ(GetSnapshotRequestId("s4").first, "kept");  // never overwritten
  EXPECT_EQ(GetSnapshotRequestId("s5").first, "r2");    // the search starts over after a miss
}

TEST_F(WorkingSpaceSyncTest, SnapshotStatusFollowsItsFilesUnlessExpiredOrFailed) {
  auto missing = svc_->GetSnapshotStatus(ctx_, "missing");
  EXPECT_EQ(missing.first, "FAILED");
  EXPECT_TRUE(missing.second.has_value());
  AddSnapshot("O", "s", "r1", "OUTDATED", 1000);
  AddSnapshot("I", "s", "r1", "ACTIVE_INIT", 1500);
  AddSnapshot("E", "s", "r1", "APPLIED", 2000);
  EXPECT_EQ(svc_->GetSnapshotStatus(ctx_, "O").first, "OUTDATED");
  EXPECT_EQ(svc_->GetSnapshotStatus(ctx_, "I").first, "ACTIVE_INIT");
  EXPECT_EQ(svc_->GetSnapshotStatus(ctx_, "E").first, "INIT");
}

TEST_F(WorkingSpaceSyncTest, AFilePushRefreshesItsSnapshotThenTellsTheListeners) {
  AddRecord("s", "r1", 1000);
  auto made = svc_->CreateSnapshot(ctx_, "s", "r1", "");
  ASSERT_TRUE(made.err.ok());
  const std::string path = tmp_.Write("w/a.go", "a\n");
  const size_t listsBefore = Lists().size();
  auto item = svc_->CreateWorkingSpaceFile(ctx_, "s", path, "go", "MODIFIED", "GENERATING", "", "");
  ASSERT_TRUE(item);
  EXPECT_EQ(svc_->Snapshots()->GetSnapshot(made.snapshotId)->status, "GENERATING");
  // The editor got the file, then the list with the new status.
  auto requests = link_->editor.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2]["method"], "workingSpaceFile/sync");
  EXPECT_EQ(requests.back()["method"], "snapshot/syncAll");
  EXPECT_EQ(requests.back()["params"]["type"], "REFRESH_CURRENT_STATUS");
  EXPECT_EQ(Lists().size(), listsBefore + 1);
  auto calls = listener_->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].listType, "REFRESH_CURRENT_STATUS");
  EXPECT_EQ(calls.back().file.id, *item);

  // The same status again, and a snapshot that is not current, push no list.
  Push(*svc_->Files()->GetWorkingSpaceFile(*item), "MODIFIED", 0, "", {}, made.snapshotId);
  EXPECT_EQ(Lists().size(), listsBefore + 1);
  AddSnapshot("other", "s", "r0", "ACCEPTED", 1);
  svc_->syncSnapshotListByFile(ctx_, "s", *svc_->Snapshots()->GetSnapshot("other"));
  EXPECT_EQ(svc_->Snapshots()->GetSnapshot("other")->status, "INIT");
  EXPECT_EQ(Lists().size(), listsBefore + 1);
  // An expired snapshot keeps its status.
  AddSnapshot("old", "s", "r0", "OUTDATED", 2);
  svc_->syncSnapshotListByFile(ctx_, "s", *svc_->Snapshots()->GetSnapshot("old"));
  EXPECT_EQ(svc_->Snapshots()->GetSnapshot("old")->status, "OUTDATED");
}

TEST_F(WorkingSpaceSyncTest, EditEventsCarryTheAskAndThePlanFlag) {
  definition::AskParams ask;
  ask.requestId = "req-1";
  auto ctx = base::WithValue(ctx_, chains::common::CtxKeyChatAskParams, ask);
  svc_->SyncFileEditEvent(ctx, Version("v", "1"), "body", true, "edit", false);
  svc_->SyncFileEditEvent(ctx_, Version("p", "1", "GENERATING", "L", "", "s", ::kemor::util::GetPlanDir() + "/x.md"), "", false,
                          "create", true);
  auto events = link_->editor.Requests("agent/fileEdit");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["params"], EditorJson::parse(R"({"operation":"edit","fileUri":"/w/a.go","sessionId":"s",
      "requestId":"req-1","streaming":true,"content":"body","isComplete":false,"operationId":"v",
      "disableRollBack":false})"));
  EXPECT_EQ(events[1]["params"]["requestId"], "");
  EXPECT_EQ(events[1]["params"]["isComplete"], true);
  EXPECT_EQ(events[1]["params"]["disableRollBack"], true);
}

}  // namespace
}  // namespace kemor::chat::service
