#include "support/test_http_server.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <thread>

#include "support/test_tls.h"
#include "support/test_util.h"

namespace kemor::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Response {
  boost::system::error_code ec;
  int status = 0;
  http::response<http::string_body> msg;
  std::string Header(std::string_view name) const {
    auto it = msg.find(name);
    return it == msg.end() ? "" : std::string(it->value());
  }
};

// A plain Beast client on one connection, for talking to the server under test.
class Client {
 public:
  explicit Client(uint16_t port) : sock_(ioc_) { sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }

  Response Send(http::request<http::string_body> req) {
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    req.prepare_payload();
    Response r;
    http::write(sock_, req, r.ec);
    if (r.ec) return r;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(sock_, buf_, parser, r.ec);
    r.msg = parser.release();
    r.status = r.msg.result_int();
    return r;
  }

  Response Get(std::string target) { return Send(http::request<http::string_body>(http::verb::get, target, 11)); }

  tcp::socket& socket() { return sock_; }
  beast::flat_buffer& buffer() { return buf_; }

 private:
  asio::io_context ioc_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
};

TEST(TestHttpServer, RoutesPickExactThenLongestPrefixThenDefault) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.Route("GET", "/a", HttpReply::Text("exact a"));
  server.RoutePrefix("", "/a", [](const RecordedRequest&) { return HttpReply::Text("prefix a"); });
  server.RoutePrefix("", "/a/b", [](const RecordedRequest&) { return HttpReply::Text("prefix a/b"); });
  server.Route("POST", "/m", HttpReply::Text("post m"));
  server.Route("", "/any", HttpReply::Text("any method"));
  server.Route("GET", "/replaced", HttpReply::Text("old"));
  server.Route("GET", "/replaced", HttpReply::Text("new"));
  server.Route("GET", "/status", HttpReply::Json({{"ok", false}}, 503));

  struct Case {
    http::verb method;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {http::verb::get, "/a", 200, "exact a"},
      {http::verb::get, "/a?x=1", 200, "exact a"},
      {http::verb::post, "/a", 200, "prefix a"},
      {http::verb::get, "/a/c", 200, "prefix a"},
      {http::verb::get, "/a/b/c", 200, "prefix a/b"},
      {http::verb::post, "/m", 200, "post m"},
      {http::verb::delete_, "/any", 200, "any method"},
      {http::verb::get, "/replaced", 200, "new"},
      {http::verb::get, "/status", 503, R"({"ok":false})"},
  };
  Client client(server.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = client.Send(http::request<http::string_body>(c.method, c.target, 11));
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.msg.body(), c.body);
  }

  for (auto [method, target] : {std::pair{http::verb::get, "/m"}, std::pair{http::verb::get, "/nothing"}}) {
    Response r = client.Send(http::request<http::string_body>(method, target, 11));
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(nlohmann::json::parse(r.msg.body())["path"], target);
  }

  server.SetDefault([](const RecordedRequest& req) { return HttpReply::Text("fallback " + req.method, 418); });
  Response r = client.Get("/nothing");
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.msg.body(), "fallback GET");
  // every request went over the one keep-alive connection
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(TestHttpServer, RecordsRequestsWithQueryHeadersAndGunzippedBody) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.Route("POST", "/v1/upload", HttpReply::Json({{"ok", true}}));

  Client client(server.Port());
  const std::string json_body = R"({"name":"kemor","n":[1,2,3]})";
  http::request<http::string_body> gz(http::verb::post, "/v1/upload?a=1&b=two+words&c=%2Fx%3D&flag&a=2", 11);
  gz.set(http::field::content_encoding, "gzip");
  gz.set("X-Trace-Id", "abc");
  gz.body() = GzipCompress(json_body);
  Response r1 = client.Send(gz);
  ASSERT_FALSE(r1.ec);
  EXPECT_EQ(r1.Header("Content-Type"), "application/json");

  http::request<http::string_body> plain(http::verb::post, "/v1/upload", 11);
  plain.body() = "plain text";
  ASSERT_FALSE(client.Send(plain).ec);

  ASSERT_TRUE(server.WaitForRequests(2, 5s));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const RecordedRequest& a = reqs[0];
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.path, "/v1/upload");
  EXPECT_EQ(a.query_string, "a=1&b=two+words&c=%2Fx%3D&flag&a=2");
  std::vector<std::pair<std::string, std::string>> want_query = {
      {"a", "1"}, {"b", "two words"}, {"c", "/x="}, {"flag", ""}, {"a", "2"}};
  EXPECT_EQ(a.query, want_query);
  EXPECT_EQ(a.Query("a"), "1");
  EXPECT_EQ(a.Query("missing"), std::nullopt);
  EXPECT_EQ(a.Header("x-trace-id"), "abc");
  EXPECT_FALSE(a.HasHeader("X-Other"));
  EXPECT_EQ(a.body, json_body);
  EXPECT_EQ(a.raw_body, GzipCompress(json_body));
  EXPECT_EQ(a.Json()["name"], "kemor");
  EXPECT_EQ(reqs[1].body, "plain text");
  EXPECT_TRUE(reqs[1].Json().is_discarded());
  EXPECT_EQ(reqs[0].connection_id, reqs[1].connection_id);
  EXPECT_EQ(server.RequestsTo("/v1/upload").size(), 2u);
  EXPECT_TRUE(server.RequestsTo("/other").empty());

  EXPECT_FALSE(server.WaitForRequests(3, 50ms));
  server.ClearRequests();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(TestHttpServer, RequestIsRecordedBeforeItsHandlerReturns) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  auto gate = std::make_shared<Gate>();
  server.Route("GET", "/slow", [gate](const RecordedRequest&) {
    gate->WaitFor(10s);
    return HttpReply::Text("done");
  });
  Response r;
  std::thread t([&] {
    Client client(server.Port());
    r = client.Get("/slow");
  });
  EXPECT_TRUE(server.WaitForRequests(1, 5s));
  gate->Open();
  t.join();
  EXPECT_EQ(r.msg.body(), "done");
}

