#pragma once
// The metrics store of evaluation mode: per tool call id, per step (the tool's name), named values, kept
// for the rest of the process and read by the evaluation harness. Values are JSON, as the harness reads
// them. Nothing is stored outside evaluation mode (eval_mode.h).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::context_search_engine::pkg::eval_metrics {

using Json = ::nlohmann::ordered_json;

// One result of a tool in a uniform form; Rank is the 0-based position in the tool's result.
struct FormatChunk {
  std::string FilePath;
  std::string Content;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  int Rank = 0;
  KEMOR_FIELDS(io("file_path", s.FilePath); io("content", s.Content); io("start_line", s.StartLine);
               io("end_line", s.EndLine); io("rank", s.Rank);)
};
KEMOR_RECORD(FormatChunk);

struct ReplacementChunk {
  std::optional<std::string> TargetContent;
  std::optional<std::string> ReplacementContent;
  bool ReplaceAll = false;
  KEMOR_FIELDS(io("original_text", s.TargetContent); io("new_text", s.ReplacementContent);
               io("replace_all", s.ReplaceAll);)
};
KEMOR_RECORD(ReplacementChunk);

struct SearchReplaceInput {
  std::string FilePath;
  std::vector<ReplacementChunk> ReplacementChunks;
  std::string Language;
  std::string Explanation;
  KEMOR_FIELDS(io("file_path", s.FilePath); io.list("replacements", s.ReplacementChunks); io("language", s.Language);
               io("explanation", s.Explanation);)
};
KEMOR_RECORD(SearchReplaceInput);

// Stores value under (call id, step, name), replacing an earlier one; only in evaluation mode and for a
// non-empty call id.
void AddStepData(const std::string& toolCallId, const std::string& stepName, const std::string& valueName, Json value);

// The stored value, if any.
std::optional<Json> GetStepData(const std::string& toolCallId, const std::string& stepName,
                                const std::string& valueName);

// Every step of one call as {step: {name: value}}; an empty object when the call has none.
Json GetCallMetrics(const std::string& toolCallId);

}  // namespace kemor::context_search_engine::pkg::eval_metrics
