#pragma once
// HTTP status texts as the remote calls report them.

#include <string>

namespace kemor::remoting {

// The standard reason phrase ("Not Found"); empty for an unknown code.
std::string ReasonPhrase(int code);
// Code and phrase ("503 Service Unavailable").
std::string StatusText(int code);

}  // namespace kemor::remoting
