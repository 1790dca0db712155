#include "httpdns/http_client.h"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <vector>

namespace kemor::httpdns {
namespace {

void CurlInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct KitUrl {
  std::string scheme;    // "http" / "https"
  std::string hostport;  // as written in the URL
  std::string host;      // without brackets and port
  std::string port;      // empty when none
  std::string rest;      // path and query
};

base::Result<KitUrl> SplitKitUrl(const std::string& url) {
  KitUrl u;
  size_t p = url.find("://");
  if (p == std::string::npos) return base::Failf("parse \"{}\": missing protocol scheme", url);
  u.scheme = url.substr(0, p);
  if (u.scheme != "http" && u.scheme != "https") return base::Failf("unsupported protocol scheme \"{}\"", u.scheme);
  std::string after = url.substr(p + 3);
  size_t slash = after.find_first_of("/?");
  u.hostport = after.substr(0, slash);
  u.rest = slash == std::string::npos ? "/" : after.substr(slash);
  if (u.rest.front() == '?') u.rest = "/" + u.rest;
  if (u.hostport.empty()) return base::Failf("parse \"{}\": no host in request URL", url);
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return base::Failf("parse \"{}\": invalid character in URL", url);
  }
  if (u.hostport.front() == '[') {
    size_t close = u.hostport.find(']');
    if (close == std::string::npos) return base::Failf("parse \"{}\": missing ']' in host", url);
    u.host = u.hostport.substr(1, close - 1);
    if (close + 1 < u.hostport.size() && u.hostport[close + 1] == ':') u.port = u.hostport.substr(close + 2);
  } else if (size_t c = u.hostport.rfind(':'); c != std::string::npos) {
    u.host = u.hostport.substr(0, c);
    u.port = u.hostport.substr(c + 1);
  } else {
    u.host = u.hostport;
  }
  return u;
}

std::string Bracket(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

struct Transfer {
  const base::Context* ctx;
  HttpAnswer answer;
};

size_t OnKitBody(char* p, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->answer.body.append(p, size * n);
  return size * n;
}

size_t OnKitHeader(char* p, size_t size, size_t n, void* user) {
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 503 Service Unavailable"
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    static_cast<Transfer*>(user)->answer.status_text = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
  }
  return size * n;
}

int OnKitProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct HttpClient::Pool {
  std::mutex mu;
  std::map<std::string, std::vector<CURL*>> idle;
  size_t total = 0;
};

HttpClient::HttpClient(Options options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) { CurlInitOnce(); }

HttpClient::~HttpClient() {
  for (auto& [_, hs] : pool_->idle) {
    for (CURL* h : hs) curl_easy_cleanup(h);
  }
}

base::Status HttpClient::CheckURL(const std::string& url) {
  auto u = SplitKitUrl(url);
  if (!u) return base::Fail(u.error());
  return base::Ok();
}

base::Result<HttpAnswer> HttpClient::Get(const base::Context& ctx, const std::string& url) {
  auto parts = SplitKitUrl(url);
  if (!parts) return base::Fail(parts.error());
  const std::string what = fmt::format("Get \"{}\"", url);
  if (ctx.Done()) return base::Fail(ctx.Err()->Wrap(what));

  const std::string key = parts->scheme + "://" + parts->hostport;
  CURL* h = nullptr;
  {
    std::lock_guard lock(pool_->mu);
    auto& idle = pool_->idle[key];
    if (!idle.empty()) {
      h = idle.back();
      idle.pop_back();
      --pool_->total;
    }
  }
  if (h == nullptr) {
    h = curl_easy_init();
    if (h == nullptr) return base::Failf("{}: cannot create a connection handle", what);
  } else {
    curl_easy_reset(h);
  }

  // Over HTTPS with a fixed server name the URL names that server and the connection goes to the
  // address; the Host header keeps the address as the URL wrote it.
  std::string target = url;
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (parts->scheme == "https" && !options_.tls_server_name.empty() && options_.tls_server_name != parts->host) {
    const std::string port = parts->port.empty() ? "443" : parts->port;
    target = "https://" + Bracket(options_.tls_server_name) + ":" + port + parts->rest;
    connect_to.reset(curl_slist_append(nullptr, fmt::format("{}:{}:{}:{}", options_.tls_server_name, port, parts->host, port).c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    headers.reset(curl_slist_append(nullptr, ("Host: " + parts->hostport).c_str()));
  }
  Transfer tr{&ctx, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnKitBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &tr);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnKitHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &tr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnKitProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &tr);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.tls_handshake_timeout).count()));
  if (options_.timeout > base::Duration::zero()) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count())));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  auto keep = [&](bool reuse) {
    std::lock_guard lock(pool_->mu);
    auto& idle = pool_->idle[key];
    if (reuse && pool_->total < options_.max_idle && idle.size() < options_.max_idle_per_host) {
      idle.push_back(h);
      ++pool_->total;
    } else {
      curl_easy_cleanup(h);
    }
  };
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
    keep(false);
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return base::Fail(ctx.Err()->Wrap(what));
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail(base::ErrTimeout.Wrap(fmt::format("{}: {}", what, detail)));
    return base::Failf("{}: {}", what, detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  tr.answer.status = static_cast<int>(status);
  keep(true);
  return std::move(tr.answer);
}

}  // namespace kemor::httpdns
