#pragma once
// The terminal engine of remote-agent mode: terminal commands run in the sandbox's tool service, an HTTP
// service on the local machine ("/api/v1/tools/call"). Calls end with the caller's context.
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::terminal::engine {

struct TerminalOutput {
  int64_t ExitCode = 0;   // negative while the command still runs
  std::string SessionId;  // the sandbox's terminal id
  std::string Content;
};

class TerminalEngine {
 public:
  virtual ~TerminalEngine() = default;
  virtual base::Result<TerminalOutput> GetLastCommandOutput(const base::Context& ctx, const std::string& sessionId) = 0;
  virtual base::Result<TerminalOutput> RunCommandInSession(const base::Context& ctx, const std::string& sessionId,
                                                           const std::string& workDir, const std::string& command,
                                                           int64_t waitSeconds) = 0;
};

// An engine over the sandbox at `endpoint` ("host:port", or a URL with scheme http). Every call fails
// when the host is not a loopback address ("localhost", 127.0.0.0/8, ::1).
std::shared_ptr<TerminalEngine> NewSandboxTerminalEngine(std::string endpoint);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and "::1" (bracketed or not).
bool IsLoopbackHost(const std::string& host);

}  // namespace kemor::chat::agents::tool::terminal::engine
