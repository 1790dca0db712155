#include "acp-sdk/connection/errors.h"

#include <fmt/format.h>

namespace kemor::acp_sdk::connection {

AcpError NewInvalidParams(std::initializer_list<std::string_view> details) {
  if (details.size() == 0) return AcpError{-32602, "Invalid params", std::nullopt};
  return AcpError{-32602, fmt::format("Invalid params: {}", fmt::join(details, ", ")), std::nullopt};
}

AcpError NewInternalError(const base::Error& err) { return AcpError{-32603, err.String(), std::nullopt}; }

AcpError NoMethodError() { return AcpError{-32601, "Method not found", std::nullopt}; }

std::optional<AcpError> ToAcpError(const std::optional<base::Error>& err) {
  if (!err) return std::nullopt;
  if (const auto* a = err->As<AcpError>()) return *a;
  return NewInternalError(*err);
}

}  // namespace kemor::acp_sdk::connection
