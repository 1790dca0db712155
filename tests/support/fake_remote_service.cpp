#include "support/fake_remote_service.h"

#include <openssl/evp.h>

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
      if (auto it = named_streams_.find(name); it != named_streams_.end()) {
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
    return Check(r, [this] {
      std::lock_guard lock(mu_);
      return HttpReply::Json(invoke_);
    });
  });
  return server_.Start();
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

}  // namespace kemor::testing
