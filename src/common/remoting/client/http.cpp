#include "common/remoting/client/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <condition_variable>

namespace kemor::common::remoting::client {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> FindHeader(const std::vector<std::pair<std::string, std::string>>& hs, std::string_view name) {
  for (const auto& [k, v] : hs) {
    if (SameName(k, name)) return v;
  }
  return std::nullopt;
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> ParseUrl(const std::string& url) {
  CURLU* u = curl_url();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p;
  char* s = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) {
    p.scheme = s;
    curl_free(s);
  }
  if (curl_url_get(u, CURLUPART_HOST, &s, 0) == CURLUE_OK) {
    p.host = s;
    curl_free(s);
  }
  if (curl_url_get(u, CURLUPART_PORT, &s, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    p.port = s;
    curl_free(s);
  }
  if (!p.host.empty() && p.host.front() == '[') p.host = p.host.substr(1, p.host.size() - 2);
  return p;
}

std::string MethodTitle(const std::string& m) {
  std::string out = m;
  for (size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// One request in flight: what the curl callbacks need.
struct Exchange {
  const base::Context* ctx;
  const Request* req;
  const TransportSettings* settings;
  std::string dial_address;
  std::optional<base::Error> dial_error;
  Response resp;
  CURL* handle = nullptr;
  bool head_sent = false;
};

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (ex->req->on_head && !ex->head_sent) {
    ex->head_sent = true;
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!ex->req->on_head(static_cast<int>(status), ex->resp.headers)) return 0;
  }
  if (ex->req->on_body) return ex->req->on_body(std::string_view(p, len)) ? len : 0;
  ex->resp.body.append(p, len);
  return len;
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    ex->resp.headers.clear();  // a new answer (after 100-continue or a proxy's CONNECT answer)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    ex->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr*) {
  auto* ex = static_cast<Exchange*>(user);
  auto fd = ex->settings->dial(*ex->ctx, "tcp", ex->dial_address);
  if (!fd) {
    ex->dial_error = fd.error();
    return CURL_SOCKET_BAD;
  }
  return *fd;
}

int OnSockOpt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void Request::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}
std::optional<std::string> Request::Header(std::string_view name) const { return FindHeader(headers, name); }
std::optional<std::string> Response::Header(std::string_view name) const { return FindHeader(headers, name); }

TransportConfig DefaultTransportConfig() { return TransportConfig{}; }

struct CurlTransport::Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> active;
  std::map<std::string, std::vector<CURL*>> idle;
  size_t idle_total = 0;
};

