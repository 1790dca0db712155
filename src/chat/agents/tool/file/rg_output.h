#pragma once
// The result stages of grep_code over ripgrep: the parser of ripgrep's heading output into match blocks,
// the widening of blocks to their enclosing definitions through the code graph, and the model's text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/tool.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/tool/file/grep_code_types.h"

namespace kemor::chat::agents::tool::file {

inline constexpr int64_t MaxCharsSingleSymbol = 3000;
inline constexpr size_t maxTotalOutputChars = 10000;
inline constexpr int maxExpandConcurrency = 10;

class OutputParser {
 public:
  virtual ~OutputParser() = default;
  virtual void Finalize(GrepCodeResponse& response, int maxResultCount, bool interrupted) = 0;
  virtual int GetMatchCount() const = 0;
  virtual void ParseLine(const std::string& line, GrepCodeResponse& response, int maxResultCount) = 0;
};

// A parser for one ripgrep run whose working folder is workspacePath (the base of relative file names).
// A block whose file keepPath refuses is dropped without counting.
std::unique_ptr<OutputParser> NewRgOutputParser(const std::string& workspacePath,
                                                std::function<bool(const std::string&)> keepPath = {});

// The model's text of a response; its raw data is the response.
base::Result<std::shared_ptr<agent_graph::definition::ToolOutput>> FormatOutput(
    const base::Context& ctx, const std::shared_ptr<GrepCodeResponse>& response, const std::string& workspacePath,
    int maxResultCount);

// Widens the blocks of code files to their enclosing definitions (flag "codebase.grep.code.v2.expand.enabled",
// a graph searcher needed); fills ExpandedLines and leaves Lines as they are.
void expandGrepResults(const base::Context& ctx, GrepCodeResponse& response, const std::string& workspacePath,
                       const std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher>& graphSearcher);

// True when content declares symbolName in a language whose definitions may carry annotations.
bool isMethodDefinitionLine(const std::string& content, const std::string& symbolName, const std::string& filePath);

}  // namespace kemor::chat::agents::tool::file
