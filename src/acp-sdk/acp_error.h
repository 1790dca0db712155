#pragma once
// The JSON-RPC error object of the agent protocol link, carried as the payload of an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace kemor::acp_sdk {

struct AcpError {
  int64_t Code = 0;
  std::string Message;
  std::optional<std::string> Data;  // raw JSON when present
};

// An error value whose payload is the object; its text is the object's message.
inline base::Error ToError(AcpError e) {
  std::string msg = e.Message;
  return base::Error::WithPayload(std::move(e), std::move(msg));
}

}  // namespace kemor::acp_sdk
