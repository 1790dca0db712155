#pragma once
// Records of snapshots and working-space files, of applying a model's edit to a file, of file-edit
// events and remote task file changes, and of the AI-authored lines of a commit.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

struct Snapshot {
  std::string id;
  std::string sessionId;
  std::string ChatRecordId;
  std::string name;
  std::string description;
  std::string status;
  int64_t gmtCreate = 0;
  int64_t gmtModified = 0;
  KEMOR_FIELDS(io("id", s.id); io("sessionId", s.sessionId); io("requestId", s.ChatRecordId); io("name", s.name);
               io("description", s.description); io("status", s.status); io("gmtCreate", s.gmtCreate);
               io("gmtModified", s.gmtModified);)
};
KEMOR_RECORD(Snapshot);

struct SnapshotVO : Snapshot {
  std::string initChatRecordId;
  KEMOR_FIELDS(Snapshot::Fields(s, io); io("initChatRecordId", s.initChatRecordId);)
};
KEMOR_RECORD(SnapshotVO);

struct SnapshotListBySessionParams {
  std::string sessionId;
  KEMOR_FIELDS(io("sessionId", s.sessionId);)
};
KEMOR_RECORD(SnapshotListBySessionParams);

struct DiffInfo {
  int64_t add = 0;
  int64_t del = 0;  // key "delete"
  std::string sourceMd5;
  std::string targetMd5;
  int64_t addCounts = 0;
  int64_t delCounts = 0;
  int64_t modCounts = 0;
  int64_t addChars = 0;
  int64_t delChars = 0;
  KEMOR_FIELDS(io("add", s.add); io("delete", s.del); io("sourceMd5", s.sourceMd5); io("targetMd5", s.targetMd5);
               io("addCounts", s.addCounts); io("delCounts", s.delCounts); io("modCounts", s.modCounts);
               io("addChars", s.addChars); io("delChars", s.delChars);)
};
KEMOR_RECORD(DiffInfo);

struct WorkingSpaceFileVO {
  std::string id;
  std::string sessionId;
  std::string snapshotId;
  std::string chatRecordId;
  std::string fileId;
  std::string status;
  std::string mode;
  std::string version;
  std::string versionCount;
  std::string content;
  DiffInfo diffInfo;
  DiffInfo lastDiffInfo;
  std::string chatMode;
  std::string beforeContent;
  std::string afterContent;
  std::string message;
  std::string messageCode;
  std::string method;
  std::string errorCode;
  std::string errorMsg;
  KEMOR_FIELDS(io("id", s.id); io("sessionId", s.sessionId); io("snapshotId", s.snapshotId);
               io("chatRecordId", s.chatRecordId); io("fileId", s.fileId); io("status", s.status);
               io("mode", s.mode); io("version", s.version); io("versionCount", s.versionCount);
               io("content", s.content); io("diffInfo", s.diffInfo); io("lastDiffInfo", s.lastDiffInfo);
               io("chatMode", s.chatMode); io("beforeContent", s.beforeContent); io("afterContent", s.afterContent);
               io("message", s.message); io("messageCode", s.messageCode); io("method", s.method);
               io("errorCode", s.errorCode); io("errorMsg", s.errorMsg);)
};
KEMOR_RECORD(WorkingSpaceFileVO);

struct WorkingSpaceFile {
  std::string id;
  std::string sessionId;
  std::string snapshotId;
  std::string fileId;
  std::string contentType;
  std::string type;
  std::string key;
  std::string status;
  std::string mode;
  std::string version;
  std::string localId;
  std::string language;
  std::string extra;
  int64_t gmtCreate = 0;
  int64_t gmtModified = 0;
  KEMOR_FIELDS(io("id", s.id); io("sessionId", s.sessionId); io("snapshotId", s.snapshotId);
               io("fileId", s.fileId); io("contentType", s.contentType); io("type", s.type); io("key", s.key);
               io("status", s.status); io("mode", s.mode); io("version", s.version); io("localId", s.localId);
               io("language", s.language); io("extra", s.extra); io("gmtCreate", s.gmtCreate);
               io("gmtModified", s.gmtModified);)

  // The client's view of this version: identity from the row, the rest from the arguments.
  WorkingSpaceFileVO ToVO(int64_t versionCount, std::string content, DiffInfo diffInfo, DiffInfo lastDiffInfo,
                          std::string chatRecordId) const;
};
KEMOR_RECORD(WorkingSpaceFile);

