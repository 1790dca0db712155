#include "support/fake_remote_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace kemor::testing {
namespace {

std::string Md5Hex(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

}  // namespace

FakeRemoteService::FakeRemoteService(Options o) : o_(std::move(o)), server_(TestHttpServer::Options{o_.tls}) {}

bool FakeRemoteService::SignatureValid(const RecordedRequest& r) const {
  if (r.Header("Appcode") != o_.app_code) return false;
  std::string date = r.Header("Date");
  return !date.empty() && r.Header("Signature") == Md5Hex(o_.app_code + "&" + o_.app_salt + "&" + date);
}

HttpReply FakeRemoteService::Check(const RecordedRequest& r, const std::function<HttpReply()>& ok) {
  bool signed_ok = r.HasHeader("Appcode") ? SignatureValid(r) : false;
  bool auth_ok = r.Header("Authorization").rfind("Bearer ", 0) == 0;
  if (!signed_ok && !auth_ok) {
    std::lock_guard lock(mu_);
    ++rejected_;
    return HttpReply::Json({{"code", "401"}, {"message", "signature check failed"}}, 401);
  }
  return ok();
}

base::Status FakeRemoteService::Start() {
  server_.Route("GET", "/algo/api/v1/ping", [this](const RecordedRequest& r) {
    auto answer = [this] {
      std::lock_guard lock(mu_);
      HttpReply rep = HttpReply::Json({{"ok", ping_status_ == 200}}, ping_status_);
      rep.delay = ping_delay_;
      return rep;
    };
    // Latency probes carry no signature; a signed ping must carry a valid one.
    if (!r.HasHeader("Appcode") && !r.HasHeader("Authorization")) return answer();
    return Check(r, answer);
  });
  server_.Route("GET", "/algo/api/v3/service/region/endpoints", [this](const RecordedRequest& r) {
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      if (node_status_ != 200) return HttpReply::Text("unavailable", node_status_);
      return HttpReply::Text(o_.encode(node_lists_.dump()), 200);
    });
  });
  server_.Route("GET", "/algo/api/v3/user/data_region", [this](const RecordedRequest& r) {
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      if (data_status_ != 200) return HttpReply::Text(data_region_.is_string() ? data_region_.get<std::string>() : data_region_.dump(), data_status_);
      return HttpReply::Text(data_region_.is_string() ? data_region_.get<std::string>() : data_region_.dump(), 200, "application/json");
    });
  });
  server_.RoutePrefix("POST", "/algo/api/v2/service/pro/sse/", [this](const RecordedRequest& r) {
    return Check(r, [this, &r] {
      std::lock_guard lock(mu_);
      HttpReply rep;
      std::string name = r.path.substr(r.path.rfind('/') + 1);
      std::string task, session;
      if (!task_streams_.empty() || !session_streams_.empty()) {
        auto body = nlohmann::json::parse(DecodedBody(r), nullptr, false);
        if (body.is_object() && body.contains("task_id") && body["task_id"].is_string()) task = body["task_id"];
        if (body.is_object() && body.contains("session_id") && body["session_id"].is_string()) session = body["session_id"];
      }
      auto bySession = session_streams_.find(session);
      if (auto it = task_streams_.find(task); it != task_streams_.end()) {
        rep.sse = it->second;
      } else if (bySession != session_streams_.end() && !bySession->second.empty()) {
        rep.sse = bySession->second.front();
        bySession->second.pop_front();
      } else if (auto it = named_streams_.find(name); it != named_streams_.end()) {
        rep.sse = it->second;
      } else if (!queued_streams_.empty()) {
        rep.sse = queued_streams_.front();
        queued_streams_.pop_front();
      } else {
        rep.sse = stream_ ? stream_ : std::make_shared<SseScript>();
      }
      return rep;
    });
  });
  server_.RoutePrefix("POST", "/algo/api/v2/service/pro/invoke/", [this](const RecordedRequest& r) {
    return Check(r, [this, &r] {
      std::lock_guard lock(mu_);
      std::string name = r.path.substr(r.path.rfind('/') + 1);
      if (auto it = named_invokes_.find(name); it != named_invokes_.end()) {
        return HttpReply::Json(it->second.first, it->second.second);
      }
      return HttpReply::Json(invoke_);
    });
  });
  StartAccountRoutes();
  return server_.Start();
}

// ---- accounts and login ----------------------------------------------------------------------------

