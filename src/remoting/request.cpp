#include "remoting/request.h"

#include <zlib.h>

#include <atomic>
#include <ctime>

#include "base/clock.h"
#include "common/device/device.h"
#include "common/logging/logging.h"
#include "common/remoting/provider/provider.h"
#include "common/util/machine_ip.h"
#include "config/env_config.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "definition/chat_records.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/route.h"
#include "remoting/settings.h"
#include "auth/device_token/device_token.h"
#include "remoting/status_text.h"
#include "util/record_io.h"

namespace kemor::remoting {
namespace lg = common::logging;
namespace {

std::atomic<int> g_vm_type{-1};

bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

bool shouldAddEncodeParam(const std::string& method, const std::string& url) {
  if (config::Remote().MessageEncode != "1") return false;
  if (Contains(url, "/api/v1/service/next_edit_predict") || Contains(url, "/algo/api/v1/organizations")) return false;
  return method == "POST" || (method == "PUT" && Contains(url, "/api/v2/remoteAgent/kemor"));
}

bool ValidUrl(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos || p == 0) return false;
  for (size_t i = 0; i < p; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7f) return false;
  }
  return true;
}

base::Result<std::string> Gzip(std::string_view in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Failf("gzip: init failed");
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return base::Failf("gzip: compression failed");
  out.resize(n);
  return out;
}

std::string HostOf(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos) return "";
  std::string rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

void logRequest(const HttpRequest& req, const std::string& host_override) {
  if (!lg::Default().Enabled(lg::Level::Debug)) return;
  std::string host_part = host_override.empty() ? "" : " [" + host_override + "]";
  std::string proxy_part;
  auto pc = GetClientManager()->proxy_manager()->Config();
  std::string proxy = pc.ProxyMode == "manual" ? pc.HttpProxy : pc.ProxyMode == "system" ? pc.SystemProxy : "";
  if (!proxy.empty()) {
    std::string h = HostOf(proxy);
    size_t p = proxy.find("://");
    std::string rest = p == std::string::npos ? "" : proxy.substr(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    size_t colon = rest.rfind(':');
    std::string port = colon == std::string::npos || (rest.find(']') > colon && rest[0] == '[') ? "" : rest.substr(colon + 1);
    proxy_part = " {" + h + ":" + port + "}";
  }
  lg::Debugf("Request url: {}{}{}, HTTPDNS enabled: {}", req.url, host_part, proxy_part,
             IsHTTPDNSEnabled() && IsDomainHTTPDNSEnabled(HostOf(req.url)));
}

void recordLocalLog(const std::string& path, const RequestBody& body) {
  if (body.empty()) return;
  RequestBody copy = body;
  core::stable::GoSafe(base::Background(), [path, copy] {
    if (config::LocalDataPolicy().GetSignStatus() != "AGREE") return;
    if (!Contains(path, "invoke") && !Contains(path, "sse")) return;
    auto bytes = copy.Serialize();
    if (!bytes) {
      lg::Warnf("encoding error during local record data back-flow,{}", bytes.error().String());
      return;
    }
    lg::Infof("This request is to securely record {} bytes of data", bytes->value_or("").size());
  }, core::stable::SceneBackflow);
}

std::string PathOnly(const std::string& url) {
  size_t p = url.find("://");
  std::string rest = p == std::string::npos ? url : url.substr(p + 3);
  size_t slash = p == std::string::npos ? 0 : rest.find('/');
  if (slash == std::string::npos) return "";
  rest = rest.substr(slash);
  return rest.substr(0, rest.find('?'));
}

}  // namespace

// ---- bodies -----------------------------------------------------------------------------------------

