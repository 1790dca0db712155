#pragma once
// The guarded launcher: background work starts here, on the task pool, under crash protection. A
// task that throws is logged with its stack and reported as the telemetry event "monitor"; nothing
// else is affected.
//
//   stable::GoSafe(ctx, [=] { Index(folder); }, stable::SceneCodebase);

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kemor::core::stable {

inline constexpr std::string_view SceneAgentChat = "agent_chat";
inline constexpr std::string_view SceneChatRagLog = "chat_rag_log";
inline constexpr std::string_view SceneInlineEdit = "inline_edit";
inline constexpr std::string_view SceneCodebase = "codebase";
inline constexpr std::string_view SceneExtension = "extension";
inline constexpr std::string_view SceneChatAsk = "chat_ask";
inline constexpr std::string_view SceneDatabase = "database";
inline constexpr std::string_view SceneAuthLogin = "auth_login";
inline constexpr std::string_view SceneRefreshToken = "refresh_token";
inline constexpr std::string_view SceneWebView = "webview";
inline constexpr std::string_view SceneSystem = "system";
inline constexpr std::string_view SceneLangReference = "lang_reference";
inline constexpr std::string_view SceneEditFile = "edit_file";
inline constexpr std::string_view SceneQuest = "quest";
inline constexpr std::string_view SceneBackflow = "back_flow";
inline constexpr std::string_view SceneRemoteQuest = "remote_quest";
inline constexpr std::string_view SceneBootstrap = "bootstrap";
inline constexpr std::string_view SceneWiki = "wiki";

// Largest stack text logged and reported for one crash.
inline constexpr size_t kMaxStackBytes = 4096;

// Starts fn on the task pool and returns at once; a crash of fn is caught, logged and reported.
// details, when given, travel with the crash report as a JSON array of texts.
void GoSafe(const base::Context& ctx, std::function<void()> fn, std::string_view scene,
            std::vector<std::string> details = {});

// Logs and reports one caught crash (the current exception's value in `crash`).
void RecoverThenReport(const base::Context& ctx, std::string_view scene, const std::exception_ptr& crash,
                       const std::vector<std::string>& details);
// Same, with the stack text already captured (cut at kMaxStackBytes).
void RecoverThenReportWithStack(const base::Context& ctx, std::string_view scene, const std::exception_ptr& crash,
                                const std::vector<std::string>& details, std::string stack);

// The current thread's stack as text, at most kMaxStackBytes.
std::string CaptureStack();
std::string LimitStack(std::string stack);

// Reports a handled error as "monitor" with a classified cause. extra: key -> JSON text of the value
// (a text that is not JSON is kept as a string).
void ReportCommonError(const base::Context& ctx, const std::string& error_key, const std::string& request_id,
                       const std::optional<base::Error>& err, const std::map<std::string, std::string>& extra = {});

// "diff_apply_error:<detail>", "timeout" or "unknown".
std::string parseAgentErrorCauseType(const std::optional<base::Error>& err);

}  // namespace kemor::core::stable