void FakeRemoteService::StartAccountRoutes() {
  server_.Route("POST", "/algo/api/v3/user/status", [this](const RecordedRequest& r) {
    return Check(r, [this, &r] {
      std::string org = PayloadOf(r).value("orgId", "");
      std::lock_guard lock(mu_);
      auto it = user_status_.find(org);
      if (it == user_status_.end()) it = user_status_.find("");
      if (it == user_status_.end()) return HttpReply::Json({{"id", ""}, {"whitelistStatus", ""}});
      return HttpReply::Json(it->second.first, it->second.second);
    });
  });
  server_.Route("POST", "/algo/api/v3/user/grantAuthInfos", [this](const RecordedRequest& r) {
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      return HttpReply::Json(grants_, grants_status_);
    });
  });
  server_.Route("GET", "/algo/api/v1/server/version", [this](const RecordedRequest& r) {
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      return HttpReply::Json(server_version_, server_version_status_);
    });
  });
  for (const char* path : {"/algo/api/v3/user/login", "/algo/api/v3/user/logout"}) {
    server_.Route("POST", path, [this](const RecordedRequest& r) {
      return Check(r, [] { return HttpReply::Json({{"success", true}}); });
    });
  }
  server_.Route("GET", "/algo/api/v3/user/oauth2/deviceToken/poll", [this](const RecordedRequest& r) {
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      if (polls_.empty()) return HttpReply::Json({{"message", "not found"}}, 404);
      const PollAnswer& a = polls_[std::min(poll_next_, polls_.size() - 1)];
      ++poll_next_;
      return HttpReply::Json(a.body, a.status);
    });
  });
  // the device kit's region (unsigned, as the engine's own small client asks it)
  server_.Route("GET", "/algo/api/v2/service/region/endpoints",
                HttpReply::Json({{"inferNodes", nlohmann::json::array({"infer-api1.example.test"})}}));
  server_.Route("GET", "/login", [this](const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto state = r.Query("state");
    auto port = r.Query("port");
    if (!login_user_ || !login_encode_ || !state || !port) return HttpReply::Text("no login user", 400);
    std::string nonce = state->rfind("2-", 0) == 0 ? state->substr(2) : *state;
    const auto& u = *login_user_;
    auto escape = [](const std::string& v) {
      std::string out;
      static const char* hex = "0123456789ABCDEF";
      for (unsigned char c : v) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          out.push_back(static_cast<char>(c));
        } else {
          out += '%';
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      return out;
    };
    std::string auth = login_encode_(u.aid + "\n" + u.uid + "\n" + u.name);
    std::string token = login_encode_(u.token + "\n" + u.refresh_token + "\n" + std::to_string(u.expire_time));
    HttpReply rep;
    rep.status = 302;
    rep.headers.push_back({"Location", "http://127.0.0.1:" + *port + "/auth/callback?state=" + escape(nonce) +
                                           "&auth=" + escape(auth) + "&token=" + escape(token)});
    return rep;
  });
}

void FakeRemoteService::SetUserStatus(const nlohmann::json& answer, int status, const std::string& org_id) {
  std::lock_guard lock(mu_);
  user_status_[org_id] = {answer, status};
}

void FakeRemoteService::SetGrants(const nlohmann::json& answer, int status) {
  std::lock_guard lock(mu_);
  grants_ = answer;
  grants_status_ = status;
}

void FakeRemoteService::SetServerVersion(const nlohmann::json& answer, int status) {
  std::lock_guard lock(mu_);
  server_version_ = answer;
  server_version_status_ = status;
}

void FakeRemoteService::SetDeviceTokenPolls(std::vector<PollAnswer> answers) {
  std::lock_guard lock(mu_);
  polls_ = std::move(answers);
  poll_next_ = 0;
}

void FakeRemoteService::SetLoginPageUser(LoginPageUser user, Codec login_encode) {
  std::lock_guard lock(mu_);
  login_user_ = std::move(user);
  login_encode_ = std::move(login_encode);
}

nlohmann::json FakeRemoteService::PayloadOf(const RecordedRequest& r) const {
  auto outer = nlohmann::json::parse(DecodedBody(r), nullptr, false);
  if (outer.is_discarded() || !outer.is_object()) return nlohmann::json::object();
  auto it = outer.find("payload");
  if (it == outer.end() || !it->is_string()) return outer;
  auto inner = nlohmann::json::parse(it->get<std::string>(), nullptr, false);
  return inner.is_discarded() || !inner.is_object() ? nlohmann::json::object() : inner;
}

