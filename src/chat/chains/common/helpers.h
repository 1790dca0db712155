#pragma once
// Small readers of the chain value map and the chat context, the per-ask chain timings and the shared
// records of the chat chains.
#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "definition/borrowed_records.h"
#include "definition/chat_ask_records.h"
#include "definition/index_records.h"
#include "lang/definition/code_chunk.h"
#include "util/chain/chain.h"
#include "util/record.h"

namespace kemor::chat::chains::common {

using Values = ::kemor::util::chain::Values;

// Chain name to elapsed milliseconds, plus extra texts; safe for concurrent use.
class TimeRecorder {
 public:
  // Replaces an earlier entry of the same name.
  void Record(const std::string& name, std::chrono::milliseconds elapsed);
  void RecordExtra(const std::string& key, const std::string& value);
  // Names to decimal milliseconds, then the extra texts.
  std::map<std::string, std::string> Export() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, int64_t> costs_;
  std::map<std::string, std::string> extra_;
};
using TimeRecorderPtr = std::shared_ptr<TimeRecorder>;

// The default for an absent map or key and for a value neither bool nor text; a text reads as Go's
// boolean parse, and any other text (the empty one too) is false.
bool GetBooleanValue(const Values& values, std::string_view key, bool def);

// The text under key, or "" when absent or not text.
std::string GetString(const Values& values, std::string_view key);

// The chat context as a JSON object: an object as it is, null or anything else as an empty object.
definition::Json ChatContextAsMap(const definition::Json& chatContext);

// The "text" entry, and the selected code fenced after it (the code shortened in 100-byte steps while
// it is at least 500 bytes and 2000 tokens).
std::string GetUserInputQuery(const definition::Json& chatContext);
std::string GetUserInputQueryWithoutCode(const definition::Json& chatContext);
// The "text" entry with the block between its first and last fence cut out.
std::string GetUserInputQueryTrimCode(const definition::Json& chatContext);
// The context's "preferredLanguage" ("" when absent); the remote-agent form answers "en" instead.
std::string GetPreferredLanguage(const definition::Json& chatContext);
std::string GetPreferredLanguageForRemoteAgent(const definition::Json& chatContext);

// The host's operating system: Info its lower-case name, OsVersion its name, a blank and its version.
struct OsInfo {
  std::string OsVersion;
  std::string Info;
};
OsInfo GetOsInfo();

// The head of text, shortened by step bytes while it is at least minLength bytes long, counts at least
// tokenLimit tokens and is at least step bytes long. Cuts fall on character boundaries.
std::string HeadCutToTokenLimit(std::string_view text, int64_t minLength, int64_t step, int64_t tokenLimit);

// The chunks with each FilePath relative to the workspace where it can be put so; unchanged for an empty
// workspace.
std::vector<lang::definition::CodeChunk> CalRelCodeChunkPath(const std::string& workspace,
                                                             const std::vector<lang::definition::CodeChunk>& chunks);
// A retrieved document as a prompt chunk: its file name ("origin_file_name", else "fileName") as path and
// name, the title of its "loaderMetadata" JSON text ("无标题" without one), its content, no lines.
definition::ChunkItem DocumentToChunk(const std::string& pageContent, const definition::Json& metadata);
// The documents' chunks, then the code chunks', each in input order.
std::vector<definition::ChunkItem> BuildRetrievalChunks(const std::vector<definition::Document>& docs,
                                                        const std::vector<lang::definition::CodeChunk>& chunks);

// Process-step descriptions in the client's language.
struct ChatProcessDescriptionLocale {
  // The text of a step key ("step_refine_query", ...) for "en" and "zh"; "" (with a warning) otherwise.
  std::string Translate(const std::string& localeLanguage, const std::string& stepKey) const;
};

// Intent of an assistant ask.
struct CommonAgentIntentDetectionResult {
  std::string agent_name;
  std::string intent;
  KEMOR_FIELDS(io("agent_name", s.agent_name); io("intent", s.intent);)
};
KEMOR_RECORD(CommonAgentIntentDetectionResult);

struct RequirementAnalysisResult {
  std::string refined_question;
  std::string code_modify;
  std::vector<std::string> keywords;
  std::vector<std::string> related_files;
  // True unless code_modify is "NO" or "no".
  bool IsCodeModify() const;
  KEMOR_FIELDS(io("refined_question", s.refined_question); io("code_modify", s.code_modify);
               io("keywords", s.keywords); io("related_files", s.related_files);)
};
KEMOR_RECORD(RequirementAnalysisResult);

struct ChatTokenCountInfo {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t cached_tokens = 0;
  int64_t max_input_tokens = 0;
  KEMOR_FIELDS(io("prompt_tokens", s.prompt_tokens); io("completion_tokens", s.completion_tokens);
               io("cached_tokens", s.cached_tokens); io("max_input_tokens", s.max_input_tokens);)
};
KEMOR_RECORD(ChatTokenCountInfo);

struct ChatModelInfo {
  std::string model_key;
  KEMOR_FIELDS(io("model_key", s.model_key);)
};
KEMOR_RECORD(ChatModelInfo);

}  // namespace kemor::chat::chains::common