RequestBody RequestBody::Bytes(std::string bytes) {
  RequestBody b;
  b.kind_ = Kind::Bytes;
  b.bytes_ = std::move(bytes);
  return b;
}
RequestBody RequestBody::Json(nlohmann::ordered_json value) {
  RequestBody b;
  b.kind_ = Kind::Json;
  b.json_ = std::make_shared<nlohmann::ordered_json>(std::move(value));
  return b;
}
RequestBody RequestBody::ChatAsk(const definition::RemoteChatAsk& ask) {
  RequestBody b;
  b.kind_ = Kind::ChatAskValue;
  b.ask_ = std::make_shared<definition::RemoteChatAsk>(ask);
  return b;
}
RequestBody RequestBody::ChatAskRef(definition::RemoteChatAsk* ask) {
  if (ask == nullptr) return {};
  RequestBody b;
  b.kind_ = Kind::ChatAskRef;
  b.ask_ref_ = ask;
  return b;
}
definition::RemoteChatAsk* RequestBody::chat_ask() {
  if (kind_ == Kind::ChatAskValue) return ask_.get();
  if (kind_ == Kind::ChatAskRef) return ask_ref_;
  return nullptr;
}
base::Result<std::optional<std::string>> RequestBody::Serialize() const {
  try {
    switch (kind_) {
      case Kind::None: return std::optional<std::string>();
      case Kind::Bytes: return std::optional<std::string>(bytes_);
      case Kind::Json: return std::optional<std::string>(json_->dump());
      case Kind::ChatAskValue: return std::optional<std::string>(nlohmann::ordered_json(*ask_).dump());
      case Kind::ChatAskRef: return std::optional<std::string>(nlohmann::ordered_json(*ask_ref_).dump());
    }
  } catch (const std::exception& e) {
    return base::Failf("{}", e.what());
  }
  return std::optional<std::string>();
}

KEMOR_RECORD_JSON(HttpPayload)

