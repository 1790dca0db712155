#pragma once
// temporary: replaced by the real package (the protocol agent server). Sessions watched by a remote
// controller; none is watched yet, so the streaming function passes unchanged and the notices do nothing.
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace kemor::acp {

using StreamingFunc = std::function<base::Status(const base::Context&, const std::string&, std::string_view)>;

StreamingFunc WrapStreamingFuncWithRemoteIntercept(const std::string& sessionId, const std::string& requestId,
                                                   StreamingFunc fn);
void NotifyRemoteStreamingComplete(const base::Context& ctx, const std::string& sessionId, const std::string& requestId);
void CleanupRemoteStreamingBuffer(const std::string& sessionId, const std::string& requestId);

}  // namespace kemor::acp
