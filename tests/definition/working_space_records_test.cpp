#include "definition/working_space_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "golden.h"

namespace kemor::definition {
namespace {

using testing::Reencode;

TEST(WorkingSpaceRecords, GoldenTexts) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> reencode;
    std::string text;
  } cases[] = {
      {"SnapshotVO", Reencode<SnapshotVO>,
       R"({"id":"sn","sessionId":"s","requestId":"r","name":"n","description":"d","status":"ok","gmtCreate":1,)"
       R"("gmtModified":2,"initChatRecordId":"i"})"},
      {"WorkingSpaceFile", Reencode<WorkingSpaceFile>,
       R"({"id":"i","sessionId":"s","snapshotId":"sn","fileId":"/a.go","contentType":"text","type":"file","key":"k",)"
       R"("status":"accepted","mode":"edit","version":"2","localId":"l","language":"go","extra":"{}","gmtCreate":1,)"
       R"("gmtModified":2})"},
      {"WorkingSpaceFileListResult", Reencode<WorkingSpaceFileListResult>,
       R"({"requestId":"r","errorCode":"","errorMessage":"","Result":null,"workingSpaceFiles":[{"id":"i","sessionId":"",)"
       R"("snapshotId":"","chatRecordId":"","fileId":"","status":"","mode":"","version":"","versionCount":"1",)"
       R"("content":"","diffInfo":{"add":1,"delete":2,"sourceMd5":"a","targetMd5":"b","addCounts":3,"delCounts":4,)"
       R"("modCounts":5,"addChars":6,"delChars":7},"lastDiffInfo":{"add":0,"delete":0,"sourceMd5":"","targetMd5":"",)"
       R"("addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},"chatMode":"","beforeContent":"",)"
       R"("afterContent":"","message":"","messageCode":"","method":"","errorCode":"","errorMsg":""}]})"},
      {"WorkingSpaceFileStableContentResult", Reencode<WorkingSpaceFileStableContentResult>,
       R"({"requestId":"r","errorCode":"E","errorMessage":"m","Result":null,"content":"c","version":"3"})"},
      {"WorkingSpaceFileGetContentParams", Reencode<WorkingSpaceFileGetContentParams>,
       R"({"id":"item","sessionId":"s","fileId":"f","version":"1"})"},
      {"WorkingSpaceFileListBySnapshotParams", Reencode<WorkingSpaceFileListBySnapshotParams>,
       R"({"snapshotId":"sn","requestId":"cr","sessionId":"s","fillContent":true})"},
      {"DiffApplyResult", Reencode<DiffApplyResult>, R"({"isSuccess":true,"isFinish":false})"},
      {"DiffApplyResultFull", Reencode<DiffApplyResult>,
       R"({"requestId":"r","errorMessage":"m","errorCode":"c","isSuccess":false,"isFinish":true,"workingSpaceFileId":"w"})"},
      {"DiffApplyGenerateFinish", Reencode<DiffApplyGenerateFinish>,
       R"({"errorCode":"","reason":"done","statusCode":200,"requestId":"r","diffText":"d","partContents":{"content":"c",)"
       R"("modification":"m","start":1,"end":2},"problems":[{"message":"m","severity":"error","range":{"start":{"line":1,)"
       R"("character":2},"end":{"line":3,"character":4}},"sourceCode":"x","filePath":"f"}],"checkProblem":true,)"
       R"("fullContent":"fc","diffInfo":{"add":0,"delete":0,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,)"
       R"("modCounts":0,"addChars":0,"delChars":0},"lastDiffInfo":{"add":0,"delete":0,"sourceMd5":"","targetMd5":"",)"
       R"("addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},"mode":"agent"})"},
      {"CodeChangeApplyParams", Reencode<CodeChangeApplyParams>,
       R"({"projectPath":"p","filePath":"f","language":"go","applyId":"a","codeEdit":"e","requestId":"r","sessionId":"s",)"
       R"("extra":null,"mode":"agent"})"},
      {"GetRemoteFileChangesResponse", Reencode<GetRemoteFileChangesResponse>, R"({"fileChange":null})"},
      {"GetFileChangesContentRequestParams", Reencode<GetFileChangesContentRequestParams>,
       R"({"task_id":"t","pageSize":10,"pageNumber":2})"},
      {"GetRemoteAgentMessagesRequest", Reencode<GetRemoteAgentMessagesRequest>,
       R"({"taskId":"t","sessionId":"s","pageSize":10,"pageNumber":1})"},
      {"GetDesignContentRequestParams", Reencode<GetDesignContentRequestParams>, R"({"task_id":"t"})"},
      {"VerifyCommitResponse", Reencode<VerifyCommitResponse>,
       R"({"commitId":"c","parentCommitId":"p","files":[{"filePath":"a","aiAddedLines":["1-3"],"aiDeletedLines":null,)"
       R"("aiAddedCount":3,"aiDeletedCount":0}],"totalAddedLines":5,"totalDeletedLines":1,"totalAIAddedLines":3,)"
       R"("totalAIDeletedLines":0,"brandBreakdown":{"x":{"addedLines":3,"deletedLines":0}},"productBreakdown":null,)"
       R"("scenarioBreakdown":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reencode(c.text), c.text) << c.name;
}

