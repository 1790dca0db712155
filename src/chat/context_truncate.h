#pragma once
// Keeps a chat model request inside the model's input limit: the token budget of a request, the weighted
// cut of the context details a user attached, the tail cut of a rendered prompt and the cut of an agent
// prompt history. Context details are measured in bytes; prompts and history in tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "definition/chat_records.h"
#include "prompt/context_detail.h"
#include "util/record.h"

namespace kemor::agent::types {
struct ModelConfig;
}

namespace kemor::components {
struct ImageTokenSources;
}

namespace kemor::chat {

// Every weighted detail keeps at least this many bytes (or all of it when shorter).
inline constexpr int64_t kMinContextKeepLength = 500;
// Bytes reserved for the newest history item, at most.
inline constexpr int64_t kMaxHistoryReserveLength = 10000;

// One detail under weighted cutting.
struct contextWithTruncateInfo {
  prompt::ContextDetailPtr contextDetail;
  int64_t contextLength = 0;  // bytes of the first item's content before cutting
  double weight = 0;
};

// One entry of the truncation report.
struct contextTruncateReportInfo {
  std::string ContextName;
  int64_t ContextLength = 0;
  KEMOR_FIELDS(io("ContextName", s.ContextName); io("ContextLength", s.ContextLength);)
};
KEMOR_RECORD(contextTruncateReportInfo);

// The token budget of one request; modelConfig may be null (no model entry).
int64_t getChatTokenTotalLimit(bool isMultimodal, const agent::types::ModelConfig* modelConfig);

// Bytes of the JSON of the newest history item, at most 10000; 0 for an empty history.
int64_t getFreeInputContextHistoryLimitLength(const std::vector<definition::AgentPromptHistoryItem>& history);

// The weight of a detail in the weighted cut.
double contextWeight(const prompt::ContextDetail& detail);

// Cuts the details in place to availableLength bytes. Returns the bytes left over when nothing had to be
// cut, else 0; a cut is reported as the "chat-truncate" event.
int64_t truncateContextDetails(const base::Context& ctx, std::vector<prompt::ContextDetailPtr>& details,
                               int64_t availableLength, const std::string& requestId);

// Shares contentLimit among the entries by weight and cuts each one's first item; returns the bytes
// granted (each entry counts at least min(500, its length)).
int64_t truncateContextItems(std::vector<contextWithTruncateInfo>& entries, int64_t contentLimit, double totalWeight);

// Cuts the codebase detail's chunks and dependencies in place to about limit bytes.
void truncateCodebase(const base::Context& ctx, prompt::ContextDetail& detail, int64_t limit);

// Keeps the team documents whose chunks' JSON stays below limit bytes in all.
void truncateTeamdoc(prompt::ContextDetail& detail, int64_t limit);

// The token estimate of an image; 0 when it cannot be measured (not a data: URL, local file or image on
// the service's upload host, too large, unreachable or undecodable).
int64_t calImageToken(const std::string& imageUrl);
int64_t calImageToken(const base::Context& ctx, const std::string& imageUrl, const components::ImageTokenSources& sources);

// Sends the "chat-truncate" event in a background task.
void reportTruncateInfo(const base::Context& ctx, std::vector<contextTruncateReportInfo> infos, const std::string& requestId,
                        int64_t totalLength, int64_t availableLength);

// The prompt cut from the front to about maxTokenLength tokens less a margin; the cut never splits a
// character.
std::string SafeTruncatePrompt(const base::Context& ctx, const std::string& chatPrompt, int64_t maxTokenLength,
                               const std::string& requestId);

// 0 for the empty text, else its token count.
int64_t getTokenLength(std::string_view text);

// The newest items whose tokens fit maxHistoryTokenLimit, oldest first; a newest item that alone passes
// the limit is cut from the front (on a character boundary) and returned alone.
std::vector<definition::AgentPromptHistoryItem> TruncateAgentHistoryIfNecessary(
    std::vector<definition::AgentPromptHistoryItem> history, int64_t maxHistoryTokenLimit);

}  // namespace kemor::chat
