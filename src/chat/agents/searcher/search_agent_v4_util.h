#pragma once
// The search sub-agent: its read-only tools, its prompts, the filter that hides its JSON answer while it
// streams, and the finish step that turns the line ranges the model retained into numbered excerpts read
// from disk.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/llm_streamer.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}
namespace kemor::agent_graph::graph {
class State;
}
namespace kemor::definition {
struct AskParams;
}
namespace kemor::util {
class StreamTagBlockFilter;
class StreamTagStripper;
}  // namespace kemor::util

namespace kemor::chat::agents::searcher {

using ToolList = std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>>;
using StatePtr = std::shared_ptr<::kemor::agent_graph::graph::State>;

struct BuildSearchUserPromptReqV4 {
  std::string UserQuery;
  std::string TaskDesc;
  std::string TaskPrompt;
  std::string InitialContext;
};

// The model's final JSON: file path to its range texts ("L<start>-L<end>" or "L<line>").
struct SearchResultsV4 {
  std::map<std::string, std::vector<std::string>> Retained;
};

// Lines counted from 1, both ends included.
struct FileRange {
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  bool operator==(const FileRange&) const = default;
};

struct FilteredToolContent {
  std::string ID;  // the file path
  std::string Name = "file";
  std::string Content;  // the <file_content> block
  int64_t StartLine = 0;
  int64_t EndLine = 0;
};

// The system prompt; ranges are counted from L1, as parseRange and the numbered excerpts count them.
extern const std::string_view systemPromptV4;

// search_codebase, lsp, list_dir, search_file, grep_code, read_file and search_memory, each when the
// factory makes it. Fails when the context has no workspace.
base::Result<ToolList> InitV4Tools(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                   const definition::AskParams& ask);

// The search task prompt.
std::string BuildSearcherUserPromptV4(const BuildSearchUserPromptReqV4& req);
// Every "{{.key}}" replaced by its value; the template unchanged without parameters.
std::string renderTemplate(std::string_view tmpl, const std::map<std::string, std::string>* params);

// Streamed text without the documentation tags and without the search_results block, also when a tag is
// split across chunks. One filter serves one model turn.
class SearchAgentContentFilter : public support::ContentFilter {
 public:
  SearchAgentContentFilter();
  ~SearchAgentContentFilter() override;
  std::string Filter(const base::Context& ctx, std::string_view text) override;
  std::string Flush() override;

 private:
  std::unique_ptr<::kemor::util::StreamTagStripper> analysisStripper_;
  std::unique_ptr<::kemor::util::StreamTagBlockFilter> searchResultsFilter_;
};

std::shared_ptr<support::ContentFilter> BuildSearchAgentContentFilterV4(const base::Context& ctx,
                                                                         const definition::AskParams& ask);

// The finish-node handler: the last message's retained ranges become the run's summary (numbered file
// excerpts after the documentation) and the message's content is emptied. A message without a valid
// search_results block leaves the state as it is. Never fails.
base::Result<StatePtr> BuildFinalResultsV4(const base::Context& ctx, StatePtr state);

std::string extractDocumentationContent(std::string_view content);
base::Result<SearchResultsV4> extractSearchResultsV4(std::string_view content);
// One block per merged range of each retained file. Files are read only when their real path lies under
// a workspace folder; others are skipped with a log line. Fails without a workspace in the context.
base::Result<std::vector<FilteredToolContent>> extractContentFromFileStructuredTagsV4(
    const base::Context& ctx, const std::map<std::string, std::vector<std::string>>& retained);

base::Result<FileRange> parseRange(std::string_view text);
// Sorted by start; ranges that overlap, touch or lie at most 2 lines apart become one.
std::vector<FileRange> mergeRange(std::vector<FileRange> ranges);
// The range's lines of a file's text, numbered "%6d→"; empty for a range beyond its end.
std::string parseFileContentByFileRange(std::string_view text, const FileRange& range);

}  // namespace kemor::chat::agents::searcher
