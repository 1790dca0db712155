#include "remoting/sse/stream.h"

#include <curl/curl.h>

#include <cstring>

#include "core/stable/stable.h"

namespace kemor::remoting::sse {
namespace cl = common::remoting::client;

namespace {
constexpr size_t kHighWater = 256 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

struct StreamBody::State {
  std::mutex mu;
  std::condition_variable cv;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headers_done = false;
  std::string buf;
  size_t off = 0;
  bool finished = false;
  std::optional<base::Error> error;
  bool closed = false;
  CURLM* multi = nullptr;  // valid while the transfer runs; guarded by mu
};

namespace {

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamBody::State*>(user);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard lock(s->mu);
  if (line.substr(0, 5) == "HTTP/") {
    s->headers.clear();
    size_t sp = line.find(' ');
    s->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (s->status >= 200) {
      s->headers_done = true;
      s->cv.notify_all();
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    s->headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamBody::State*>(user);
  std::unique_lock lock(s->mu);
  s->headers_done = true;
  s->cv.wait(lock, [&] { return s->closed || s->buf.size() - s->off < kHighWater; });
  if (s->closed) return 0;
  if (s->off > 0 && s->off == s->buf.size()) {
    s->buf.clear();
    s->off = 0;
  }
  s->buf.append(p, size * n);
  s->cv.notify_all();
  return size * n;
}

}  // namespace

StreamBody::~StreamBody() { Close(); }

void StreamBody::Close() {
  std::lock_guard lock(s_->mu);
  s_->closed = true;
  if (s_->multi != nullptr) curl_multi_wakeup(s_->multi);
  s_->cv.notify_all();
}

base::Result<size_t> StreamBody::Read(char* out, size_t n) {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->closed || s_->off < s_->buf.size() || s_->finished; });
  if (s_->off < s_->buf.size()) {
    size_t k = std::min(n, s_->buf.size() - s_->off);
    std::memcpy(out, s_->buf.data() + s_->off, k);
    s_->off += k;
    if (s_->off == s_->buf.size()) {
      s_->buf.clear();
      s_->off = 0;
    }
    s_->cv.notify_all();
    return k;
  }
  if (s_->closed) return size_t{0};
  if (s_->error) return base::Fail(*s_->error);
  return size_t{0};
}

std::string StreamBody::ReadAll() {
  std::string out;
  char tmp[8192];
  while (true) {
    auto r = Read(tmp, sizeof tmp);
    if (!r || *r == 0) return out;
    out.append(tmp, *r);
  }
}

ByteSource StreamBody::Source() {
  return [this](char* buf, size_t n) { return Read(buf, n); };
}

base::Result<StreamResponse> OpenStream(const base::Context& ctx, const cl::Client& via, const cl::Request& req) {
  GlobalInit();
  auto state = std::make_shared<StreamBody::State>();
  cl::TransportSettings settings;
  if (auto* ct = dynamic_cast<cl::CurlTransport*>(via.Transport().get())) settings = ct->settings();
  else settings.env_proxy = true;
  const base::Duration timeout = via.Timeout();
  auto request = std::make_shared<cl::Request>(req);

  core::stable::GoSafe(ctx, [state, settings, timeout, request] {
    CURL* h = curl_easy_init();
    CURLM* m = curl_multi_init();
    curl_slist* hdrs = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings.config.InsecureSkipVerify ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings.config.InsecureSkipVerify ? 0L : 2L);
    if (!settings.env_proxy) curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy_url.c_str());
    if (timeout > base::Duration::zero()) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
    }
    if (request->method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (request->method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request->method.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request->body.data());
    }
    for (const auto& [k, v] : request->headers) hdrs = curl_slist_append(hdrs, (v.empty() ? k + ";" : k + ": " + v).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_multi_add_handle(m, h);
    {
      std::lock_guard lock(state->mu);
      state->multi = m;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      {
        std::lock_guard lock(state->mu);
        if (state->closed) break;
      }
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (!done) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    {
      std::lock_guard lock(state->mu);
      state->multi = nullptr;
      state->finished = true;
      state->headers_done = true;
      if (done && result != CURLE_OK && !state->closed) {
        std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(result);
        state->error = base::Errorf("{} \"{}\": {}", request->method, request->url, detail);
      }
      state->cv.notify_all();
    }
    curl_multi_remove_handle(m, h);
    curl_easy_cleanup(h);
    curl_multi_cleanup(m);
    curl_slist_free_all(hdrs);
  }, core::stable::SceneSystem);

  std::unique_lock lock(state->mu);
  while (!state->headers_done) {
    if (ctx.Done()) {
      lock.unlock();
      StreamBody(state).Close();
      return base::Fail(ctx.Err()->Wrap(fmt::format("{} \"{}\"", req.method, req.url)));
    }
    state->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (state->status == 0 && state->error) {
    auto err = *state->error;
    return base::Fail(err);
  }
  StreamResponse resp;
  resp.status = state->status;
  resp.headers = state->headers;
  lock.unlock();
  resp.body = std::make_shared<StreamBody>(state);
  return resp;
}

}  // namespace kemor::remoting::sse
