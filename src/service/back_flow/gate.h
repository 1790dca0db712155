#pragma once
// What every back-flow report shares: the per-workspace gate, the payload conventions (compressed and
// encoded fields, size accounting, organisation tag fields), the skip report and the sensitive-file
// predicates of the codebase upload.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "service/tarvel/tarvel.h"

namespace kemor::service::back_flow {

using Payload = std::map<std::string, std::string>;

// Event names.
inline constexpr char kEventAgentFinish[] = "back-flow-agent-finish";
inline constexpr char kEventCompletion[] = "back-flow-completion";
inline constexpr char kEventEditSeq[] = "back-flow-edit-seq";
inline constexpr char kEventNes[] = "back-flow-nes";
inline constexpr char kEventMtree[] = "back-flow-mtree";
inline constexpr char kEventSkip[] = "skip-back-flow";

// Skip reasons.
inline constexpr char kSkipDataPolicyNotAgree[] = "data_policy_not_agree";
inline constexpr char kSkipNotEnabled[] = "back_flow_not_enabled";
inline constexpr char kSkipMtreeTimeout[] = "get_mtree_timeout";
inline constexpr char kSkipTooManyFiles[] = "workspace_too_many_files";
inline constexpr char kSkipSizeLimit[] = "size_limit_exceeded";
inline constexpr char kSkipUnexpected[] = "un_expected_error";
inline constexpr char kSkipInvalidChatMode[] = "invalid_chat_mode";

inline constexpr char kCodebaseStatusEnabled[] = "TARVEL_ENABLED";

// Why a report is not made.
struct SkipInfo {
  std::string SkipReason;
  std::optional<Payload> ExtraInfo;
};

// Settings, read on each use with the scope "client".
bool FlagBool(std::string_view key, bool def);
int64_t FlagInt(std::string_view key, int64_t def);
std::string FlagString(std::string_view key, std::string_view def);

// The workspace's codebase status. The codebase-status service answers by default; tests install their own.
using CodebaseStatusSource = std::function<tarvel::CodebaseStatus(const std::string& workspace)>;
CodebaseStatusSource SetCodebaseStatusSource(CodebaseStatusSource source);
tarvel::CodebaseStatus GetCodebaseStatus(const std::string& workspace);

// (enabled, reason); the reason is empty when enabled.
std::pair<bool, std::string> BackFlowEnabled(const std::string& workspacePath);
bool BackFlowAgentMemoryAndRulesEnabled(const std::string& workspacePath);

// Standard Base64 of one gzip stream of the bytes; empty for empty input or a failed compression.
std::string GzipThenBase64(std::string_view bytes);

// Sum of key and value byte lengths, and each key's own sum.
int64_t PayloadSize(const Payload& p);
std::map<std::string, int64_t> PayloadSizeMap(const Payload& p);
std::string SizeMapJson(const std::map<std::string, int64_t>& m);

// A remote URL as reports carry it: no user information, query or fragment.
std::string SanitizeRemoteUrl(const std::string& url);
// The workspace repository's remotes with sanitised URLs.
base::Result<std::map<std::string, std::vector<std::string>>> SanitizedRemoteUrls(const std::string& workspacePath);

// Adds the data-policy status, organisation tags and (when known) the codebase status fields.
void fillTarvelTags(Payload& payload, const std::string& workspacePath);

// Queues "skip-back-flow". `extra` (written into) may be null.
void ReportSkip(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                const std::string& workspacePath, const std::string& eventType, const std::string& reason, Payload* extra);

// ".csv", ".xls", ".xlsx" and ".log" in any case.
bool IsSensitiveFileType(std::string_view path);
// True when scanning is on and a configured pattern matches the content.
bool ContainsSensitiveDataUs(std::string_view content);
std::vector<std::string> GetScanFileRegexList();
base::Status tryUpdateScanFileRegexExprs();

}  // namespace kemor::service::back_flow