struct WorkingSpaceFileContent {
  std::string id;
  std::string content;
  KEMOR_FIELDS(io("id", s.id); io("content", s.content);)
};
KEMOR_RECORD(WorkingSpaceFileContent);

struct WorkingSpaceFileReference {
  std::string id;
  std::string item_id;
  std::string snapshot_id;
  std::string file_id;
  std::string mode;
  KEMOR_FIELDS(io("id", s.id); io("item_id", s.item_id); io("snapshot_id", s.snapshot_id);
               io("file_id", s.file_id); io("mode", s.mode);)
};
KEMOR_RECORD(WorkingSpaceFileReference);

struct SnapshotListSyncResult {
  std::vector<SnapshotVO> snapshots;
  std::string currentSnapshotId;
  std::string currentSessionId;
  std::string projectPath;
  std::string type;
  std::optional<std::vector<WorkingSpaceFileVO>> workingSpaceFiles;  // null unless listed
  KEMOR_FIELDS(io.list("snapshots", s.snapshots); io("currentSnapshotId", s.currentSnapshotId);
               io("currentSessionId", s.currentSessionId); io("projectPath", s.projectPath); io("type", s.type);
               io("workingSpaceFiles", s.workingSpaceFiles);)
};
KEMOR_RECORD(SnapshotListSyncResult);

struct SnapshotOperateParams {
  std::string id;
  std::string opType;
  JsonMap params;
  std::vector<WorkingSpaceFileContent> workingSpaceFiles;
  std::string workspacePath;
  KEMOR_FIELDS(io("id", s.id); io("opType", s.opType); io("params", s.params);
               io("workingSpaceFiles", s.workingSpaceFiles); io("workspacePath", s.workspacePath);)
};
KEMOR_RECORD(SnapshotOperateParams);

struct WorkingSpaceFileGetContentParams {
  std::string ItemId;
  std::string sessionId;
  std::string fileId;
  std::string version;
  KEMOR_FIELDS(io("id", s.ItemId); io("sessionId", s.sessionId); io("fileId", s.fileId); io("version", s.version);)
};
KEMOR_RECORD(WorkingSpaceFileGetContentParams);

struct WorkingSpaceFileListBySnapshotParams {
  std::string snapshotId;
  std::string ChatRecordId;
  std::string sessionId;
  bool fillContent = false;
  KEMOR_FIELDS(io("snapshotId", s.snapshotId); io("requestId", s.ChatRecordId); io("sessionId", s.sessionId);
               io("fillContent", s.fillContent);)
};
KEMOR_RECORD(WorkingSpaceFileListBySnapshotParams);

struct DiffApplyParams;
struct WorkingSpaceFileOperateParams {
  std::string id;
  std::string opType;
  std::string content;
  JsonMap params;
  std::string workspacePath;
  // In memory only: the apply parameters an agent hands over with "APPLY" (they hold its callbacks).
  std::shared_ptr<const DiffApplyParams> diffApplyParams;
  KEMOR_FIELDS(io("id", s.id); io("opType", s.opType); io("content", s.content); io("params", s.params);
               io("workspacePath", s.workspacePath);)
};
KEMOR_RECORD(WorkingSpaceFileOperateParams);

struct WorkingSpaceFileSyncResult {
  WorkingSpaceFileVO workingSpaceFile;
  std::string type;
  bool isStream = false;
  std::string projectPath;
  KEMOR_FIELDS(io("workingSpaceFile", s.workingSpaceFile); io("type", s.type); io("isStream", s.isStream);
               io("projectPath", s.projectPath);)
};
KEMOR_RECORD(WorkingSpaceFileSyncResult);

// Results with the keys of BaseResult first.
struct SnapshotListResult : BaseResult {
  std::vector<SnapshotVO> snapshots;
};
struct WorkingSpaceFileListResult : BaseResult {
  std::vector<WorkingSpaceFileVO> workingSpaceFiles;
};
struct WorkingSpaceFileFullContentResult : BaseResult {
  std::string content;
};
struct WorkingSpaceFileStableContentResult : BaseResult {
  std::string content;
  std::string version;
};
struct WorkingSpaceFileMd5Result : BaseResult {
  std::string md5;
};
void to_json(Json& j, const SnapshotListResult& v);
void from_json(const Json& j, SnapshotListResult& v);
void to_json(Json& j, const WorkingSpaceFileListResult& v);
void from_json(const Json& j, WorkingSpaceFileListResult& v);
void to_json(Json& j, const WorkingSpaceFileFullContentResult& v);
void from_json(const Json& j, WorkingSpaceFileFullContentResult& v);
void to_json(Json& j, const WorkingSpaceFileStableContentResult& v);
void from_json(const Json& j, WorkingSpaceFileStableContentResult& v);
void to_json(Json& j, const WorkingSpaceFileMd5Result& v);
void from_json(const Json& j, WorkingSpaceFileMd5Result& v);

