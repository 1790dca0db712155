#pragma once
// Unified errors of the agent tools.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kemor::chat::agents::tool::file {

inline constexpr int64_t FilePermissionDenied = 30403;
inline constexpr int64_t FileNotFound = 30404;
inline constexpr int64_t DirPermissionDenied = 31403;
inline constexpr int64_t DirNotFound = 31404;
inline constexpr int64_t ToolInvalidArguments = 40400;
inline constexpr int64_t ToolDisabled = 40403;
inline constexpr int64_t ToolCallCancel = 40441;
inline constexpr int64_t ToolInternalError = 40500;
inline constexpr int64_t ToolCallTimeout = 40504;

base::Error ToolError(int64_t code, std::string message);

// Go's duration text of whole seconds: "5m0s", "1s", "1h0m0s".
std::string DurationText(int64_t seconds);

}  // namespace kemor::chat::agents::tool::file
