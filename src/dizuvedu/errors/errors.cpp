#include "dizuvedu/errors/errors.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/json_go.h"

namespace kemor::dizuvedu::errors {

namespace ce = core::errors;

namespace {

ErrorPtr CopyWith(const ErrorPtr& base, std::vector<std::string> details) { return base->WithDetails(std::move(details)); }

// At most kMaxAgentCauseBytes bytes, ending on a character boundary, then "...[truncated]".
std::string CutCause(std::string_view text) {
  if (text.size() <= kMaxAgentCauseBytes) return std::string(text);
  size_t cut = kMaxAgentCauseBytes;
  // step back over continuation bytes so a character is never split
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...[truncated]";
}

std::string EncodeDetail(std::string_view type, std::string_view stage, std::string_view cause) {
  std::string out = "{\"agent_type\":";
  ::kemor::util::AppendGoJsonString(out, type);
  out += ",\"agent_stage\":";
  ::kemor::util::AppendGoJsonString(out, stage);
  if (!cause.empty()) {
    out += ",\"agent_cause\":";
    ::kemor::util::AppendGoJsonString(out, cause);
  }
  out += '}';
  return out;
}

ErrorPtr AgentError(std::string_view agentType, std::string_view stage, const std::optional<base::Error>& cause,
                    const ErrorPtr& fallback) {
  std::string detail = buildAgentErrorDetailJSON(agentType, stage, cause);
  if (auto [unified, ok] = ce::IsUnifiedError(cause); ok) return unified->WithDetails({std::move(detail)});
  return CopyWith(fallback, {std::move(detail)});
}

ErrorPtr WithOptionalCause(const ErrorPtr& base, std::string first, const std::optional<base::Error>& cause) {
  std::vector<std::string> d{std::move(first)};
  if (cause) d.push_back(fmt::format("cause: {}", cause->String()));
  return CopyWith(base, std::move(d));
}

}  // namespace

std::string buildAgentErrorDetailJSON(std::string_view agentType, std::string_view stage,
                                      const std::optional<base::Error>& cause) {
  return EncodeDetail(agentType, stage, cause ? CutCause(cause->String()) : std::string());
}

std::optional<AgentErrorDetail> ParseAgentErrorDetail(std::string_view detail) {
  auto j = nlohmann::json::parse(detail, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AgentErrorDetail d;
  auto text = [&](const char* key, std::string& into) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text("agent_type", d.AgentType) || !text("agent_stage", d.AgentStage) || !text("agent_cause", d.AgentCause)) {
    return std::nullopt;
  }
  if (d.AgentType.empty() || d.AgentStage.empty()) return std::nullopt;
  return d;
}

bool hasAgentErrorDetail(const ce::Error& e) {
  for (const auto& d : e.Details) {
    if (ParseAgentErrorDetail(d)) return true;
  }
  return false;
}

ErrorPtr ContextCanceled(std::string_view chain) {
  return CopyWith(ce::ErrDizuVeduContextCanceled, {fmt::format("chain: {}", chain)});
}
ErrorPtr MissingInput(std::string_view key) {
  return CopyWith(ce::ErrDizuVeduMissingInput, {fmt::format("missing input: {}", key)});
}
ErrorPtr InvalidInput(std::string_view key, std::string_view reason) {
  return CopyWith(ce::ErrDizuVeduInvalidInput, {fmt::format("invalid input: {}, reason: {}", key, reason)});
}
ErrorPtr RepoNotFound(std::string_view workspacePath) {
  return CopyWith(ce::ErrDizuVeduRepoNotFound, {fmt::format("workspace: {}", workspacePath)});
}
ErrorPtr CatalogNotFound(std::string_view catalogId) {
  return CopyWith(ce::ErrDizuVeduCatalogNotFound, {fmt::format("catalog_id: {}", catalogId)});
}
ErrorPtr AgentInitError(std::string_view agentType, const std::optional<base::Error>& cause) {
  return AgentError(agentType, "init", cause, ce::ErrDizuVeduAgentInitError);
}
ErrorPtr AgentExecuteError(std::string_view agentType, const std::optional<base::Error>& cause) {
  return AgentError(agentType, "execute", cause, ce::ErrDizuVeduAgentExecuteError);
}
ErrorPtr AgentPanicError(std::string_view agentType, std::string_view panicMessage) {
  return CopyWith(ce::ErrDizuVeduAgentPanicError, {EncodeDetail(agentType, "execute", CutCause(panicMessage))});
}
ErrorPtr StorageError(std::string_view operation, const std::optional<base::Error>& cause) {
  return WithOptionalCause(ce::ErrDizuVeduStorageError, fmt::format("operation: {}", operation), cause);
}
ErrorPtr GenerationEmptyContent(std::string_view contentType, const std::vector<std::string>& reasons) {
  std::vector<std::string> d{fmt::format("content_type: {}", contentType)};
  if (!reasons.empty() && !reasons.front().empty()) d.push_back(fmt::format("reason: {}", reasons.front()));
  return CopyWith(ce::ErrDizuVeduGenerationEmptyContent, std::move(d));
}
ErrorPtr GenerationInvalidContent(std::string_view contentType, std::string_view reason) {
  return CopyWith(ce::ErrDizuVeduGenerationInvalidContent,
                  {fmt::format("content_type: {}", contentType), fmt::format("reason: {}", reason)});
}
ErrorPtr GenerationInsufficientContent(std::string_view contentType, int64_t actualLength, int64_t minLength) {
  return CopyWith(ce::ErrDizuVeduGenerationInvalidContent,
                  {fmt::format("content_type: {}", contentType),
                   fmt::format("actual_length: {}, min_required: {}", actualLength, minLength)});
}
ErrorPtr ParseError(std::string_view parseType, const std::optional<base::Error>& cause) {
  return WithOptionalCause(ce::ErrDizuVeduParseError, fmt::format("parse_type: {}", parseType), cause);
}
ErrorPtr InternalError(std::string_view component, const std::optional<base::Error>& cause) {
  return WithOptionalCause(ce::ErrDizuVeduInternalError, fmt::format("component: {}", component), cause);
}
ErrorPtr RecoveryError(std::string_view operation, const std::optional<base::Error>& cause) {
  return WithOptionalCause(ce::ErrDizuVeduInternalError, fmt::format("operation: {}", operation), cause);
}

ErrorPtr WrapWithMessage(const std::optional<base::Error>& err, std::string_view message) {
  if (!err) return nullptr;
  if (auto [unified, ok] = ce::IsUnifiedError(err); ok) {
    return unified->WithDetails({fmt::format("context: {}", message)});
  }
  return ce::New(ce::ErrDizuVeduInternalError->Code, std::string(message), {fmt::format("cause: {}", err->String())});
}

std::string GetCategory(const std::optional<base::Error>& err) {
  if (!err) return "";
  auto [unified, ok] = ce::IsUnifiedError(err);
  if (!ok) return "internal_error";
  if (hasAgentErrorDetail(*unified)) return "agent_error";
  switch (unified->Code) {
    case 91001: return "user_canceled";
    case 91400:
    case 91401: return "invalid_input";
    case 91404:
    case 91405: return "not_found";
    case 91501:
    case 91502:
    case 91503: return "agent_error";
    case 91504: return "storage_error";
    case 91601:
    case 91602:
    case 91603: return "generation_error";
    default: return "internal_error";
  }
}

bool IsRetryable(const std::optional<base::Error>& err) {
  if (!err || IsContextCanceled(err)) return false;
  if (auto [unified, ok] = ce::IsUnifiedError(err); ok) {
    switch (unified->Code) {
      case 91400:
      case 91401:
      case 91404:
      case 91405: return false;
      default: return true;
    }
  }
  return true;
}

bool IsContextCanceled(const std::optional<base::Error>& err) {
  if (!err) return false;
  if (auto [unified, ok] = ce::IsUnifiedError(err); ok) return unified->Code == ce::ErrDizuVeduContextCanceled->Code;
  return *err == base::ErrCanceled || *err == base::ErrDeadlineExceeded;
}

}  // namespace kemor::dizuvedu::errors
