#pragma once
// The client's picture of a tool's result (the "results" of a tool/call/sync push).
#include <cstdint>
#include <string>

#include "definition/working_space_records.h"
#include "util/record.h"

namespace kemor::chat::agents::coder::common {

struct ToolFileResult {
  std::string FileName;
  std::string Path;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  uint32_t FileCount = 0;
  uint32_t FileSize = 0;
  bool IsEntire = false;
  std::string Type;
  std::string ItemName;
  std::string WikiId;
  std::string WikiTitle;
  std::string WikiSubtitle;
  KEMOR_FIELDS(io.opt("fileName", s.FileName); io.opt("path", s.Path); io.opt("startLine", s.StartLine);
               io.opt("endLine", s.EndLine); io.opt("fileCount", s.FileCount); io.opt("fileSize", s.FileSize);
               io.opt("isEntire", s.IsEntire); io.opt("type", s.Type); io.opt("itemName", s.ItemName);
               io.opt("wikiId", s.WikiId); io.opt("wikiTitle", s.WikiTitle); io.opt("wikiSubtitle", s.WikiSubtitle);)
};
KEMOR_RECORD(ToolFileResult);

struct ToolEditFileResult {
  std::string Language;
  std::string Path;
  std::string FileId;
  std::string FileStatus;
  std::string Version;
  std::string VersionCount;
  definition::DiffInfo DiffInfo;
  definition::DiffInfo LastDiffInfo;
  std::string Message;
  std::string MessageCode;
  std::string Mode;
  bool LengthLimit = false;
  bool AppendMode = false;
  KEMOR_FIELDS(io.opt("language", s.Language); io.opt("path", s.Path); io.opt("fileId", s.FileId);
               io.opt("fileStatus", s.FileStatus); io.opt("version", s.Version);
               io.opt("versionCount", s.VersionCount); io("diffInfo", s.DiffInfo);
               io("lastDiffInfo", s.LastDiffInfo); io("message", s.Message); io("messageCode", s.MessageCode);
               io("mode", s.Mode); io.opt("lengthLimit", s.LengthLimit); io.opt("appendMode", s.AppendMode);)
};
KEMOR_RECORD(ToolEditFileResult);

struct ProblemPosition {
  int64_t Line = 0;
  int64_t Character = 0;
  KEMOR_FIELDS(io("line", s.Line); io("character", s.Character);)
};
KEMOR_RECORD(ProblemPosition);

struct ProblemRange {
  ProblemPosition Start;
  ProblemPosition End;
  KEMOR_FIELDS(io("start", s.Start); io("end", s.End);)
};
KEMOR_RECORD(ProblemRange);

struct ToolGetProblemsResult {
  std::string FileName;
  std::string Path;
  std::string Severity;
  std::string Message;
  ProblemRange Range;
  KEMOR_FIELDS(io.opt("fileName", s.FileName); io.opt("path", s.Path); io.opt("severity", s.Severity);
               io.opt("message", s.Message); io("range", s.Range);)
};
KEMOR_RECORD(ToolGetProblemsResult);

struct ToolRunInTerminalResult {
  std::string TerminalId;
  std::string Content;
  int64_t ExitCode = 0;
  KEMOR_FIELDS(io.opt("terminalId", s.TerminalId); io.opt("content", s.Content); io.opt("exitCode", s.ExitCode);)
};
KEMOR_RECORD(ToolRunInTerminalResult);

struct ToolMemoryResult {
  std::string ID;
  std::string Name;
  std::string Category;
  KEMOR_FIELDS(io.opt("id", s.ID); io.opt("name", s.Name); io.opt("category", s.Category);)
};
KEMOR_RECORD(ToolMemoryResult);

struct ToolSearchMemoryResult {
  std::string ID;
  std::string Title;
  KEMOR_FIELDS(io("id", s.ID); io.opt("title", s.Title);)
};
KEMOR_RECORD(ToolSearchMemoryResult);

}  // namespace kemor::chat::agents::coder::common
