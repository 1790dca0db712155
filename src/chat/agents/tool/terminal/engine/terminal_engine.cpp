#include "chat/agents/tool/terminal/engine/terminal_engine.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "common/remoting/client/http.h"
#include "util/json_lenient.h"
#include "util/record.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::terminal::engine {

namespace {

namespace log = ::kemor::common::logging;
namespace http = ::kemor::common::remoting::client;
using OJson = nlohmann::ordered_json;

struct runInTerminalRequest {
  std::string Command;
  std::string WorkDir;
  std::string SessionId;
  int64_t WaitForOutputSeconds = 0;
  KEMOR_FIELDS(io("command", s.Command); io("work_dir", s.WorkDir); io.opt("session_id", s.SessionId);
               io.opt("wait_for_output_seconds", s.WaitForOutputSeconds);)
};
KEMOR_RECORD(runInTerminalRequest);
KEMOR_RECORD_JSON(runInTerminalRequest)

struct getTerminalOutputRequest {
  std::string SessionId;
  KEMOR_FIELDS(io("session_id", s.SessionId);)
};
KEMOR_RECORD(getTerminalOutputRequest);
KEMOR_RECORD_JSON(getTerminalOutputRequest)

struct terminalOutputResponse {
  std::string SessionId;
  std::string Type;
  std::string Text;
  int64_t ExitCode = 0;
  KEMOR_FIELDS(io("session_id", s.SessionId); io("type", s.Type); io("text", s.Text); io("exit_code", s.ExitCode);)
};
KEMOR_RECORD(terminalOutputResponse);
KEMOR_RECORD_JSON(terminalOutputResponse)

inline constexpr const char* kToolCallPath = "/api/v1/tools/call";
inline constexpr int64_t kOutputWaitSeconds = 15;

// The loopback service is reached directly, never through a proxy of the environment.
std::shared_ptr<http::RoundTripper> SandboxTransport() {
  static const auto t = std::make_shared<http::CurlTransport>(http::TransportSettings{});
  return t;
}

// Splits "host:port", "[v6]:port" or "http://host:port[/path]" into host and base URL.
base::Result<std::pair<std::string, std::string>> ParseEndpoint(const std::string& endpoint) {
  std::string rest = endpoint;
  if (rest.rfind("http://", 0) == 0) {
    rest = rest.substr(7);
  } else if (rest.find("://") != std::string::npos) {
    return base::Failf("sandbox endpoint must be plain http: {}", endpoint);
  }
  const std::string authority = rest.substr(0, rest.find('/'));
  std::string base = "http://" + rest;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return base::Failf("invalid sandbox endpoint: {}", endpoint);
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return base::Failf("invalid sandbox endpoint: {}", endpoint);
  return std::make_pair(host, base);
}

class SandboxTerminalEngine final : public TerminalEngine {
 public:
  explicit SandboxTerminalEngine(std::string endpoint) : endpoint_(std::move(endpoint)) {}

  base::Result<TerminalOutput> GetLastCommandOutput(const base::Context& ctx, const std::string& sessionId) override {
    OJson args;
    to_json(args, getTerminalOutputRequest{sessionId});
    return call(ctx, "get_terminal_output", std::move(args), kOutputWaitSeconds);
  }

  base::Result<TerminalOutput> RunCommandInSession(const base::Context& ctx, const std::string& sessionId,
                                                   const std::string& workDir, const std::string& command,
                                                   int64_t waitSeconds) override {
    OJson args;
    to_json(args, runInTerminalRequest{command, workDir, sessionId, waitSeconds});
    return call(ctx, "run_in_terminal", std::move(args), waitSeconds + 5);
  }

 private:
  base::Result<TerminalOutput> call(const base::Context& ctx, const char* name, OJson args, int64_t timeoutSeconds) {
    auto r = invoke(ctx, name, std::move(args), timeoutSeconds);
    if (!r) log::FromContext(ctx).Errorf("RunCommand err:{}", r.error());
    return r;
  }

  base::Result<TerminalOutput> invoke(const base::Context& ctx, const char* name, OJson args, int64_t timeoutSeconds) {
    auto ep = ParseEndpoint(endpoint_);
    if (!ep) return base::Fail(ep.error());
    if (!IsLoopbackHost(ep->first)) return base::Failf("sandbox endpoint is not a loopback host: {}", ep->first);
    OJson body = OJson::object();
    body["arguments"] = std::move(args);
    body["name"] = name;
    auto encoded = ::kemor::util::lenient::Encode(body);
    if (!encoded) return base::Fail(encoded.error());
    http::Request req;
    req.method = "POST";
    req.url = ep->second + kToolCallPath;
    req.body = std::move(*encoded);
    req.SetHeader("Content-Type", "application/json");
    auto lg = log::FromContext(ctx);
    lg.Infof("request method: {}, url:{}", req.method, req.url);
    http::Client client(std::chrono::seconds(timeoutSeconds), SandboxTransport());
    auto resp = client.Do(ctx, req);
    if (!resp) {
      lg.Errorf("do request err: {}", resp.error());
      return base::Fail(resp.error());
    }
    if (resp->status != 200 && resp->status != 201) {
      lg.Warnf("invoke http failed, statusCode={}, fullUrl={}, method={}, respBody={}", resp->status, req.url, req.method,
               resp->body.substr(0, 4096));
      return base::Fail(resp->status == 404 ? "http response 404" : "http response not 200");
    }
    terminalOutputResponse out;
    try {
      from_json(OJson::parse(resp->body), out);
    } catch (const std::exception& e) {
      return base::Failf("decode sandbox reply: {}", e.what());
    }
    return TerminalOutput{out.ExitCode, out.SessionId, out.Text};
  }

  std::string endpoint_;
};

}  // namespace

bool IsLoopbackHost(const std::string& hostIn) {
  std::string host = hostIn;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::shared_ptr<TerminalEngine> NewSandboxTerminalEngine(std::string endpoint) {
  return std::make_shared<SandboxTerminalEngine>(std::move(endpoint));
}

}  // namespace kemor::chat::agents::tool::terminal::engine