// ---- helpers ----------------------------------------------------------------------------------------

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (c == ' ') return std::string(key);  // not a valid name: left as it is
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string EscapeValue(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(v.size());
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void AddCustomHeader(RequestOptions* opts, const std::string& key, const std::string& value) {
  if (opts == nullptr) return;
  opts->CustomHeaders[CanonicalHeaderKey(key)].push_back(value);
}

std::string HttpDate() {
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(base::Now()));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

base::Result<std::string> BuildAlgoForRequestUrl(const std::string& endpoint, const std::string& url_path) {
  std::string url;
  if (endpoint.rfind(CodeSearchBaseURL, 0) == 0) {
    url = endpoint + url_path;
  } else if ((endpoint.size() >= 5 && endpoint.compare(endpoint.size() - 5, 5, "/algo") == 0) ||
             url_path.rfind("/algo", 0) == 0) {
    url = endpoint + url_path;
  } else {
    url = endpoint + "/algo" + url_path;
  }
  if (!ValidUrl(url)) {
    lg::Error("Failed to parse url: " + url);
    return base::Failf("parse \"{}\": invalid URL", url);
  }
  return url;
}

std::string trimQueryPath(const std::string& url) {
  std::string path = url.substr(0, url.find('?'));
  std::string endpoint = config::Remote().BigModelEndpoint;
  if (!endpoint.empty() && path.rfind(endpoint, 0) == 0) path = path.substr(endpoint.size());
  if (path.rfind("/algo", 0) == 0) path = path.substr(5);
  return path;
}

void addBasicHeaders(HttpRequest& req) {
  auto [token, type] = ::kemor::auth::device_token::fetchToken(true);
  req.SetHeader("Content-Type", "application/json");
  req.SetHeader("Accept", "application/json");
  req.SetHeader("Accept-Encoding", "identity");
  req.SetHeader("Zarn-Version", global::ZarnVersion);
  req.SetHeader("Zarn-ClientIp", common::util::GetMachineIp());
  req.SetHeader("Zarn-MachineId", common::device::GetMachineId().first);
  req.SetHeader("Zarn-MachineToken", token);
  req.SetHeader("Zarn-MachineType", type);
  req.SetHeader("Zarn-MachineOS", "aarch64_darwin");
  req.SetHeader("Zarn-ClientType", std::to_string(global::BuildFormType == "plugin" ? ClientPlugin : ClientIde));
  req.SetHeader("Login-Version", "v2");
  auto r = config::Remote();
  if (!r.BigModelCookie.empty()) req.SetHeader("Cookie", r.BigModelCookie);
  if (!r.BigModelHost.empty()) req.SetHeader("Host", r.BigModelHost);
}

void addBigModelSignatureHeaders(HttpRequest& req) {
  req.SetHeader("Date", HttpDate());
  RemotingSettings s = Settings();
  std::string date = req.Header("Date").value_or("");
  req.SetHeader("Signature", encrypt::Md5Encode({s.AppCode, CurrentAppSalt(), date}));
  req.SetHeader("Appcode", s.AppCode);
}

namespace {
base::Status addBigModelAuthorizationHeaders(HttpRequest& req, const std::string& body_text) {
  auto p = common::remoting::provider::GetAuthProvider();
  if (!p) return base::Failf("auth provider not initialized");
  return p->AuthenticateRequest(req, trimQueryPath(req.url), body_text);
}
}  // namespace

base::Result<HttpRequest> buildRequest(RequestBuilder b) {
  std::string endpoint;
  std::string route = "unknown";
  if (!b.Endpoint.empty()) {
    endpoint = b.Endpoint;
  } else {
    endpoint = config::Remote().BigModelEndpoint;
    if (b.EnableHA) std::tie(endpoint, route) = routeEndpoint(b.URLPath, b.RouteType);
  }
  if (endpoint.empty()) {
    lg::Errorf("[region-ha-route]url path route error: not matched endpoint. path: {}, routeType: {}", b.URLPath,
               b.RouteType);
    return base::Fail(core::errors::AsError(core::errors::PathNoRouteError));
  }
  auto url = BuildAlgoForRequestUrl(endpoint, b.URLPath);
  if (!url) return base::Fail(url.error());
  bool encode = shouldAddEncodeParam(b.Method, *url);
  if (encode) *url += (url->find('?') == std::string::npos ? "?" : "&") + std::string("Encode=") + config::Remote().MessageEncode;

  auto bytes = b.Body.Serialize();
  if (!bytes) {
    lg::Error("Failed to marshal request body: " + bytes.error().String());
    return base::Failf("marshal request failed");
  }
  std::string body = bytes->value_or("");
  if (bytes->has_value() && encode && !Contains(*url, "/algo/api/v1/organizations")) body = EncodeMessage(body);
  const std::string signed_body = body;

  HttpRequest req;
  req.method = b.Method;
  req.url = *url;
  if (b.UseBodyCompress && !body.empty()) {
    auto gz = Gzip(body);
    if (!gz) return base::Fail(gz.error());
    req.body = std::move(*gz);
  } else {
    req.body = std::move(body);
  }
  addBasicHeaders(req);
  if (b.UseBodyCompress && !req.body.empty()) req.SetHeader("Content-Encoding", "gzip");
  for (const auto& [name, values] : b.CustomHeaders) {
    for (const auto& v : values) req.headers.emplace_back(CanonicalHeaderKey(name), v);
  }
  if (b.RequestType == RequestTypeAuth) {
    KEMOR_TRY(addBigModelAuthorizationHeaders(req, signed_body));
  } else if (b.RequestType == RequestTypeSign) {
    addBigModelSignatureHeaders(req);
  } else if (b.RequestType == RequestTypeUpload) {
    if (b.Method != "PUT") return base::Failf("upload request only supports PUT method");
    KEMOR_TRY(addBigModelAuthorizationHeaders(req, std::to_string(req.body.size())));
  }
  std::string host = config::Remote().BigModelHost;
  if (!host.empty()) req.SetHeader("Host", host);
  logRequest(req, host);
  return req;
}

base::Result<HttpRequest> doBuildRequestWithConfig(const std::string& url_path, BigModelSvcRequest& req,
                                                   const agent::ModelConfig* model, const RequestOptions* opts) {
  RequestBuilder b;
  b.Method = "POST";
  b.RequestType = RequestTypeAuth;
  b.EnableHA = true;
  b.URLPath = url_path;
  if (opts != nullptr) {
    if (!opts->RouteType.empty()) b.RouteType = opts->RouteType;
    if (!opts->CustomHeaders.empty()) b.CustomHeaders = opts->CustomHeaders;
    b.UseBodyCompress = opts->UseBodyCompress;
  }
  bool own_model = false;
  if (auto* ask = req.RequestBody.chat_ask(); ask != nullptr && ask->custom_model.has_value()) {
    ask->model_config = agent::ModelConfig{"custom_model", "", "system"};
    own_model = true;
  }
  b.Body = req.RequestBody;
  auto built = buildRequest(std::move(b));
  if (!built) {
    lg::Errorf("Failed to build big model auth request. err: {}", built.error().String());
    return built;
  }
  built->SetHeader("X-Request-ID", req.RequestID);
  if (own_model) {
    built->SetHeader("X-Model-Key", "custom_model");
  } else if (model != nullptr && !model->Key.empty()) {
    built->SetHeader("X-Model-Name", model->Model);
    built->SetHeader("X-Model-Key", model->Key);
    built->SetHeader("X-Model-Source", model->Source);
  }
  return built;
}

base::Result<HttpRequest> BuildBigModelSvcRequestWithConfig(BigModelSvcRequest req, const agent::ModelConfig* model,
                                                            const RequestOptions* opts) {
  std::string path = fmt::format("/api/v2/service/pro/{}/{}?FetchKeys={}", req.Async ? "sse" : "invoke",
                                 EscapeValue(req.ServiceName), EscapeValue(req.FetchKey));
  if (!req.AgentID.empty()) path += "&AgentId=" + EscapeValue(req.AgentID);
  return doBuildRequestWithConfig(path, req, model, opts);
}

base::Result<HttpRequest> BuildKemorFastRequestWithConfig(BigModelSvcRequest req, const agent::ModelConfig* model,
                                                          const RequestOptions* opts) {
  return doBuildRequestWithConfig("/api/v1/service/next_edit_predict", req, model, opts);
}

base::Result<HttpRequest> BuildBigModelAuthRequest(const std::string& method, const std::string& url_path,
                                                   RequestBody body) {
  auto p = common::remoting::provider::GetAuthProvider();
  if (!p) return base::Failf("auth provider not initialized");
  KEMOR_TRY(p->EnsureTokenValid());
  RequestBuilder b;
  b.Method = method;
  b.URLPath = url_path;
  b.Body = body;
  b.RequestType = RequestTypeAuth;
  auto r = buildRequest(std::move(b));
  if (r) recordLocalLog(PathOnly(r->url), body);
  return r;
}

base::Result<HttpRequest> BuildBigModelAuthUploadFileRequest(const std::string& method, const std::string& url_path,
                                                             std::string body) {
  auto p = common::remoting::provider::GetAuthProvider();
  if (!p) return base::Failf("auth provider not initialized");
  KEMOR_TRY(p->EnsureTokenValid());
  RequestBuilder b;
  b.Method = method;
  b.URLPath = url_path;
  b.Body = RequestBody::Bytes(std::move(body));
  b.RequestType = RequestTypeUpload;
  return buildRequest(std::move(b));
}

base::Result<HttpRequest> BuildBigModelSignRequest(const std::string& method, const std::string& url_path,
                                                   RequestBody body) {
  RequestBuilder b;
  b.Method = method;
  b.URLPath = url_path;
  b.Body = body;
  b.RequestType = RequestTypeSign;
  auto r = buildRequest(std::move(b));
  if (r) recordLocalLog(url_path, body);
  return r;
}

base::Status PingBigModelServer() {
  auto req = BuildBigModelSignRequest("GET", "/api/v1/ping");
  if (!req) return base::Fail(req.error());
  auto resp = GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) {
    return base::Failf("ping server failed with code \"{}\"", StatusText(resp->status));
  }
  return base::Ok();
}

base::Result<std::string> GetEndpointEnv(const std::string& endpoint) {
  if (!ValidUrl(endpoint)) return base::Failf("parse \"{}\": invalid URL", endpoint);
  std::string host = HostOf(endpoint);
  if (host.rfind("test-", 0) == 0) return std::string("test");
  if (host.rfind("daily-", 0) == 0) return std::string("daily");
  return std::string("online");
}

void SetVirtualMachineTypeCode(int code) { g_vm_type.store(code); }

std::string GetVirtualMachineMark(const std::string& seed) {
  std::string h = encrypt::XxHashHexString(seed);
  int code = g_vm_type.load();
  if (code < 0) code = 90;
  return h.substr(0, 8) + fmt::format("{:02d}", code % 100) + h.substr(8, 8);
}

}  // namespace kemor::remoting
