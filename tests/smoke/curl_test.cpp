// libcurl against a loopback server: a plain GET, a gzip reply, and an event stream read as it arrives.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kemor::smoke {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Opened by the test; a reply waiting on it continues once open.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool IsOpen() const {
    std::lock_guard lock(mu_);
    return open_;
  }
  bool WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

// A minimal HTTP/1.1 server on 127.0.0.1: one connection at a time, each closed after its reply.
// A handler writes the whole reply (status line, headers, body) to the socket.
class LoopbackServer {
 public:
  using Handler = std::function<void(const Request&, tcp::socket&)>;

  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // A blocking accept does not return when the acceptor is closed from another thread: connect to wake it.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stopping_) return;
      asio::streambuf buf;
      asio::read_until(sock, buf, "\r\n\r\n", ec);
      if (ec) continue;
      std::istream in(&buf);
      Request req;
      std::string line;
      std::getline(in, line);
      size_t sp1 = line.find(' ');
      size_t sp2 = line.find(' ', sp1 + 1);
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      while (std::getline(in, line) && line != "\r") {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.back() == '\r') value.pop_back();
        req.headers[name] = value;
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      handler_(req, sock);
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void Write(tcp::socket& sock, const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(bytes), ec);
}

void Reply(tcp::socket& sock, int status, const std::string& content_type, const std::string& body,
           const std::string& extra_headers = "") {
  Write(sock, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                  "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body);
}

std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct CurlGlobal : ::testing::Environment {
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string content_type;
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t AppendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET `url`; `decode` asks curl to offer and undo gzip.
Fetched Get(const std::string& url, bool decode) {
  Fetched f;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "X-Smoke: yes"));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  if (decode) curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
  f.code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &f.status);
  char* ct = nullptr;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &ct);
  if (ct != nullptr) f.content_type = ct;
  return f;
}

TEST(Curl, PlainGet) {
  LoopbackServer server([](const Request& req, tcp::socket& sock) {
    if (req.target.rfind("/v1/ping", 0) == 0) {
      Reply(sock, 200, "text/plain", "pong");
    } else {
      Reply(sock, 404, "application/json", "{}");
    }
  });

  Fetched f = Get(server.Url("/v1/ping?name=a%20b"), false);
  ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "pong");
  EXPECT_EQ(f.content_type, "text/plain");

  Fetched missing = Get(server.Url("/nowhere"), false);
  EXPECT_EQ(missing.code, CURLE_OK);
  EXPECT_EQ(missing.status, 404);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/ping?name=a%20b");
  EXPECT_EQ(requests[0].headers["x-smoke"], "yes");
}

TEST(Curl, GzipReplyDecodedByCurl) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "compressible line " + std::to_string(i % 7) + "\n";
  // Always compressed, whatever the client offers, so that the raw bytes can be seen too.
  LoopbackServer server([&text](const Request&, tcp::socket& sock) {
    Reply(sock, 200, "text/plain", Gzip(text), "Content-Encoding: gzip\r\n");
  });

  Fetched decoded = Get(server.Url("/big"), true);
  ASSERT_EQ(decoded.code, CURLE_OK) << curl_easy_strerror(decoded.code);
  EXPECT_EQ(decoded.body, text);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].headers["accept-encoding"].find("gzip"), std::string::npos);

  // Without asking curl to decode, the bytes arrive as sent: a gzip stream, much smaller.
  Fetched raw = Get(server.Url("/big"), false);
  ASSERT_EQ(raw.code, CURLE_OK);
  ASSERT_GE(raw.body.size(), 2u);
  EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(raw.body.size(), text.size() / 4);
}

// Splits an event stream into events as bytes arrive; lines end in LF, CRLF or CR.
class EventReader {
 public:
  struct Event {
    std::string type;
    std::string data;
    bool operator==(const Event&) const = default;
  };

  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') continue;
      }
      if (c == '\r' || c == '\n') {
        pending_cr_ = c == '\r';
        Line(line_);
        line_.clear();
      } else {
        line_ += c;
      }
    }
  }

  std::vector<Event> events;

 private:
  void Line(const std::string& line) {
    if (line.empty()) {
      if (has_data_) events.push_back({type_.empty() ? "message" : type_, data_});
      type_.clear();
      data_.clear();
      has_data_ = false;
      return;
    }
    if (line[0] == ':') return;  // comment
    size_t colon = line.find(':');
    std::string field = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (field == "data") {
      if (has_data_) data_ += '\n';
      data_ += value;
      has_data_ = true;
    } else if (field == "event") {
      type_ = value;
    }
  }

  std::string line_;
  bool pending_cr_ = false;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
};

TEST(Curl, EventStreamReadIncrementally) {
  // The server holds the rest of the stream until the client has seen the first event,
  // so the test only completes when curl hands over data as it arrives.
  auto gate = std::make_shared<Gate>();
  LoopbackServer server([gate](const Request&, tcp::socket& sock) {
    Write(sock, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                "Connection: close\r\n\r\n");
    Write(sock, "data: first\n\n");
    if (!gate->WaitFor(10s)) return;
    Write(sock, ": keep-alive\n");
    Write(sock, "event: update\r\ndata: line one\r\ndata: line two\r\n\r\n");
    Write(sock, "data: done\r\r");
  });

  struct State {
    EventReader reader;
    std::shared_ptr<Gate> gate;
    size_t events_before_gate = 0;
  } state{EventReader{}, gate};
  auto on_data = [](char* data, size_t size, size_t n, void* ctx) -> size_t {
    auto* st = static_cast<State*>(ctx);
    st->reader.Feed(std::string_view(data, size * n));
    if (!st->gate->IsOpen() && !st->reader.events.empty()) {
      st->events_before_gate = st->reader.events.size();
      st->gate->Open();
    }
    return size * n;
  };

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: text/event-stream"));
  std::string url = server.Url("/events");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  CURLcode code = curl_easy_perform(curl.get());
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);

  long status = 0;
  char* ct = nullptr;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &ct);
  EXPECT_EQ(status, 200);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(std::string(ct).rfind("text/event-stream", 0), 0u);
  EXPECT_EQ(state.events_before_gate, 1u);
  EXPECT_EQ(state.reader.events, (std::vector<EventReader::Event>{
                                     {"message", "first"}, {"update", "line one\nline two"}, {"message", "done"}}));
}

}  // namespace
}  // namespace kemor::smoke
