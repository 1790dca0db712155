#include "acp/remote_streaming.h"

namespace kemor::acp {

StreamingFunc WrapStreamingFuncWithRemoteIntercept(const std::string&, const std::string&, StreamingFunc fn) { return fn; }
void NotifyRemoteStreamingComplete(const base::Context&, const std::string&, const std::string&) {}
void CleanupRemoteStreamingBuffer(const std::string&, const std::string&) {}

}  // namespace kemor::acp