void FakeRemoteService::SetPingStatus(int status) {
  std::lock_guard lock(mu_);
  ping_status_ = status;
}
void FakeRemoteService::SetPingDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  ping_delay_ = d;
}
void FakeRemoteService::SetNodeLists(const nlohmann::json& lists) {
  std::lock_guard lock(mu_);
  node_lists_ = lists;
}
void FakeRemoteService::SetNodeListStatus(int status) {
  std::lock_guard lock(mu_);
  node_status_ = status;
}
void FakeRemoteService::SetDataRegion(const nlohmann::json& answer, int status) {
  std::lock_guard lock(mu_);
  data_region_ = answer;
  data_status_ = status;
}
void FakeRemoteService::SetModelStream(SseScript script) {
  std::lock_guard lock(mu_);
  stream_ = std::make_shared<SseScript>(std::move(script));
}
void FakeRemoteService::QueueModelStream(SseScript script) {
  std::lock_guard lock(mu_);
  queued_streams_.push_back(std::make_shared<SseScript>(std::move(script)));
}
void FakeRemoteService::SetModelStreamFor(const std::string& service, SseScript script) {
  std::lock_guard lock(mu_);
  named_streams_[service] = std::make_shared<SseScript>(std::move(script));
}
void FakeRemoteService::SetModelInvokeFor(const std::string& service, const nlohmann::json& answer, int status) {
  std::lock_guard lock(mu_);
  named_invokes_[service] = {answer, status};
}
void FakeRemoteService::SetModelStreamForTask(const std::string& taskId, SseScript script) {
  std::lock_guard lock(mu_);
  task_streams_[taskId] = std::make_shared<SseScript>(std::move(script));
}
void FakeRemoteService::QueueModelStreamForSession(const std::string& sessionId, SseScript script) {
  std::lock_guard lock(mu_);
  session_streams_[sessionId].push_back(std::make_shared<SseScript>(std::move(script)));
}
void FakeRemoteService::SetModelInvoke(const nlohmann::json& answer) {
  std::lock_guard lock(mu_);
  invoke_ = answer;
}

std::string FakeRemoteService::Envelope(const std::string& body, int status) {
  nlohmann::ordered_json j;
  j["headers"] = nlohmann::json::object();
  j["body"] = body;
  j["statusCodeValue"] = status;
  j["statusCode"] = status == 200 ? "OK" : "INTERNAL_SERVER_ERROR";
  return j.dump();
}

std::string FakeRemoteService::ChunkBody(const std::string& content, const nlohmann::json& tool_calls,
                                         const nlohmann::json& usage, const std::string& id) {
  nlohmann::ordered_json delta;
  delta["role"] = "assistant";
  delta["content"] = content;
  if (!tool_calls.is_null()) delta["tool_calls"] = tool_calls;
  nlohmann::ordered_json chunk;
  chunk["id"] = id;
  chunk["created"] = 1700000000;
  chunk["model"] = "fake-model";
  chunk["object"] = "chat.completion.chunk";
  chunk["choices"] = nlohmann::ordered_json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}});
  if (!usage.is_null()) chunk["usage"] = usage;
  return chunk.dump();
}

int FakeRemoteService::RejectedCount() const {
  std::lock_guard lock(mu_);
  return rejected_;
}

std::string FakeRemoteService::DecodedBody(const RecordedRequest& r) const {
  if (r.Query("Encode") && o_.decode) return o_.decode(r.body);
  return r.body;
}

std::string AgentChunk(const nlohmann::json& delta, const nlohmann::json& finish) {
  nlohmann::json c{{"id", "resp_agent"}, {"object", "chat.completion.chunk"},
                   {"choices", nlohmann::json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return FakeRemoteService::Envelope(c.dump());
}

SseScript AgentTurn(const std::vector<std::string>& chunks) {
  SseScript s;
  for (const auto& c : chunks) s.Data(c);
  s.Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  return s;
}

SseScript AgentToolCallTurn(const std::string& id, const std::string& name, const nlohmann::json& args) {
  nlohmann::json call{{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return AgentTurn({AgentChunk({{"role", "assistant"}, {"content", ""}, {"tool_calls", nlohmann::json::array({call})}}),
                    AgentChunk(nlohmann::json::object(), "tool_calls")});
}

SseScript AgentTextTurn(const std::string& text) {
  return AgentTurn({AgentChunk({{"role", "assistant"}, {"content", text}}), AgentChunk(nlohmann::json::object(), "stop")});
}

}  // namespace kemor::testing