// Diff apply.

struct ProblemPosition {
  int64_t line = 0;
  int64_t character = 0;
  KEMOR_FIELDS(io("line", s.line); io("character", s.character);)
};
KEMOR_RECORD(ProblemPosition);

struct ProblemRange {
  ProblemPosition start;
  ProblemPosition end;
  KEMOR_FIELDS(io("start", s.start); io("end", s.end);)
};
KEMOR_RECORD(ProblemRange);

struct Problem {
  std::string message;
  std::string severity;
  ProblemRange range;
  std::string sourceCode;
  std::string filePath;
  KEMOR_FIELDS(io("message", s.message); io("severity", s.severity); io("range", s.range);
               io("sourceCode", s.sourceCode); io("filePath", s.filePath);)

  // Same message, severity, source code and file; ranges are not compared.
  bool Equals(const Problem& other) const;
};
KEMOR_RECORD(Problem);

struct DiffApplyPartContent {
  std::string content;
  std::string modification;
  int64_t start = 0;
  int64_t end = 0;
  KEMOR_FIELDS(io("content", s.content); io("modification", s.modification); io("start", s.start);
               io("end", s.end);)
};
KEMOR_RECORD(DiffApplyPartContent);

struct DiffApplyGenerateAnswer {
  std::string text;
  int64_t timestamp = 0;
  std::string requestId;
  KEMOR_FIELDS(io("text", s.text); io("timestamp", s.timestamp); io("requestId", s.requestId);)
};
KEMOR_RECORD(DiffApplyGenerateAnswer);

struct DiffApplyGenerateFinish {
  std::string errorCode;
  std::string reason;
  int64_t statusCode = 0;
  std::string requestId;
  std::string diffText;
  DiffApplyPartContent partContents;
  std::vector<Problem> problems;
  bool checkProblem = false;
  std::string fullContent;
  DiffInfo diffInfo;
  DiffInfo lastDiffInfo;
  std::string mode;
  KEMOR_FIELDS(io("errorCode", s.errorCode); io("reason", s.reason); io("statusCode", s.statusCode);
               io("requestId", s.requestId); io("diffText", s.diffText); io("partContents", s.partContents);
               io("problems", s.problems); io("checkProblem", s.checkProblem); io("fullContent", s.fullContent);
               io("diffInfo", s.diffInfo); io("lastDiffInfo", s.lastDiffInfo); io("mode", s.mode);)
};
KEMOR_RECORD(DiffApplyGenerateFinish);

using DiffApplyFinishFunc = std::function<void(const DiffApplyGenerateFinish&)>;
using DiffApplyAnswerFunc = std::function<void(const DiffApplyGenerateAnswer&)>;

// In memory only: drives one apply.
struct DiffApplyParams {
  std::string requestId;
  std::string requestSetId;
  std::string chatRecordId;
  bool stream = false;
  std::string originalCode;
  std::string modification;
  std::string preferredLanguage;
  std::string sessionId;
  WorkingSpaceFile workingSpaceFile;
  std::string taskId;
  double fixRate = 0;
  std::string fixMethod;
  int64_t originalLines = 0;
  double fixRateLimit = 0;
  bool needRecord = false;
  bool needSyncWorkingSpaceFile = false;
  bool needWebSocketMethod = false;
  std::string finishMethod;
  std::string answerMethod;
  bool needSave = false;
  DiffApplyFinishFunc finishFunc;
  DiffApplyAnswerFunc answerFunc;
  std::vector<DiffApplyPartContent> partContents;
  int64_t originalTokens = 0;
  int64_t startTime = 0;
  std::string textModification;
  std::string reApplyMethods;
  std::string originalRequestId;
  std::vector<std::string> applyResults;
  std::vector<Problem> problems;
};

struct DiffApplyRequest {
  std::string chat_prompt;
  std::string request_id;
  bool stream = false;
  JsonMap parameters;
  std::string agent_id;
  std::string task_id;
  KEMOR_FIELDS(io("chat_prompt", s.chat_prompt); io("request_id", s.request_id); io("stream", s.stream);
               io("parameters", s.parameters); io("agent_id", s.agent_id); io("task_id", s.task_id);)
};
KEMOR_RECORD(DiffApplyRequest);

