#include "support/test_http_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <thread>

#include "support/test_tls.h"
#include "support/test_util.h"

namespace kemor::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(PercentDecode(part), "");
    } else {
      out.emplace_back(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
    }
  }
  return out;
}

bool HasHeaderNamed(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return HeaderNameEquals(h.first, name); });
}

struct RouteEntry {
  std::string method;
  std::string path;
  bool prefix = false;
  Handler handler;
};

HttpReply DefaultNotFound(const RecordedRequest& req) {
  HttpReply r = HttpReply::NotFound();
  r.body = nlohmann::json{{"error", "not found"}, {"method", req.method}, {"path", req.path}}.dump();
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// RecordedRequest

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (HeaderNameEquals(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const { return HasHeaderNamed(headers, name); }

std::optional<std::string> RecordedRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::Json() const { return nlohmann::json::parse(body, nullptr, false); }

// ---------------------------------------------------------------------------------------------------
// Gate

void Gate::Open() {
  {
    std::lock_guard lk(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard lk(mu_);
  return open_;
}

bool Gate::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return open_; });
}

// ---------------------------------------------------------------------------------------------------
// SseScript

const char* SseScript::Eol() const {
  switch (line_end_) {
    case LineEnd::kCrLf:
      return "\r\n";
    case LineEnd::kCr:
      return "\r";
    case LineEnd::kLf:
      break;
  }
  return "\n";
}

SseScript& SseScript::Lines(LineEnd end) {
  line_end_ = end;
  return *this;
}

SseScript& SseScript::Event(const SseEvent& ev) {
  const char* eol = Eol();
  std::string out;
  if (ev.id) out += "id: " + *ev.id + eol;
  if (ev.event) out += "event: " + *ev.event + eol;
  if (ev.retry) out += "retry: " + std::to_string(*ev.retry) + eol;
  if (ev.data) {
    std::string_view d = *ev.data;
    for (;;) {
      size_t nl = d.find('\n');
      out += "data: ";
      out.append(d.substr(0, nl));
      out += eol;
      if (nl == std::string_view::npos) break;
      d.remove_prefix(nl + 1);
    }
  }
  out += eol;
  return Raw(std::move(out));
}

SseScript& SseScript::Data(std::string_view data, std::optional<std::string> event) {
  return Event(SseEvent{.id = std::nullopt, .event = std::move(event), .data = std::string(data), .retry = std::nullopt});
}

SseScript& SseScript::Comment(std::string_view text) { return Raw(": " + std::string(text) + Eol()); }

SseScript& SseScript::Raw(std::string bytes) {
  Step s;
  s.kind = Step::Kind::kBytes;
  s.bytes = std::move(bytes);
  steps_.push_back(std::move(s));
  return *this;
}

SseScript& SseScript::Pause(std::chrono::milliseconds d) {
  Step s;
  s.kind = Step::Kind::kPause;
  s.duration = d;
  steps_.push_back(std::move(s));
  return *this;
}

SseScript& SseScript::Silence(std::chrono::milliseconds d) {
  Step s;
  s.kind = Step::Kind::kSilence;
  s.duration = d;
  steps_.push_back(std::move(s));
  return *this;
}

SseScript& SseScript::WaitGate(std::shared_ptr<Gate> gate) {
  Step s;
  s.kind = Step::Kind::kGate;
  s.gate = std::move(gate);
  steps_.push_back(std::move(s));
  return *this;
}

SseScript& SseScript::Close() {
  Step s;
  s.kind = Step::Kind::kClose;
  steps_.push_back(std::move(s));
  return *this;
}

SseScript& SseScript::Status(int status, std::string body, std::string content_type) {
  status_ = status;
  error_body_ = std::move(body);
  error_content_type_ = std::move(content_type);
  return *this;
}

SseScript& SseScript::Header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

SseScript& SseScript::WithTransfer(Transfer t) {
  transfer_ = t;
  return *this;
}

std::string SseScript::Bytes() const {
  std::string out;
  for (const auto& s : steps_) {
    if (s.kind == Step::Kind::kBytes) out += s.bytes;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// HttpReply

HttpReply HttpReply::Json(const nlohmann::json& body, int status) {
  HttpReply r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

HttpReply HttpReply::Text(std::string body, int status, std::string content_type) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

HttpReply HttpReply::NotFound() { return Json(nlohmann::json{{"error", "not found"}}, 404); }

HttpReply HttpReply::Events(SseScript script) {
  HttpReply r;
  r.sse = std::make_shared<const SseScript>(std::move(script));
  return r;
}

HttpReply HttpReply::Drop() {
  HttpReply r;
  r.drop = true;
  return r;
}

HttpReply& HttpReply::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------------------------------
// Server

struct TestHttpServer::Impl {
  explicit Impl(Options o) : options(o) {}

  Options options;
  asio::io_context ioc;  // only an executor for the sockets: all I/O here is synchronous
  std::optional<tcp::acceptor> acceptor;
  std::optional<ssl::context> tls;
  int wake_fd = -1;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  uint16_t port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RouteEntry> routes;
  Handler fallback = DefaultNotFound;
  std::vector<RecordedRequest> requests;
  std::map<uint64_t, int> open_fds;  // connection id -> socket fd, while the socket is open
  std::vector<std::thread> connections;
  uint64_t connection_count = 0;
  std::unique_ptr<TempDir> ca_dir;

  void AcceptLoop();
  void ServeConnection(tcp::socket sock, uint64_t id);
  template <class Stream>
  void Serve(Stream& stream, int fd, uint64_t id, const std::string& sni = "");
  Handler FindHandler(const RecordedRequest& req);

  // Waits d unless the server stops first; false when stopping.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, d, [&] { return stopping.load(); });
  }
};

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}
TestHttpServer::TestHttpServer(Options options) : impl_(std::make_shared<Impl>(options)) {}
TestHttpServer::~TestHttpServer() { Stop(); }

base::Status TestHttpServer::Start() {
  Impl& s = *impl_;
  if (s.acceptor) return base::Fail(base::Error("test server already started"));
  try {
    if (s.options.tls) {
      const TestCertificates& certs = SharedTestCertificates();
      s.tls.emplace(ssl::context::tls_server);
      s.tls->use_certificate_chain(asio::buffer(certs.server_cert_pem));
      s.tls->use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);
    }
    s.acceptor.emplace(s.ioc);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor->open(ep.protocol());
    s.acceptor->set_option(tcp::acceptor::reuse_address(true));
    s.acceptor->bind(ep);
    s.acceptor->listen(asio::socket_base::max_listen_connections);
    s.port = s.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    s.acceptor.reset();
    return base::Failf("test server: {}", e.what());
  }
  s.wake_fd = eventfd(0, EFD_CLOEXEC);
  if (s.wake_fd < 0) return base::Fail(base::Error("test server: eventfd failed"));
  s.accept_thread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
  return base::Ok();
}

void TestHttpServer::Stop() {
  Impl& s = *impl_;
  if (!s.acceptor) return;
  {
    std::lock_guard lk(s.mu);
    if (s.stopping.exchange(true)) return;
    for (const auto& [id, fd] : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.cv.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wake_fd, &one, sizeof(one));
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(s.mu);
    threads.swap(s.connections);
  }
  for (auto& t : threads) t.join();
  boost::system::error_code ec;
  s.acceptor->close(ec);
  ::close(s.wake_fd);
  s.wake_fd = -1;
}

void TestHttpServer::Impl::AcceptLoop() {
  const int listen_fd = acceptor->native_handle();
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (stopping) return;
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    acceptor->accept(sock, ec);
    if (ec) continue;
    std::lock_guard lk(mu);
    if (stopping) return;
    uint64_t id = ++connection_count;
    open_fds[id] = sock.native_handle();
    connections.emplace_back([this, id, sock = std::move(sock)]() mutable { ServeConnection(std::move(sock), id); });
  }
}

void TestHttpServer::Impl::ServeConnection(tcp::socket sock, uint64_t id) {
  const int fd = sock.native_handle();
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  if (tls) {
    ssl::stream<tcp::socket> stream(std::move(sock), *tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      Serve(stream, fd, id, name != nullptr ? name : "");
    }
    std::lock_guard lk(mu);
    open_fds.erase(id);
    // the stream's destructor closes the socket after the fd left open_fds
  } else {
    Serve(sock, fd, id);
    std::lock_guard lk(mu);
    open_fds.erase(id);
    sock.close(ec);
  }
}

Handler TestHttpServer::Impl::FindHandler(const RecordedRequest& req) {
  std::lock_guard lk(mu);
  const RouteEntry* best = nullptr;
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->prefix) {
      if (it->path == req.path) return it->handler;
    } else if (req.path.starts_with(it->path)) {
      if (best == nullptr || it->path.size() > best->path.size()) best = &*it;
    }
  }
  return best ? best->handler : fallback;
}

