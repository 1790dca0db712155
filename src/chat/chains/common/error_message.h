#pragma once
// Texts for the error codes a chat turn reports to the user.

#include <string>

#include "base/context.h"

namespace kemor::chat::chains::common {

// The text for "error_code_<code>" in the request's preferred language ("en" by default).
std::string GetErrorMessage(const base::Context& ctx, const std::string& code);

}  // namespace kemor::chat::chains::common