CurlTransport::CurlTransport(TransportSettings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {
  GlobalInit();
}

CurlTransport::~CurlTransport() {
  for (auto& [_, hs] : pool_->idle) {
    for (CURL* h : hs) curl_easy_cleanup(h);
  }
}

size_t CurlTransport::IdleCount() {
  std::lock_guard lock(pool_->mu);
  return pool_->idle_total;
}

base::Result<Response> CurlTransport::RoundTrip(const base::Context& ctx, const Request& req, base::Duration timeout) {
  const std::string what = fmt::format("{} \"{}\"", MethodTitle(req.method), req.url);
  if (ctx.Done()) return base::Fail(ctx.Err()->Wrap(what));
  auto url = ParseUrl(req.url);
  if (!url || url->host.empty()) return base::Failf("{}: invalid URL", what);
  const std::string key = url->scheme + "://" + url->host + ":" + url->port;
  const int limit = settings_.max_conns_per_host > 0 ? settings_.max_conns_per_host : settings_.config.MaxConnsPerHost;

  // Take a connection slot for the host, and a pooled handle when one is idle.
  CURL* h = nullptr;
  {
    std::unique_lock lock(pool_->mu);
    while (limit > 0 && pool_->active[key] >= limit) {
      if (ctx.Done()) return base::Fail(ctx.Err()->Wrap(what));
      pool_->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    ++pool_->active[key];
    auto& idle = pool_->idle[key];
    if (!idle.empty()) {
      h = idle.back();
      idle.pop_back();
      --pool_->idle_total;
    }
  }
  auto release = [&](CURL* handle, bool keep) {
    std::lock_guard lock(pool_->mu);
    --pool_->active[key];
    auto& idle = pool_->idle[key];
    if (keep && pool_->idle_total < static_cast<size_t>(settings_.config.MaxIdleConns) &&
        idle.size() < static_cast<size_t>(settings_.config.MaxIdleConnsPerHost)) {
      idle.push_back(handle);
      ++pool_->idle_total;
    } else if (handle != nullptr) {
      curl_easy_cleanup(handle);
    }
    pool_->cv.notify_all();
  };
  if (h == nullptr) {
    h = curl_easy_init();
    if (h == nullptr) {
      release(nullptr, false);
      return base::Failf("{}: cannot create a connection handle", what);
    }
  } else {
    curl_easy_reset(h);  // keeps the live connection
  }

  const std::string& dial_host = req.connect_ip.empty() ? url->host : req.connect_ip;
  Exchange ex{&ctx, &req, &settings_, dial_host.find(':') != std::string::npos ? "[" + dial_host + "]:" + url->port : dial_host + ":" + url->port, std::nullopt, {}, h};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const TransportConfig& tc = settings_.config;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(tc.IdleConnTimeout).count()));
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(tc.ExpectContinueTimeout).count()));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, tc.ForceAttemptHTTP2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, tc.InsecureSkipVerify ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, tc.InsecureSkipVerify ? 0L : 2L);
  if (!tc.DisableCompression) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!tc.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, tc.CAFile.c_str());
  std::unique_ptr<curl_slist, SlistFree> connect_to;
  if (!req.connect_ip.empty()) {
    const std::string ip = req.connect_ip.find(':') != std::string::npos ? "[" + req.connect_ip + "]" : req.connect_ip;
    const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    connect_to.reset(curl_slist_append(nullptr, fmt::format("{}:{}:{}:{}", host, url->port, ip, url->port).c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  }
  if (timeout > base::Duration::zero()) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())));
  }
  if (!settings_.env_proxy) curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy_url.c_str());

  std::unique_ptr<curl_slist, SlistFree> resolve;
  if (settings_.dial) {
    // Our dialer connects; curl is told any address so that it skips its own name lookup.
    resolve.reset(curl_slist_append(nullptr, fmt::format("{}:{}:127.0.0.1", url->host, url->port).c_str()));
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &OnSockOpt);
  }

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [k, v] : req.headers) {
    headers.reset(curl_slist_append(headers.release(), (v.empty() ? k + ";" : k + ": " + v).c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
    release(h, false);
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return base::Fail(ctx.Err()->Wrap(what));
    if (ex.dial_error) return base::Fail(ex.dial_error->Wrap(what));
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail(base::ErrTimeout.Wrap(fmt::format("{}: {}", what, detail)));
    return base::Failf("{}: {}", what, detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.resp.status = static_cast<int>(status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  release(h, true);
  return std::move(ex.resp);
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  static std::shared_ptr<RoundTripper> t = [] {
    TransportSettings s;
    s.env_proxy = true;
    s.max_conns_per_host = 0;
    s.config.MaxConnsPerHost = 0;  // no per-host limit, as the HTTP layer's default
    s.config.MaxIdleConns = 100;
    s.config.MaxIdleConnsPerHost = 2;
    s.config.IdleConnTimeout = std::chrono::seconds(90);
    return std::make_shared<CurlTransport>(s);
  }();
  return t;
}

std::shared_ptr<RoundTripper> Client::Transport() const {
  std::lock_guard lock(mu_);
  return transport_ ? transport_ : DefaultTransport();
}

std::shared_ptr<RoundTripper> Client::OwnTransport() const {
  std::lock_guard lock(mu_);
  return transport_;
}

void Client::SetTransport(std::shared_ptr<RoundTripper> t) {
  std::lock_guard lock(mu_);
  transport_ = std::move(t);
}

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) const {
  return Transport()->RoundTrip(ctx, req, timeout_);
}

}  // namespace kemor::common::remoting::client