struct DiffApplyResult {
  std::string requestId;
  std::string ErrorMsg;
  std::string errorCode;
  bool isSuccess = false;
  bool isFinish = false;
  std::string workingSpaceFileId;
  KEMOR_FIELDS(io.opt("requestId", s.requestId); io.opt("errorMessage", s.ErrorMsg); io.opt("errorCode", s.errorCode);
               io("isSuccess", s.isSuccess); io("isFinish", s.isFinish);
               io.opt("workingSpaceFileId", s.workingSpaceFileId);)
};
KEMOR_RECORD(DiffApplyResult);

struct DiffApplyCheckResult {
  std::string type;
  DiffApplyPartContent partContent;
  std::string originalContent;
  std::string afterContent;
  std::vector<Problem> problems;
  std::string fixedContent;
  int64_t fixBegin = 0;
  int64_t fixEnd = 0;
  KEMOR_FIELDS(io("type", s.type); io("partContent", s.partContent); io("originalContent", s.originalContent);
               io("afterContent", s.afterContent); io("problems", s.problems); io("fixedContent", s.fixedContent);
               io("fixBegin", s.fixBegin); io("fixEnd", s.fixEnd);)
};
KEMOR_RECORD(DiffApplyCheckResult);

// In memory only: apply messages of a working-space file.
struct DiffApplyMsgAnswer {
  std::string RequestId;
  std::string SessionId;
  std::string TaskId;
  definition::WorkingSpaceFile WorkingSpaceFile;
  std::string Text;
  std::string FullText;
  int64_t Timestamp = 0;
};
struct DiffApplyMsgFinish {
  std::string RequestId;
  std::string SessionId;
  std::string TaskId;
  definition::WorkingSpaceFile WorkingSpaceFile;
  std::string Reason;
  int64_t StatusCode = 0;
  std::string ErrorCode;
};

struct ApplySnippet {
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  std::string Content;
  std::string Block;
  KEMOR_FIELDS(io("StartLine", s.StartLine); io("EndLine", s.EndLine); io("Content", s.Content);
               io("Block", s.Block);)
};
KEMOR_RECORD(ApplySnippet);

// Snippets ordered by start line, then end line.
struct ApplySnippetSlice {
  std::vector<ApplySnippet> items;
  size_t Len() const { return items.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(items[i], items[j]); }
  void Sort();
};

struct ApplyStreamContent {
  std::string OriginalContent;
  std::string AppliedContent;
  std::string FullContent;
  std::string LastContent;
  std::vector<std::string> StreamContent;
  KEMOR_FIELDS(io("OriginalContent", s.OriginalContent); io("AppliedContent", s.AppliedContent);
               io("FullContent", s.FullContent); io("LastContent", s.LastContent);
               io("StreamContent", s.StreamContent);)
};
KEMOR_RECORD(ApplyStreamContent);

struct CodeChangeApplyParams {
  std::string projectPath;
  std::string filePath;
  std::string language;
  std::string applyId;
  std::string codeEdit;
  std::string requestId;
  std::string sessionId;
  JsonMap extra;
  std::string sessionType;
  std::string mode;
  KEMOR_FIELDS(io("projectPath", s.projectPath); io("filePath", s.filePath); io("language", s.language);
               io("applyId", s.applyId); io("codeEdit", s.codeEdit); io("requestId", s.requestId);
               io("sessionId", s.sessionId); io("extra", s.extra); io.opt("sessionType", s.sessionType);
               io("mode", s.mode);)
};
KEMOR_RECORD(CodeChangeApplyParams);

struct CodeChangeApplyFinishResp {
  std::string projectPath;
  std::string filePath;
  std::string applyCode;
  std::string applyId;
  std::string requestId;
  std::string sessionId;
  JsonMap extra;
  std::string sessionType;
  std::string mode;
  int64_t statusCode = 0;
  KEMOR_FIELDS(io("projectPath", s.projectPath); io("filePath", s.filePath); io("applyCode", s.applyCode);
               io("applyId", s.applyId); io("requestId", s.requestId); io("sessionId", s.sessionId);
               io("extra", s.extra); io.opt("sessionType", s.sessionType); io("mode", s.mode);
               io("statusCode", s.statusCode);)
};
KEMOR_RECORD(CodeChangeApplyFinishResp);

// File edits and file changes.

