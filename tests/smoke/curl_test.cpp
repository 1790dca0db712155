// libcurl against the loopback test server: a plain GET, a gzip reply, and an event stream read as it arrives.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace kemor::smoke {
namespace {

using kemor::testing::Gate;
using kemor::testing::HttpReply;
using kemor::testing::LineEnd;
using kemor::testing::SseScript;
using kemor::testing::TestHttpServer;
using namespace std::chrono_literals;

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
  TestHttpServer server;
  ASSERT_TRUE(server.Start().has_value());
  server.Route("GET", "/v1/ping", HttpReply::Text("pong", 200, "text/plain"));

  Fetched f = Get(server.Url("/v1/ping?name=a%20b"), false);
  ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "pong");
  EXPECT_EQ(f.content_type, "text/plain");

  auto requests = server.RequestsTo("/v1/ping");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("x-smoke"), "yes");
  EXPECT_EQ(requests[0].Query("name"), std::optional<std::string>("a b"));

  Fetched missing = Get(server.Url("/nowhere"), false);
  EXPECT_EQ(missing.code, CURLE_OK);
  EXPECT_EQ(missing.status, 404);
}

TEST(Curl, GzipReplyDecodedByCurl) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start().has_value());
  std::string text;
  for (int i = 0; i < 500; ++i) text += "compressible line " + std::to_string(i % 7) + "\n";
  HttpReply reply = HttpReply::Text(text);
  reply.gzip = true;
  server.Route("GET", "/big", reply);

  Fetched decoded = Get(server.Url("/big"), true);
  ASSERT_EQ(decoded.code, CURLE_OK) << curl_easy_strerror(decoded.code);
  EXPECT_EQ(decoded.body, text);
  ASSERT_EQ(server.RequestsTo("/big").size(), 1u);
  EXPECT_NE(server.RequestsTo("/big")[0].Header("Accept-Encoding").find("gzip"), std::string::npos);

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
  TestHttpServer server;
  ASSERT_TRUE(server.Start().has_value());
  // The server holds the rest of the stream until the client has seen the first event,
  // so the test only completes when curl hands over data as it arrives.
  auto gate = std::make_shared<Gate>();
  SseScript script;
  script.Data("first")
      .WaitGate(gate)
      .Comment("keep-alive")
      .Lines(LineEnd::kCrLf)
      .Data("line one\nline two", "update")
      .Lines(LineEnd::kCr)
      .Data("done");
  server.Route("GET", "/events", HttpReply::Events(script));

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
