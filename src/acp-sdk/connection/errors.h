#pragma once
// The protocol errors a link answers with.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "acp-sdk/acp_error.h"
#include "base/error.h"

namespace kemor::acp_sdk::connection {

// -32602 "Invalid params", or "Invalid params: a, b" with details.
AcpError NewInvalidParams(std::initializer_list<std::string_view> details = {});
// -32603 with the error's text.
AcpError NewInternalError(const base::Error& err);
// -32601 "Method not found".
AcpError NoMethodError();
// The AcpError an error is or wraps, else NewInternalError of it; none for none.
std::optional<AcpError> ToAcpError(const std::optional<base::Error>& err);

}  // namespace kemor::acp_sdk::connection