struct FileEditEvent {
  std::string operation;
  std::string fileUri;
  std::string sessionId;
  std::string requestId;
  bool streaming = false;
  std::string content;
  bool isComplete = false;
  std::string operationId;
  bool disableRollBack = false;
  KEMOR_FIELDS(io("operation", s.operation); io("fileUri", s.fileUri); io("sessionId", s.sessionId);
               io("requestId", s.requestId); io("streaming", s.streaming); io("content", s.content);
               io("isComplete", s.isComplete); io("operationId", s.operationId);
               io("disableRollBack", s.disableRollBack);)
};
KEMOR_RECORD(FileEditEvent);

// `range` is an editor range kept as its JSON value.
struct FileDiff {
  std::string filePath;
  std::string oldText;
  std::string newText;
  std::string diffPatch;
  int64_t timestamp = 0;
  bool isWhitespaceOnly = false;
  Json range = Json::object();
  KEMOR_FIELDS(io("filePath", s.filePath); io("oldText", s.oldText); io("newText", s.newText);
               io("diffPatch", s.diffPatch); io("timestamp", s.timestamp); io("isWhitespaceOnly", s.isWhitespaceOnly);
               io("range", s.range);)
};
KEMOR_RECORD(FileDiff);

struct FileChangeInfo {
  std::string filePath;
  std::string originalContent;
  std::string modifiedContent;
  std::string editMode;
  KEMOR_FIELDS(io("filePath", s.filePath); io("originalContent", s.originalContent);
               io("modifiedContent", s.modifiedContent); io("editMode", s.editMode);)
};
KEMOR_RECORD(FileChangeInfo);
struct UpdateFileChangeParam : FileChangeInfo {};

struct QuestFileChangeInfo {
  std::string sessionId;
  std::string fileId;
  std::string status;
  std::string mode;
  std::string beforeContent;
  std::string afterContent;
  std::string workspacePath;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("fileId", s.fileId); io("status", s.status); io("mode", s.mode);
               io("beforeContent", s.beforeContent); io("afterContent", s.afterContent);
               io("workspacePath", s.workspacePath);)
};
KEMOR_RECORD(QuestFileChangeInfo);

struct QuestApplyFileChange {
  std::string filePath;
  std::string originalContent;
  std::string modifiedContent;
  KEMOR_FIELDS(io("filePath", s.filePath); io("originalContent", s.originalContent);
               io("modifiedContent", s.modifiedContent);)
};
KEMOR_RECORD(QuestApplyFileChange);

struct RecordQuestApplyRequest {
  std::string workspacePath;
  std::string sessionId;
  std::string taskId;
  std::vector<QuestApplyFileChange> fileChanges;
  KEMOR_FIELDS(io("workspacePath", s.workspacePath); io("sessionId", s.sessionId); io("taskId", s.taskId);
               io("fileChanges", s.fileChanges);)
};
KEMOR_RECORD(RecordQuestApplyRequest);

// Remote agent tasks.

struct RemoteFileChangeInfo {
  std::string sessionId;
  std::string fileId;
  std::string mode;
  std::string beforeContent;
  std::string afterContent;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("fileId", s.fileId); io("mode", s.mode);
               io("beforeContent", s.beforeContent); io("afterContent", s.afterContent);)
};
KEMOR_RECORD(RemoteFileChangeInfo);

RemoteFileChangeInfo ParseRemoteFileChangeInfo(const WorkingSpaceFileVO& file);

struct GetRemoteFileChangesRequestParams {
  std::string sessionId;
  std::string fileId;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("fileId", s.fileId);)
};
KEMOR_RECORD(GetRemoteFileChangesRequestParams);

struct GetRemoteFileChangesResponse {
  std::optional<RemoteFileChangeInfo> fileChange;
  KEMOR_FIELDS(io("fileChange", s.fileChange);)
};
KEMOR_RECORD(GetRemoteFileChangesResponse);

struct ListRemoteFileChangesRequestParams {
  std::string sessionId;
  KEMOR_FIELDS(io("sessionId", s.sessionId);)
};
KEMOR_RECORD(ListRemoteFileChangesRequestParams);

struct ListRemoteFileChangesResponse {
  std::vector<RemoteFileChangeInfo> fileChanges;
  KEMOR_FIELDS(io("fileChanges", s.fileChanges);)
};
KEMOR_RECORD(ListRemoteFileChangesResponse);

