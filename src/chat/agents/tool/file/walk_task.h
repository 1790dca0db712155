#pragma once
// A walk run in a task of its own under a time limit, as the file tools run theirs.

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::file {

// Runs walk(derived context) in a task and waits for its end or the end of the derived context, which ends
// timeoutSeconds after the call or with parent. The walk's error is returned; when the derived context has
// ended first (or the walk stopped because of it): 40504 "operation timed out after <limit>: <reason>" for
// the deadline, 40441 "user cancelled" otherwise. A crash of the walk becomes "<crashPrefix> panic: <what>".
// The walk must keep what it collects in state it shares with the caller: it may outlive the call.
base::Status RunWalkWithTimeout(const base::Context& parent, int64_t timeoutSeconds,
                                std::function<base::Status(const base::Context&)> walk, const std::string& crashPrefix);

}  // namespace kemor::chat::agents::tool::file
