#pragma once
// search_file: files whose path matches a glob. SearchFile walks the workspace through the request's file
// index (all its ignore rules); the tool walks the file system from a folder the model may choose,
// leaves out hidden entries and the paths of ".kemorignore" inside the workspace, keeps the model's text
// within a character budget and counts the lines of the files it shows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::file {

namespace kit = ::kemor::agent_graph::tool;

struct SearchFileConfig {
  std::string WorkspacePath;
  int MaxResultCount = 0;
  std::string ExplanationDesc;
  int64_t TimeoutSeconds = 0;  // 0 or less: 300
};

struct SearchFileRequest {
  std::string Path;
  std::string Query;
  KEMOR_FIELDS(io("path", s.Path); io("query", s.Query);)
};
KEMOR_RECORD(SearchFileRequest);

struct FileItem {
  std::string Path;
  std::string FileName;
  int LineCount = 0;
  KEMOR_FIELDS(io("path", s.Path); io("fileName", s.FileName); io.opt("lineCount", s.LineCount);)
};
KEMOR_RECORD(FileItem);

struct SearchFileResponse {
  std::vector<FileItem> Files;
  std::string SearchPath;
  int TotalCount = 0;
  bool IsTruncated = false;
  KEMOR_FIELDS(io.list("files", s.Files); io("searchPath", s.SearchPath); io("totalCount", s.TotalCount);
               io("isTruncated", s.IsTruncated);)
};
KEMOR_RECORD(SearchFileResponse);

inline constexpr const char* kDefaultSearchExplanation =
    "One sentence explanation as to why this tool is being used, and how it contributes to the goal.";

// Files under searchPath (walked through the request's file index) whose name or path relative to
// searchPath matches pattern, at most maxResults, in walk order. Unified errors: 40400 empty pattern,
// 40504 time-out, 40441 cancelled.
base::Result<std::vector<FileItem>> SearchFile(const base::Context& ctx, const std::string& pattern,
                                               const std::string& searchPath, int maxResults, int64_t timeoutSeconds);

// The first form: SearchFile over the workspace root (the request's path is not used), full paths.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchFileTool(const SearchFileConfig& config);

// The tool built by the tool sets (second form).
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchFileToolV2(const SearchFileConfig& config);

// Lines of a file counted with a 1 MiB line limit; 0 when it cannot be opened or ctx has ended.
int countFileLines(const base::Context& ctx, const std::string& path);

// The model's text of a response.
std::string FormatSearchFileResult(const SearchFileResponse& response);

}  // namespace kemor::chat::agents::tool::file