struct GetFileChangesContentRequestParams {
  std::string task_id;
  int64_t pageSize = 0;
  int64_t pageNumber = 0;
  KEMOR_FIELDS(io("task_id", s.task_id); io("pageSize", s.pageSize); io("pageNumber", s.pageNumber);)
};
KEMOR_RECORD(GetFileChangesContentRequestParams);

struct GetRemoteAgentRecordsRequest {
  std::string taskId;
  std::string sessionId;
  int64_t pageSize = 0;
  int64_t pageNumber = 0;
  KEMOR_FIELDS(io("taskId", s.taskId); io("sessionId", s.sessionId); io("pageSize", s.pageSize);
               io("pageNumber", s.pageNumber);)
};
KEMOR_RECORD(GetRemoteAgentRecordsRequest);

struct GetRemoteAgentMessagesRequest : GetRemoteAgentRecordsRequest {
  bool WithAllRole = false;  // not encoded
};

struct TaskIdParams {
  std::string task_id;
  KEMOR_FIELDS(io("task_id", s.task_id);)
};
KEMOR_RECORD(TaskIdParams);
struct GetActionFlowContentRequestParams : TaskIdParams {};
struct GetDesignContentRequestParams : TaskIdParams {};
struct GetReportContentRequestParams : TaskIdParams {};

struct UpdateDesignRequestParams {
  std::string task_id;
  std::string design_content;
  KEMOR_FIELDS(io("task_id", s.task_id); io("design_content", s.design_content);)
};
KEMOR_RECORD(UpdateDesignRequestParams);

struct GetTaskWebsocketEndpointParams {
  std::string taskId;
  KEMOR_FIELDS(io("taskId", s.taskId);)
};
KEMOR_RECORD(GetTaskWebsocketEndpointParams);

// AI-authored lines of a commit.

struct VerifyCommitRequest {
  std::string workspacePath;
  std::string commitId;
  KEMOR_FIELDS(io("workspacePath", s.workspacePath); io("commitId", s.commitId);)
};
KEMOR_RECORD(VerifyCommitRequest);

struct LineDetailResult {
  std::vector<std::string> lines;
  std::string type;
  std::string brand;
  std::string product;
  std::string scenario;
  std::string sessionId;
  KEMOR_FIELDS(io("lines", s.lines); io("type", s.type); io("brand", s.brand); io("product", s.product);
               io("scenario", s.scenario); io("sessionId", s.sessionId);)
};
KEMOR_RECORD(LineDetailResult);

struct FileAIStatsResult {
  std::string filePath;
  std::vector<std::string> aiAddedLines;
  std::vector<std::string> aiDeletedLines;
  int64_t aiAddedCount = 0;
  int64_t aiDeletedCount = 0;
  std::vector<LineDetailResult> lineDetails;
  KEMOR_FIELDS(io("filePath", s.filePath); io("aiAddedLines", s.aiAddedLines); io("aiDeletedLines", s.aiDeletedLines);
               io("aiAddedCount", s.aiAddedCount); io("aiDeletedCount", s.aiDeletedCount);
               io.opt("lineDetails", s.lineDetails);)
};
KEMOR_RECORD(FileAIStatsResult);

struct BreakdownDetail {
  int64_t addedLines = 0;
  int64_t deletedLines = 0;
  KEMOR_FIELDS(io("addedLines", s.addedLines); io("deletedLines", s.deletedLines);)
};
KEMOR_RECORD(BreakdownDetail);

struct VerifyCommitResponse {
  std::string commitId;
  std::string parentCommitId;
  std::vector<FileAIStatsResult> files;
  int64_t totalAddedLines = 0;
  int64_t totalDeletedLines = 0;
  int64_t totalAIAddedLines = 0;
  int64_t totalAIDeletedLines = 0;
  std::map<std::string, BreakdownDetail> brandBreakdown;
  std::map<std::string, BreakdownDetail> productBreakdown;
  std::map<std::string, BreakdownDetail> scenarioBreakdown;
  KEMOR_FIELDS(io("commitId", s.commitId); io("parentCommitId", s.parentCommitId); io("files", s.files);
               io("totalAddedLines", s.totalAddedLines); io("totalDeletedLines", s.totalDeletedLines);
               io("totalAIAddedLines", s.totalAIAddedLines); io("totalAIDeletedLines", s.totalAIDeletedLines);
               io("brandBreakdown", s.brandBreakdown); io("productBreakdown", s.productBreakdown);
               io("scenarioBreakdown", s.scenarioBreakdown);)
};
KEMOR_RECORD(VerifyCommitResponse);

}  // namespace kemor::definition
