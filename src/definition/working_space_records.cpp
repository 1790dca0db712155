#include "definition/working_space_records.h"

#include <algorithm>

#include "util/record_io.h"

namespace kemor::definition {
namespace {

template <class R, class F>
void WriteResult(Json& j, const R& v, F&& more) {
  to_json(j, static_cast<const BaseResult&>(v));
  util::record::Writer w{j};
  more(w);
}

template <class R, class F>
void ReadResult(const Json& j, R& v, F&& more) {
  from_json(j, static_cast<BaseResult&>(v));
  util::record::Reader r{j};
  more(r);
}

}  // namespace

WorkingSpaceFileVO WorkingSpaceFile::ToVO(int64_t versionCount, std::string content, DiffInfo diffInfo,
                                          DiffInfo lastDiffInfo, std::string chatRecordId) const {
  WorkingSpaceFileVO vo;
  vo.id = id;
  vo.sessionId = sessionId;
  vo.snapshotId = snapshotId;
  vo.chatRecordId = std::move(chatRecordId);
  vo.fileId = fileId;
  vo.status = status;
  vo.mode = mode;
  vo.version = version;
  vo.versionCount = std::to_string(versionCount);
  vo.content = std::move(content);
  vo.diffInfo = diffInfo;
  vo.lastDiffInfo = lastDiffInfo;
  return vo;
}

bool Problem::Equals(const Problem& other) const {
  return message == other.message && severity == other.severity && sourceCode == other.sourceCode &&
         filePath == other.filePath;
}

bool ApplySnippetSlice::Less(size_t i, size_t j) const {
  if (items[i].StartLine != items[j].StartLine) return items[i].StartLine < items[j].StartLine;
  return items[i].EndLine < items[j].EndLine;
}

void ApplySnippetSlice::Sort() {
  std::stable_sort(items.begin(), items.end(), [](const ApplySnippet& a, const ApplySnippet& b) {
    if (a.StartLine != b.StartLine) return a.StartLine < b.StartLine;
    return a.EndLine < b.EndLine;
  });
}

RemoteFileChangeInfo ParseRemoteFileChangeInfo(const WorkingSpaceFileVO& file) {
  return RemoteFileChangeInfo{file.sessionId, file.fileId, file.mode, file.beforeContent, file.afterContent};
}

void to_json(Json& j, const SnapshotListResult& v) {
  WriteResult(j, v, [&](auto& io) { io("snapshots", v.snapshots); });
}
void from_json(const Json& j, SnapshotListResult& v) {
  ReadResult(j, v, [&](auto& io) { io("snapshots", v.snapshots); });
}
void to_json(Json& j, const WorkingSpaceFileListResult& v) {
  WriteResult(j, v, [&](auto& io) { io("workingSpaceFiles", v.workingSpaceFiles); });
}
void from_json(const Json& j, WorkingSpaceFileListResult& v) {
  ReadResult(j, v, [&](auto& io) { io("workingSpaceFiles", v.workingSpaceFiles); });
}
void to_json(Json& j, const WorkingSpaceFileFullContentResult& v) {
  WriteResult(j, v, [&](auto& io) { io("content", v.content); });
}
void from_json(const Json& j, WorkingSpaceFileFullContentResult& v) {
  ReadResult(j, v, [&](auto& io) { io("content", v.content); });
}
void to_json(Json& j, const WorkingSpaceFileStableContentResult& v) {
  WriteResult(j, v, [&](auto& io) {
    io("content", v.content);
    io("version", v.version);
  });
}
void from_json(const Json& j, WorkingSpaceFileStableContentResult& v) {
  ReadResult(j, v, [&](auto& io) {
    io("content", v.content);
    io("version", v.version);
  });
}
void to_json(Json& j, const WorkingSpaceFileMd5Result& v) {
  WriteResult(j, v, [&](auto& io) { io("md5", v.md5); });
}
void from_json(const Json& j, WorkingSpaceFileMd5Result& v) {
  ReadResult(j, v, [&](auto& io) { io("md5", v.md5); });
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(Snapshot)
KEMOR_RECORD_JSON(SnapshotVO)
KEMOR_RECORD_JSON(SnapshotListBySessionParams)
KEMOR_RECORD_JSON(DiffInfo)
KEMOR_RECORD_JSON(WorkingSpaceFileVO)
KEMOR_RECORD_JSON(WorkingSpaceFile)
KEMOR_RECORD_JSON(WorkingSpaceFileContent)
KEMOR_RECORD_JSON(WorkingSpaceFileReference)
KEMOR_RECORD_JSON(SnapshotListSyncResult)
KEMOR_RECORD_JSON(SnapshotOperateParams)
KEMOR_RECORD_JSON(WorkingSpaceFileGetContentParams)
KEMOR_RECORD_JSON(WorkingSpaceFileListBySnapshotParams)
KEMOR_RECORD_JSON(WorkingSpaceFileOperateParams)
KEMOR_RECORD_JSON(WorkingSpaceFileSyncResult)
KEMOR_RECORD_JSON(ProblemPosition)
KEMOR_RECORD_JSON(ProblemRange)
KEMOR_RECORD_JSON(Problem)
KEMOR_RECORD_JSON(DiffApplyPartContent)
KEMOR_RECORD_JSON(DiffApplyGenerateAnswer)
KEMOR_RECORD_JSON(DiffApplyGenerateFinish)
KEMOR_RECORD_JSON(DiffApplyRequest)
KEMOR_RECORD_JSON(DiffApplyResult)
KEMOR_RECORD_JSON(DiffApplyCheckResult)
KEMOR_RECORD_JSON(ApplySnippet)
KEMOR_RECORD_JSON(ApplyStreamContent)
KEMOR_RECORD_JSON(CodeChangeApplyParams)
KEMOR_RECORD_JSON(CodeChangeApplyFinishResp)
KEMOR_RECORD_JSON(FileEditEvent)
KEMOR_RECORD_JSON(FileDiff)
KEMOR_RECORD_JSON(FileChangeInfo)
KEMOR_RECORD_JSON(QuestFileChangeInfo)
KEMOR_RECORD_JSON(QuestApplyFileChange)
KEMOR_RECORD_JSON(RecordQuestApplyRequest)
KEMOR_RECORD_JSON(RemoteFileChangeInfo)
KEMOR_RECORD_JSON(GetRemoteFileChangesRequestParams)
KEMOR_RECORD_JSON(GetRemoteFileChangesResponse)
KEMOR_RECORD_JSON(ListRemoteFileChangesRequestParams)
KEMOR_RECORD_JSON(ListRemoteFileChangesResponse)
KEMOR_RECORD_JSON(GetFileChangesContentRequestParams)
KEMOR_RECORD_JSON(GetRemoteAgentRecordsRequest)
KEMOR_RECORD_JSON(TaskIdParams)
KEMOR_RECORD_JSON(UpdateDesignRequestParams)
KEMOR_RECORD_JSON(GetTaskWebsocketEndpointParams)
KEMOR_RECORD_JSON(VerifyCommitRequest)
KEMOR_RECORD_JSON(LineDetailResult)
KEMOR_RECORD_JSON(FileAIStatsResult)
KEMOR_RECORD_JSON(BreakdownDetail)
KEMOR_RECORD_JSON(VerifyCommitResponse)

}  // namespace kemor::definition