TEST(TestHttpServer, GzipReplyDropAndClose) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  HttpReply gz = HttpReply::Text(std::string(10000, 'z'));
  gz.gzip = true;
  server.Route("GET", "/gz", gz);
  server.Route("GET", "/drop", HttpReply::Drop());
  HttpReply closing = HttpReply::Text("bye");
  closing.close = true;
  server.Route("GET", "/close", closing);

  {
    Client client(server.Port());
    Response r = client.Get("/gz");
    ASSERT_FALSE(r.ec);
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
    auto plain = GzipDecompress(r.msg.body());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, std::string(10000, 'z'));
  }
  {
    Client client(server.Port());
    Response r = client.Get("/drop");
    EXPECT_TRUE(r.ec);
  }
  {
    Client client(server.Port());
    Response r = client.Get("/close");
    ASSERT_FALSE(r.ec);
    EXPECT_EQ(r.msg.body(), "bye");
    EXPECT_FALSE(r.msg.keep_alive());
    Response again = client.Get("/close");
    EXPECT_TRUE(again.ec);  // the server closed the connection
  }
}

// Reads a whole (chunked or close-delimited) event-stream reply.
Response FetchStream(uint16_t port, const std::string& target) {
  Client client(port);
  return client.Get(target);
}

TEST(TestHttpServer, EventStreamVariants) {
  const std::string big(1536 * 1024, 'x');
  struct Case {
    std::string name;
    SseScript script;
    std::string want;
  } cases[] = {
      {"lf", SseScript().Data("hello").Data("two\nlines", "update"), "data: hello\n\nevent: update\ndata: two\ndata: lines\n\n"},
      {"crlf", SseScript().Lines(LineEnd::kCrLf).Event({.id = "7", .event = "e", .data = "d", .retry = 1500}),
       "id: 7\r\nevent: e\r\nretry: 1500\r\ndata: d\r\n\r\n"},
      {"cr", SseScript().Lines(LineEnd::kCr).Data("a\nb").Comment("ping"), "data: a\rdata: b\r\r: ping\r"},
      {"mixed", SseScript().Comment("hi").Lines(LineEnd::kCrLf).Data("x").Lines(LineEnd::kLf).Data("y"),
       ": hi\ndata: x\r\n\r\ndata: y\n\n"},
      {"empty data and raw", SseScript().Data("").Raw("data:no-space\n\n"), "data: \n\ndata:no-space\n\n"},
      {"over 1 MiB", SseScript().Data(big).Data("after"), "data: " + big + "\n\ndata: after\n\n"},
      {"close delimited", SseScript().WithTransfer(SseScript::Transfer::kCloseDelimited).Data("1").Data("2"),
       "data: 1\n\ndata: 2\n\n"},
  };
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.script.Bytes(), c.want);
    const bool chunked = c.script.transfer() == SseScript::Transfer::kChunked;
    server.Route("GET", "/sse", HttpReply::Events(c.script));
    Response r = FetchStream(server.Port(), "/sse");
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/event-stream");
    EXPECT_EQ(r.msg.chunked(), chunked);
    EXPECT_EQ(r.msg.body().size(), c.want.size());
    EXPECT_TRUE(r.msg.body() == c.want);
  }
}

