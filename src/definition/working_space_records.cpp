#include "definition/working_space_records.h"

#include <algorithm>

namespace kemor::definition {
namespace {

template <class R, class F>
void WriteResult(Json& j, const R& v, F&& more) {
  to_json(j, static_cast<const BaseResult&>(v));
  record_io::Writer w{j};
  more(w);
}

template <class R, class F>
void ReadResult(const Json& j, R& v, F&& more) {
  from_json(j, static_cast<BaseResult&>(v));
  record_io::Reader r{j};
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

}  // namespace kemor::definition
