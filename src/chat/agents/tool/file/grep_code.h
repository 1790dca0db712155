#pragma once
// grep_code without a child process: the workspace's files, walked through the file index with its ignore
// rules, tested line by line against an RE2 pattern.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/file/grep_code_types.h"

namespace kemor::chat::agents::tool::file {

namespace kit = ::kemor::agent_graph::tool;

inline constexpr int64_t defaultGrepCodeTimeout = 300;
inline constexpr size_t bufferSize = 4096;

base::Result<std::shared_ptr<kit::InvokableTool>> NewGrepCodeTool(const GrepCodeConfig& config);

struct Match {
  int64_t lineNum = 0;
  std::string content;
};

// The lines of the file that contain a match of the pattern (an RE2 object), in line order.
class PatternMatcher {
 public:
  virtual ~PatternMatcher() = default;
  virtual bool Matches(std::string_view line) const = 0;
};
base::Result<std::vector<Match>> searchInFile(const std::string& path, const PatternMatcher& pattern);

// The model's text of the scan variant.
std::string FormatGrepScanOutput(const GrepCodeResponse& response, int maxResultCount);

}  // namespace kemor::chat::agents::tool::file
