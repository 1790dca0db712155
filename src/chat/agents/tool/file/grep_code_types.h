#pragma once
// The records of both grep_code variants.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::codebase::graph {
class BaseGraphSearcher;
}

namespace kemor::chat::agents::tool::file {

struct GrepCodeConfig {
  std::string WorkspacePath;
  int MaxResultCount = 0;  // 0 or less: 50
  std::string ExplanationDesc;
  int64_t TimeoutSeconds = 0;  // 0 or less: the variant's default
  std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher> GraphSearcher;
};

struct GrepCodeRequestV2 {
  std::string Regex;
  std::string Path;
  std::string Glob;
  int B = 0;
  int A = 0;
  int C = 0;
  bool I = false;
  std::string FileType;
  bool Multiline = false;
  KEMOR_FIELDS(io("regex", s.Regex); io("path", s.Path); io("glob", s.Glob); io("-B", s.B); io("-A", s.A);
               io("-C", s.C); io("-i", s.I); io("type", s.FileType); io("multiline", s.Multiline);)
};
KEMOR_RECORD(GrepCodeRequestV2);

struct GrepCodeRequest {
  std::string Regex;
  std::string IncludePattern;
  KEMOR_FIELDS(io("regex", s.Regex); io("include_pattern", s.IncludePattern);)
};
KEMOR_RECORD(GrepCodeRequest);

struct LineItem {
  std::string Path;
  std::string FileName;
  int64_t Line = 0;
  std::string Content;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  std::string ExpandedBlock;
  bool IsExpanded = false;
  KEMOR_FIELDS(io("path", s.Path); io("fileName", s.FileName); io("line", s.Line); io("content", s.Content);
               io("startLine", s.StartLine); io("endLine", s.EndLine); io.opt("expandedBlock", s.ExpandedBlock);
               io("isExpanded", s.IsExpanded);)
};
KEMOR_RECORD(LineItem);

struct GrepCodeResponse {
  std::vector<LineItem> Lines;
  std::optional<std::vector<LineItem>> ExpandedLines;  // never serialised
  bool ExpandEnabled = false;
  KEMOR_FIELDS(io.list("lines", s.Lines); io("expandEnabled", s.ExpandEnabled);)
};
KEMOR_RECORD(GrepCodeResponse);

}  // namespace kemor::chat::agents::tool::file
