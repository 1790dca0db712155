#pragma once
// Typed, numbered failures of wiki generation and update: copies of the predefined wiki errors with
// details appended, the agent error detail, and the category and retry questions the task runtime asks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/errors/errors.h"

namespace kemor::dizuvedu::errors {

using core::errors::ErrorPtr;

// Marks an error as an agent's failure; carried as one JSON text among the details.
struct AgentErrorDetail {
  std::string AgentType;   // agent_type
  std::string AgentStage;  // agent_stage: "init" or "execute"
  std::string AgentCause;  // agent_cause, left out when empty
};

inline constexpr size_t kMaxAgentCauseBytes = 500;

ErrorPtr ContextCanceled(std::string_view chain);
ErrorPtr MissingInput(std::string_view key);
ErrorPtr InvalidInput(std::string_view key, std::string_view reason);
ErrorPtr RepoNotFound(std::string_view workspacePath);
ErrorPtr CatalogNotFound(std::string_view catalogId);
ErrorPtr AgentInitError(std::string_view agentType, const std::optional<base::Error>& cause);
ErrorPtr AgentExecuteError(std::string_view agentType, const std::optional<base::Error>& cause);
ErrorPtr AgentPanicError(std::string_view agentType, std::string_view panicMessage);
ErrorPtr StorageError(std::string_view operation, const std::optional<base::Error>& cause);
ErrorPtr GenerationEmptyContent(std::string_view contentType, const std::vector<std::string>& reasons = {});
ErrorPtr GenerationInvalidContent(std::string_view contentType, std::string_view reason);
ErrorPtr GenerationInsufficientContent(std::string_view contentType, int64_t actualLength, int64_t minLength);
ErrorPtr ParseError(std::string_view parseType, const std::optional<base::Error>& cause);
ErrorPtr InternalError(std::string_view component, const std::optional<base::Error>& cause);
ErrorPtr RecoveryError(std::string_view operation, const std::optional<base::Error>& cause);

// None for no error; a copy of the unified error found in err with "context: <message>" appended; else a
// 91500 error with the message and the cause's text.
ErrorPtr WrapWithMessage(const std::optional<base::Error>& err, std::string_view message);

// "user_canceled", "invalid_input", "not_found", "agent_error", "storage_error", "generation_error",
// "internal_error"; empty for no error.
std::string GetCategory(const std::optional<base::Error>& err);
bool IsRetryable(const std::optional<base::Error>& err);
// Code 91001, or the standard cancellation or deadline error itself (not wrapped).
bool IsContextCanceled(const std::optional<base::Error>& err);

// The compact detail text: keys in order, "<", ">", "&", U+2028 and U+2029 as \u escapes, bytes that are
// not UTF-8 as \ufffd; the cause cut at 500 bytes with "...[truncated]".
std::string buildAgentErrorDetailJSON(std::string_view agentType, std::string_view stage,
                                      const std::optional<base::Error>& cause);
// The detail decoded; none unless it is a JSON object with non-empty agent_type and agent_stage.
std::optional<AgentErrorDetail> ParseAgentErrorDetail(std::string_view detail);
bool hasAgentErrorDetail(const core::errors::Error& e);

}  // namespace kemor::dizuvedu::errors
