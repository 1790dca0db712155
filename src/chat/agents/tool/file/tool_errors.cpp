#include "chat/agents/tool/file/tool_errors.h"

#include <fmt/format.h>

#include "core/errors/errors.h"

namespace kemor::chat::agents::tool::file {

base::Error ToolError(int64_t code, std::string message) {
  return core::errors::AsError(core::errors::New(code, std::move(message)));
}

std::string DurationText(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{}m{}s", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

}  // namespace kemor::chat::agents::tool::file