namespace {

bool PeerHungUp(int fd, int timeout_ms) {
  pollfd p{fd, POLLRDHUP, 0};
  int rc = ::poll(&p, 1, timeout_ms);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void GracefulEnd(tcp::socket&) {}
void GracefulEnd(ssl::stream<tcp::socket>& s) {
  // Sends close_notify, then waits for the peer's (or its hang-up, or Stop).
  boost::system::error_code ec;
  s.shutdown(ec);
}

}  // namespace

template <class Stream>
void TestHttpServer::Impl::Serve(Stream& stream, int fd, uint64_t id, const std::string& sni) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(512ull * 1024 * 1024);
    parser.header_limit(1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& msg = parser.get();

    RecordedRequest rec;
    rec.method = std::string(msg.method_string());
    rec.target = std::string(msg.target());
    size_t q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) {
      rec.query_string = rec.target.substr(q + 1);
      rec.query = ParseQuery(rec.query_string);
    }
    for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    rec.raw_body = msg.body();
    rec.body = rec.raw_body;
    if (rec.Header("Content-Encoding").find("gzip") != std::string::npos) {
      if (auto plain = GzipDecompress(rec.raw_body)) rec.body = std::move(*plain);
    }
    rec.connection_id = id;
    rec.sni = sni;
    const bool keep_alive = msg.keep_alive();
    {
      std::lock_guard lk(mu);
      requests.push_back(rec);
    }
    cv.notify_all();