TEST(TestHttpServer, EventStreamErrorStatusAndHeaders) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.Route("GET", "/sse", HttpReply::Events(SseScript().Status(429, R"({"code":42})").Data("never")));
  server.Route("GET", "/hdr", HttpReply::Events(SseScript().Header("X-Req", "r1").Data("ok")));
  Client client(server.Port());
  Response r = client.Get("/sse");
  ASSERT_FALSE(r.ec);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.msg.body(), R"({"code":42})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  Response h = client.Get("/hdr");  // same connection: a chunked stream keeps it alive
  ASSERT_FALSE(h.ec);
  EXPECT_EQ(h.Header("X-Req"), "r1");
  EXPECT_EQ(h.msg.body(), "data: ok\n\n");
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

// Reads the next chunk of body bytes of an event stream; "" at the end or on error.
std::string ReadSome(Client& c, http::response_parser<http::buffer_body>& p, boost::system::error_code& ec) {
  char buf[4096];
  p.get().body().data = buf;
  p.get().body().size = sizeof(buf);
  http::read_some(c.socket(), c.buffer(), p, ec);
  if (ec == http::error::need_buffer) ec = {};
  return std::string(buf, sizeof(buf) - p.get().body().size);
}

TEST(TestHttpServer, EventStreamStepsAreFlushedOneByOne) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  auto gate = std::make_shared<Gate>();
  server.Route("GET", "/sse", HttpReply::Events(SseScript().Data("first").WaitGate(gate).Data("second")));

  Client client(server.Port());
  http::request<http::string_body> req(http::verb::get, "/sse", 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(client.socket(), req);
  http::response_parser<http::buffer_body> p;
  http::read_header(client.socket(), client.buffer(), p);
  boost::system::error_code ec;
  std::string got;
  while (got.size() < 13 && !ec) got += ReadSome(client, p, ec);
  EXPECT_EQ(got, "data: first\n\n");  // arrives while the script waits at the gate
  gate->Open();
  while (!p.is_done() && !ec) got += ReadSome(client, p, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(got, "data: first\n\ndata: second\n\n");
}

TEST(TestHttpServer, EventStreamPauseAndSilenceDelayTheNextStep) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  for (bool silence : {false, true}) {
    SseScript s;
    s.Data("a");
    if (silence) {
      s.Silence(150ms);
    } else {
      s.Pause(150ms);
    }
    s.Data("b");
    server.Route("GET", "/sse", HttpReply::Events(s));
    auto start = std::chrono::steady_clock::now();
    Response r = FetchStream(server.Port(), "/sse");
    EXPECT_FALSE(r.ec);
    EXPECT_EQ(r.msg.body(), "data: a\n\ndata: b\n\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "silence=" << silence;
  }
}

TEST(TestHttpServer, MidStreamCloseCutsTheBody) {
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  for (auto transfer : {SseScript::Transfer::kChunked, SseScript::Transfer::kCloseDelimited}) {
    server.Route("GET", "/sse", HttpReply::Events(SseScript().WithTransfer(transfer).Data("one").Close().Data("two")));
    Client client(server.Port());
    http::request<http::string_body> req(http::verb::get, "/sse", 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(client.socket(), req);
    http::response_parser<http::string_body> p;
    boost::system::error_code ec;
    http::read(client.socket(), client.buffer(), p, ec);
    if (transfer == SseScript::Transfer::kChunked) {
      EXPECT_EQ(ec, http::error::partial_message) << ec.message();
    } else {
      EXPECT_FALSE(ec) << ec.message();  // close-delimited: the close is the end
    }
    EXPECT_EQ(p.get().body(), "data: one\n\n");
  }
}

TEST(TestHttpServer, StopEndsLongSilenceAndOpenConnections) {
  auto server = std::make_unique<TestHttpServer>();
  ASSERT_TRUE(server->Start());
  server->Route("GET", "/sse", HttpReply::Events(SseScript().Data("a").Silence(60s).Data("b")));
  Client client(server->Port());
  http::request<http::string_body> req(http::verb::get, "/sse", 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(client.socket(), req);
  http::response_parser<http::buffer_body> p;
  http::read_header(client.socket(), client.buffer(), p);
  boost::system::error_code ec;
  std::string got;
  while (got.size() < 9 && !ec) got += ReadSome(client, p, ec);
  ASSERT_EQ(got, "data: a\n\n");  // now in the silence

  Client idle(server->Port());  // a connection that never sends anything
  auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  while (!ec) got += ReadSome(client, p, ec);
  EXPECT_EQ(ec, http::error::partial_message) << ec.message();
  EXPECT_EQ(got, "data: a\n\n");
}

struct TlsCase {
  std::string name;
  bool trust_ca;
  std::string verify_ip;
  bool ok;
};

TEST(TestHttpServer, TlsHandshakeWithGeneratedCa) {
  TestHttpServer server(TestHttpServer::Options{.tls = true});
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(server.BaseUrl().starts_with("https://127.0.0.1:"));
  server.Route("GET", "/hello", HttpReply::Text("secure"));
  server.Route("GET", "/sse", HttpReply::Events(SseScript().WithTransfer(SseScript::Transfer::kCloseDelimited).Data("s")));
  ASSERT_NE(server.CaCertPem().find("BEGIN CERTIFICATE"), std::string::npos);

  const TlsCase cases[] = {
      {"trusted", true, "127.0.0.1", true},
      {"untrusted", false, "127.0.0.1", false},
      {"wrong address", true, "10.1.2.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    if (c.trust_ca) ctx.add_certificate_authority(asio::buffer(server.CaCertPem()));
    ctx.set_verify_mode(ssl::verify_peer);
    ssl::stream<tcp::socket> stream(ioc, ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), c.verify_ip.c_str());
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::client, ec);
    EXPECT_EQ(!ec, c.ok) << ec.message();
    if (ec) continue;
    for (std::string target : {"/hello", "/sse"}) {
      http::request<http::string_body> req(http::verb::get, target, 11);
      req.set(http::field::host, "127.0.0.1");
      http::write(stream, req);
      beast::flat_buffer buf;
      http::response<http::string_body> res;
      http::read(stream, buf, res, ec);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(res.body(), target == "/hello" ? "secure" : "data: s\n\n");
    }
  }
  // the CA file holds the same PEM
  std::ifstream in(server.CaCertFile());
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, server.CaCertPem());
}

TEST(Gzip, RoundTripAndCorruptInput) {
  for (std::string s : {std::string(), std::string("hello"), std::string(300000, 'q')}) {
    auto back = GzipDecompress(GzipCompress(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  std::string gz = GzipCompress("some text that is long enough to cut");
  EXPECT_FALSE(GzipDecompress(gz.substr(0, gz.size() / 2)));
  EXPECT_FALSE(GzipDecompress("not gzip at all"));
}

}  // namespace
}  // namespace kemor::testing