TEST(WorkingSpaceRecords, ToVOCarriesIdentityAndArguments) {
  WorkingSpaceFile f{"i", "s", "sn", "/a.go", "text", "file", "k", "accepted", "edit", "2", "l", "go", "{}", 1, 2};
  DiffInfo d;
  d.add = 4;
  DiffInfo last;
  last.del = 1;
  WorkingSpaceFileVO vo = f.ToVO(3, "body", d, last, "cr");
  EXPECT_EQ(Json(vo).dump(),
            R"({"id":"i","sessionId":"s","snapshotId":"sn","chatRecordId":"cr","fileId":"/a.go","status":"accepted",)"
            R"("mode":"edit","version":"2","versionCount":"3","content":"body","diffInfo":{"add":4,"delete":0,)"
            R"("sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},)"
            R"("lastDiffInfo":{"add":0,"delete":1,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,)"
            R"("modCounts":0,"addChars":0,"delChars":0},"chatMode":"","beforeContent":"","afterContent":"",)"
            R"("message":"","messageCode":"","method":"","errorCode":"","errorMsg":""})");
}

TEST(WorkingSpaceRecords, SnippetsSortByStartThenEnd) {
  ApplySnippetSlice s;
  s.items = {{5, 9, "a", ""}, {2, 3, "b", ""}, {5, 7, "c", ""}, {1, 10, "d", ""}};
  EXPECT_TRUE(s.Less(2, 0));
  EXPECT_FALSE(s.Less(0, 2));
  EXPECT_FALSE(s.Less(0, 0));
  s.Sort();
  std::string order;
  for (const auto& x : s.items) order += x.Content;
  EXPECT_EQ(order, "dbca");
}

TEST(WorkingSpaceRecords, ProblemEqualsIgnoresRange) {
  Problem a{"m", "error", {{1, 2}, {3, 4}}, "x", "f"};
  Problem b = a;
  b.range = {{9, 9}, {9, 9}};
  EXPECT_TRUE(a.Equals(b));
  const std::function<void(Problem&)> changes[] = {
      [](Problem& p) { p.message = "other"; },
      [](Problem& p) { p.severity = "warning"; },
      [](Problem& p) { p.sourceCode = "y"; },
      [](Problem& p) { p.filePath = "g"; },
  };
  for (const auto& change : changes) {
    Problem c = a;
    change(c);
    EXPECT_FALSE(a.Equals(c)) << Json(c).dump();
  }
}

TEST(WorkingSpaceRecords, RemoteFileChangeFromView) {
  WorkingSpaceFileVO vo;
  vo.sessionId = "s";
  vo.fileId = "f";
  vo.mode = "edit";
  vo.beforeContent = "b";
  vo.afterContent = "a";
  vo.content = "ignored";
  EXPECT_EQ(Json(ParseRemoteFileChangeInfo(vo)).dump(),
            R"({"sessionId":"s","fileId":"f","mode":"edit","beforeContent":"b","afterContent":"a"})");
}

TEST(WorkingSpaceRecords, ResultSuccessFollowsErrorCode) {
  EXPECT_TRUE(Json::parse(R"({"md5":"x"})").get<WorkingSpaceFileMd5Result>().IsSuccess());
  auto failed = Json::parse(R"({"errorCode":"404","md5":"x"})").get<WorkingSpaceFileMd5Result>();
  EXPECT_FALSE(failed.IsSuccess());
  EXPECT_EQ(failed.md5, "x");
  EXPECT_FALSE(Json::parse(R"({"errorCode":"1"})").get<SnapshotListResult>().IsSuccess());
}

}  // namespace
}  // namespace kemor::definition
