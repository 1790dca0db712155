#pragma once
// A loopback stand-in for the remote service, on TestHttpServer: it checks the "sign" signature and
// the presence of the "auth" authorisation (unsigned pings pass, as latency probes send them), decodes encoded and gzipped bodies, serves ping, node
// lists and the data region, and streams model answers in the service's event envelopes.

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace kemor::testing {

class FakeRemoteService {
 public:
  // The message encoding shared with the engine (supplied by the test).
  using Codec = std::function<std::string(std::string_view)>;
  struct Options {
    std::string app_code = "test";
    std::string app_salt = "0123456789abcdef0123456789abcdef";
    Codec encode;  // bytes -> encoded text
    Codec decode;  // encoded text -> bytes ("" when it does not decode)
    bool tls = false;
  };

  explicit FakeRemoteService(Options o);
  base::Status Start();
  void Stop() { server_.Stop(); }
  TestHttpServer& server() { return server_; }
  // Base URL of the service root ("http://127.0.0.1:<port>/algo").
  std::string Endpoint() const { return server_.BaseUrl() + "/algo"; }

  // Ping answers (default 200) and an optional delay.
  void SetPingStatus(int status);
  void SetPingDelay(std::chrono::milliseconds d);
  // The node lists, sent encoded.
  void SetNodeLists(const nlohmann::json& lists);
  void SetNodeListStatus(int status);
  // The data-region answer (plain JSON) and status.
  void SetDataRegion(const nlohmann::json& answer, int status = 200);
  // The model stream answered to POST .../service/pro/sse/<name>.
  void SetModelStream(SseScript script);
  // A stream answered once, before the SetModelStream one; queued streams are answered in order.
  void QueueModelStream(SseScript script);
  // The stream of one model service (the last path segment, such as "agent_chat_ask"); the others keep
  // the stream of SetModelStream.
  void SetModelStreamFor(const std::string& service, SseScript script);
  // The stream answered to model requests whose body names this "task_id" (such as "agent_summary"),
  // ahead of every other stream.
  void SetModelStreamForTask(const std::string& taskId, SseScript script);
  // Streams answered in order to model requests whose body names this "session_id", ahead of the
  // queued streams (a leader's turns beside the members it starts).
  void QueueModelStreamForSession(const std::string& sessionId, SseScript script);
  // One-shot answer of POST .../service/pro/invoke/<name>.
  void SetModelInvoke(const nlohmann::json& answer);
  // The answer and status of POST .../service/pro/invoke/<service> (such as "chat_like"); the others keep
  // the SetModelInvoke answer.
  void SetModelInvokeFor(const std::string& service, const nlohmann::json& answer, int status = 200);

  // Event envelopes of the model stream.
  static std::string Envelope(const std::string& body, int status = 200);
  static std::string ChunkBody(const std::string& content, const nlohmann::json& tool_calls = nullptr,
                               const nlohmann::json& usage = nullptr, const std::string& id = "chunk-1");

  // ---- accounts and login ----
  // The user-status answer of POST .../api/v3/user/status for a queried organisation id ("" = the
  // personal identity, and the answer for any organisation without its own).
  void SetUserStatus(const nlohmann::json& answer, int status = 200, const std::string& org_id = "");
  // The answer of POST .../api/v3/user/grantAuthInfos (a JSON array when it succeeds).
  void SetGrants(const nlohmann::json& answer, int status = 200);
  // The answer of GET .../api/v1/server/version.
  void SetServerVersion(const nlohmann::json& answer, int status = 200);
  // Answers of GET .../api/v3/user/oauth2/deviceToken/poll, in order; the last one repeats. Empty: 404.
  struct PollAnswer {
    int status = 404;
    nlohmann::json body = nlohmann::json::object();
  };
  void SetDeviceTokenPolls(std::vector<PollAnswer> answers);
  // The user the login page signs in: it redirects to the engine's /auth/callback with the nonce as
  // `state` (the "2-" dropped) and the user and tokens encoded by `login_encode` (three lines each).
  struct LoginPageUser {
    std::string aid, uid, name, token, refresh_token;
    int64_t expire_time = 0;
  };
  void SetLoginPageUser(LoginPageUser user, Codec login_encode);
  // The login page's address (GET).
  std::string LoginUrl() const { return server_.BaseUrl() + "/login"; }
  // The decoded query record (the payload) of a login or status request.
  nlohmann::json PayloadOf(const RecordedRequest& r) const;

  // Requests whose signature or authorisation failed.
  int RejectedCount() const;
  // The decoded body of a recorded request (encoded bodies decoded, gzip already undone).
  std::string DecodedBody(const RecordedRequest& r) const;

 private:
  HttpReply Check(const RecordedRequest& r, const std::function<HttpReply()>& ok);
  bool SignatureValid(const RecordedRequest& r) const;

  Options o_;
  TestHttpServer server_;
  mutable std::mutex mu_;
  int ping_status_ = 200;
  std::chrono::milliseconds ping_delay_{0};
  nlohmann::json node_lists_ = nlohmann::json::object();
  int node_status_ = 200;
  nlohmann::json data_region_ = nlohmann::json::object();
  int data_status_ = 200;
  std::shared_ptr<const SseScript> stream_;
  std::map<std::string, std::shared_ptr<const SseScript>> named_streams_;
  std::map<std::string, std::shared_ptr<const SseScript>> task_streams_;
  std::map<std::string, std::deque<std::shared_ptr<const SseScript>>> session_streams_;
  std::deque<std::shared_ptr<const SseScript>> queued_streams_;
  nlohmann::json invoke_ = nlohmann::json::object();
  std::map<std::string, std::pair<nlohmann::json, int>> named_invokes_;
  int rejected_ = 0;
  // accounts and login
  std::map<std::string, std::pair<nlohmann::json, int>> user_status_;
  nlohmann::json grants_ = nlohmann::json::array();
  int grants_status_ = 200;
  nlohmann::json server_version_ = {{"cloudType", "cloud"}};
  int server_version_status_ = 200;
  std::vector<PollAnswer> polls_;
  size_t poll_next_ = 0;
  std::optional<LoginPageUser> login_user_;
  Codec login_encode_;
  void StartAccountRoutes();
};

// Agent model turns in the service's envelopes, for QueueModelStream and its kin.
// One chunk: a delta and a finish reason (null while the turn goes on).
std::string AgentChunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr);
// The chunks, then "[DONE]" and the finish event.
SseScript AgentTurn(const std::vector<std::string>& chunks);
// A turn that calls one tool with these arguments.
SseScript AgentToolCallTurn(const std::string& id, const std::string& name, const nlohmann::json& args);
// A turn that answers with text.
SseScript AgentTextTurn(const std::string& text);

}  // namespace kemor::testing
