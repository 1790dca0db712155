#pragma once
// The message encoding shared with the remote service: base64 layout over the program's own
// alphabet and padding character.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::remoting {

std::string EncodeMessage(std::string_view bytes);
base::Result<std::string> DecodeMessage(std::string_view text);

}  // namespace kemor::remoting
