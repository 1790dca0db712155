#pragma once
// Read-only search tools over one workspace folder on the local disk: "grep_code" finds lines matching
// an RE2 regular expression, "search_file" finds files whose name or relative path matches a glob.
// Both walk the folder depth-first in byte-wise name order, never follow links, pass over hidden
// entries and stop at their result cap. The model reads a short text; the typed response is the
// output's RawData.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::agent_graph::tool::file {

struct GrepCodeConfig {
  std::string WorkspacePath;
  int MaxResultCount = 0;       // 0 or less: 50
  std::string ExplanationDesc;  // empty: the default description of "explanation"
};

struct SearchFileConfig {
  std::string WorkspacePath;
  int MaxResultCount = 0;  // 0 or less: 20
  std::string ExplanationDesc;
};

struct GrepCodeRequest {
  std::string Regex;
  std::string IncludePattern;
  KEMOR_FIELDS(io("regex", s.Regex); io("include_pattern", s.IncludePattern);)
};
KEMOR_RECORD(GrepCodeRequest);

struct LineItem {
  std::string Path;      // workspace path joined with the relative path
  std::string FileName;  // last path element
  int64_t Line = 0;      // counting from 0
  std::string Content;   // without its line end
  KEMOR_FIELDS(io("path", s.Path); io("fileName", s.FileName); io("line", s.Line); io("content", s.Content);)
};
KEMOR_RECORD(LineItem);

struct GrepCodeResponse {
  std::vector<LineItem> Lines;  // in the order found
  KEMOR_FIELDS(io("lines", s.Lines);)
};
KEMOR_RECORD(GrepCodeResponse);

struct SearchFileRequest {
  std::string Query;
  KEMOR_FIELDS(io("query", s.Query);)
};
KEMOR_RECORD(SearchFileRequest);

struct FileItem {
  std::string Path;
  std::string FileName;
  KEMOR_FIELDS(io("path", s.Path); io("fileName", s.FileName);)
};
KEMOR_RECORD(FileItem);

struct SearchFileResponse {
  std::vector<FileItem> Files;  // in the order found
  KEMOR_FIELDS(io("files", s.Files);)
};
KEMOR_RECORD(SearchFileResponse);

inline constexpr int kDefaultGrepCodeCap = 50;
inline constexpr int kDefaultSearchFileCap = 20;
inline constexpr const char* kDefaultExplanationDesc =
    "One sentence explanation as to why this tool is being used, and how it contributes to the goal.";

// The error never fails: the result holds a tool whenever config is given.
base::Result<std::shared_ptr<InvokableTool>> NewGrepCodeTool(const std::shared_ptr<GrepCodeConfig>& config);
base::Result<std::shared_ptr<InvokableTool>> NewSearchFileTool(const std::shared_ptr<SearchFileConfig>& config);

// One matching line of a file.
struct Match {
  int64_t lineNum = 0;
  std::string content;
};

// The lines of the file at path that `matches` accepts, numbered from 0. A line ends at LF, a CR before
// it is dropped; a line of 64 KiB or more, or a read failure, fails the whole file.
base::Result<std::vector<Match>> SearchLines(const std::string& path, const std::function<bool(std::string_view)>& matches);

}  // namespace kemor::agent_graph::tool::file