    HttpReply reply;
    try {
      reply = FindHandler(rec)(rec);
    } catch (const std::exception& e) {
      reply = HttpReply::Text(std::string("handler threw: ") + e.what(), 500);
    }
    if (reply.delay.count() > 0 && !Sleep(reply.delay)) return;
    if (reply.drop) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }

    if (reply.sse && reply.sse->status() == 200) {
      const SseScript& script = *reply.sse;
      const bool chunked = script.transfer() == SseScript::Transfer::kChunked;
      std::string head = "HTTP/1.1 200 OK\r\n";
      if (!HasHeaderNamed(script.headers(), "Content-Type")) head += "Content-Type: text/event-stream\r\n";
      if (!HasHeaderNamed(script.headers(), "Cache-Control")) head += "Cache-Control: no-cache\r\n";
      head += chunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n";
      for (const auto& [k, v] : script.headers()) head += k + ": " + v + "\r\n";
      head += "\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      for (const auto& step : script.steps()) {
        using Kind = SseScript::Step::Kind;
        switch (step.kind) {
          case Kind::kBytes: {
            if (step.bytes.empty()) break;
            std::string out;
            if (chunked) {
              out = fmt::format("{:x}\r\n", step.bytes.size());
              out += step.bytes;
              out += "\r\n";
            } else {
              out = step.bytes;
            }
            asio::write(stream, asio::buffer(out), ec);
            if (ec) return;
            break;
          }
          case Kind::kPause:
            if (!Sleep(step.duration)) return;
            break;
          case Kind::kSilence:
            if (PeerHungUp(fd, static_cast<int>(step.duration.count())) || stopping) return;
            break;
          case Kind::kGate:
            while (!step.gate->WaitFor(20ms)) {
              if (stopping || PeerHungUp(fd, 0)) return;
            }
            break;
          case Kind::kClose:
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
      }
      if (!chunked) {
        GracefulEnd(stream);
        return;
      }
      asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), ec);
      if (ec) return;
      if (!keep_alive) {
        GracefulEnd(stream);
        return;
      }
      continue;
    }

    http::response<http::string_body> res;
    if (reply.sse) {  // an event script that answers with an error status instead
      res.result(static_cast<unsigned>(reply.sse->status()));
      for (const auto& [k, v] : reply.sse->headers()) res.insert(k, v);
      if (!reply.sse->error_content_type().empty()) res.set(http::field::content_type, reply.sse->error_content_type());
      res.body() = reply.sse->error_body();
    } else {
      res.result(static_cast<unsigned>(reply.status));
      for (const auto& [k, v] : reply.headers) res.insert(k, v);
      if (reply.gzip) {
        res.body() = GzipCompress(reply.body);
        res.set(http::field::content_encoding, "gzip");
      } else {
        res.body() = reply.body;
      }
    }
    res.version(11);
    res.keep_alive(keep_alive && !reply.close);
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec) return;
    if (!res.keep_alive()) {
      GracefulEnd(stream);
      return;
    }
  }
}

uint16_t TestHttpServer::Port() const { return impl_->port; }

bool TestHttpServer::Tls() const { return impl_->options.tls; }

std::string TestHttpServer::BaseUrl() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->options.tls ? "https" : "http", impl_->port);
}

std::string TestHttpServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

std::string TestHttpServer::CaCertPem() const { return SharedTestCertificates().ca_cert_pem; }

std::string TestHttpServer::CaCertFile() const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->ca_dir) {
    impl_->ca_dir = std::make_unique<TempDir>("kemor-ca");
    impl_->ca_dir->Write("ca.pem", SharedTestCertificates().ca_cert_pem);
  }
  return impl_->ca_dir->File("ca.pem");
}

void TestHttpServer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard lk(impl_->mu);
  impl_->routes.push_back(RouteEntry{std::move(method), std::move(path), false, std::move(handler)});
}

void TestHttpServer::RoutePrefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lk(impl_->mu);
  impl_->routes.push_back(RouteEntry{std::move(method), std::move(prefix), true, std::move(handler)});
}

void TestHttpServer::Route(std::string method, std::string path, HttpReply reply) {
  Route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void TestHttpServer::SetDefault(Handler handler) {
  std::lock_guard lk(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> TestHttpServer::RequestsTo(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t TestHttpServer::RequestCount() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests.size();
}

bool TestHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

void TestHttpServer::ClearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
}

uint64_t TestHttpServer::ConnectionCount() const {
  std::lock_guard lk(impl_->mu);
  return impl_->connection_count;
}

}  // namespace kemor::testing
