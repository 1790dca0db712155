#pragma once
// search_replace: the agents' default edit of an existing file. The model names passages of the file and
// their new texts; the tool turns them into search/replace blocks and hands those to the working space,
// which finds and replaces them and reports which blocks failed. SmartParse reads arguments the model did
// not write as clean JSON.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::apply {

struct ReplacementChunk {
  std::optional<std::string> TargetContent;
  std::optional<std::string> ReplacementContent;
  bool ReplaceAll = false;
  std::optional<int64_t> StartLine;
  KEMOR_FIELDS(io("original_text", s.TargetContent); io("new_text", s.ReplacementContent);
               io("replace_all", s.ReplaceAll); io("start_line", s.StartLine);)
};
KEMOR_RECORD(ReplacementChunk);

struct SearchReplaceRequest {
  std::string FilePath;
  std::vector<ReplacementChunk> ReplacementChunks;
  std::string Language;
  std::string Explanation;
  std::optional<std::string> TargetContent;
  std::optional<std::string> ReplacementContent;
  bool ReplaceAll = false;
  std::optional<std::string> OldString;
  std::optional<std::string> NewString;
  EditCallContext Call;  // not serialised
  KEMOR_FIELDS(io("file_path", s.FilePath); io("replacements", s.ReplacementChunks); io("language", s.Language);
               io("explanation", s.Explanation); io("original_text", s.TargetContent);
               io("new_text", s.ReplacementContent); io("replace_all", s.ReplaceAll); io("old_string", s.OldString);
               io("new_string", s.NewString);)
};
KEMOR_RECORD(SearchReplaceRequest);

struct SearchReplaceConfig {
  std::string SessionId;
  std::string RequestId;
  std::string ExplanationDesc;
  bool NewFileMode = false;
  std::vector<std::string> FilePathWhitelist;
  std::string BaseEditTool;  // "none": no edit_file beside this tool
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchReplaceTool(const SearchReplaceConfig& config);
// The same tool described by the caller's info; a null info gives NewSearchReplaceTool.
base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomSearchReplaceTool(const SearchReplaceConfig& config,
                                                                             std::shared_ptr<kit::ToolInfo> info);

// Fills the request from the model's argument text, repairing the usual faults; an error when it is not usable.
base::Status SmartParse(const std::string& arguments, SearchReplaceRequest& request);

// Every text value of each key of one JSON object, in order (a repeated key keeps each value).
using MultiValueMap = std::map<std::string, std::vector<std::string>>;
base::Result<MultiValueMap> parseWithDecoder(std::string_view text);

// The block text handed to the working space. Fails when a passage or new text holds a line the block
// reader would take as a marker.
struct BlockText {
  std::string text;
  std::optional<base::Error> err;
};
BlockText BuildSearchReplaceBlocks(const std::vector<ReplacementChunk>& chunks, bool newFileEmpty, bool startLineHints);

// The usage statistic's values for a request (counts of the texts as the model sent them).
std::map<std::string, std::string> calculateSearchReplaceStats(const SearchReplaceRequest& request,
                                                               std::map<std::string, std::string> stats);

// The model's text of a finished call.
std::string SearchReplaceOutputText(const EditFileResponse& resp, const std::string& baseEditTool, bool startLineHints);

}  // namespace kemor::chat::agents::tool::apply
