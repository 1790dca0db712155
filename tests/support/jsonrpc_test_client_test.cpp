#include "support/jsonrpc_test_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/jsonrpc_framing.h"
#include "support/test_util.h"

namespace kemor::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A tiny JSON-RPC peer standing in for the engine.
//   echo -> params; notify {method,count} -> count notifications, then "sent";
//   ask {method,params} -> asks the client, then answers {"answer": result} or {"clientError": error};
//   pair -> a notification "before" and the response in one write; split -> the response in small pieces;
//   env {name} / cwd -> the peer's environment and folder; silent -> never answers, only notifies "heard" {id};
//   exit {code} -> ends.
class EchoPeer {
 public:
  enum class Mode { kSeparate, kOneWrite, kSplit };
  struct Output {
    std::vector<Json> messages;
    Mode mode = Mode::kSeparate;
    std::optional<int> exit;
  };

  Output OnMessage(const Json& m) {
    Output out;
    if (m.is_array()) {
      Json batch = Json::array();
      for (const auto& r : m) batch.push_back(Reply(r, r.value("params", Json())));
      out.messages.push_back(batch);
      return out;
    }
    if (!m.contains("method")) {  // the client's answer to one of our questions
      auto it = asked_.find(m.value("id", ""));
      if (it == asked_.end()) return out;
      Json answer = m.contains("result") ? Json{{"answer", m["result"]}} : Json{{"clientError", m["error"]}};
      out.messages.push_back(Reply(it->second, answer));
      asked_.erase(it);
      return out;
    }
    const std::string method = m["method"];
    const Json params = m.value("params", Json());
    if (!m.contains("id")) return out;  // notifications from the client need nothing
    if (method == "echo") {
      out.messages.push_back(Reply(m, params));
    } else if (method == "notify") {
      for (int i = 0; i < params["count"].get<int>(); ++i) {
        out.messages.push_back({{"jsonrpc", "2.0"}, {"method", params["method"]}, {"params", {{"i", i}}}});
      }
      out.messages.push_back(Reply(m, "sent"));
    } else if (method == "ask") {
      std::string qid = "q" + std::to_string(++asked_count_);
      asked_[qid] = m;
      out.messages.push_back({{"jsonrpc", "2.0"}, {"id", qid}, {"method", params["method"]}, {"params", params["params"]}});
    } else if (method == "pair") {
      out.messages.push_back({{"jsonrpc", "2.0"}, {"method", "before"}});
      out.messages.push_back(Reply(m, "paired"));
      out.mode = Mode::kOneWrite;
    } else if (method == "split") {
      out.messages.push_back(Reply(m, std::string(200, 's')));
      out.mode = Mode::kSplit;
    } else if (method == "env") {
      const char* v = std::getenv(params["name"].get<std::string>().c_str());
      out.messages.push_back(Reply(m, v ? Json(v) : Json()));
    } else if (method == "cwd") {
      out.messages.push_back(Reply(m, std::filesystem::current_path().string()));
    } else if (method == "silent") {  // only says it heard
      out.messages.push_back({{"jsonrpc", "2.0"}, {"method", "heard"}, {"params", {{"id", m["id"]}}}});
    } else if (method == "exit") {
      out.exit = params["code"].get<int>();
    } else {
      out.messages.push_back({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", {{"code", -32601}, {"message", "method not found: " + method}}}});
    }
    return out;
  }

  static Json ParseError() {
    return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "parse error"}}}};
  }

 private:
  static Json Reply(const Json& req, Json result) { return {{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", std::move(result)}}; }

  std::map<std::string, Json> asked_;
  int asked_count_ = 0;
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Runs the peer over a byte stream with Content-Length frames. Returns the exit code asked for,
// 3 at the end of input, 4 after a framing error.
int RunStreamPeer(int in_fd, int out_fd) {
  EchoPeer peer;
  FrameDecoder decoder;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in_fd, buf, sizeof(buf));
    if (n <= 0) return 3;
    decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
    for (;;) {
      auto next = decoder.Next();
      if (!next) {
        WriteAll(out_fd, EncodeFrame(EchoPeer::ParseError().dump()));
        return 4;
      }
      if (!*next) break;
      Json msg = Json::parse(**next, nullptr, false);
      EchoPeer::Output out = msg.is_discarded() ? EchoPeer::Output{{EchoPeer::ParseError()}} : peer.OnMessage(msg);
      if (out.exit) return *out.exit;
      std::string all;
      for (const auto& m : out.messages) all += EncodeFrame(m.dump());
      if (out.mode == EchoPeer::Mode::kSplit) {
        for (size_t i = 0; i < all.size(); i += 7) {
          WriteAll(out_fd, std::string_view(all).substr(i, 7));
          std::this_thread::sleep_for(1ms);
        }
      } else if (out.mode == EchoPeer::Mode::kOneWrite) {
        WriteAll(out_fd, all);
      } else {
        for (const auto& m : out.messages) WriteAll(out_fd, EncodeFrame(m.dump()));
      }
    }
  }
}

// The test binary doubles as the peer of the child-process mode.
constexpr const char* kPeerEnv = "KEMOR_SUPPORT_TEST_PEER";
[[maybe_unused]] const bool kIsPeerChild = [] {
  if (std::getenv(kPeerEnv) != nullptr) _exit(RunStreamPeer(STDIN_FILENO, STDOUT_FILENO));
  return false;
}();

std::string SelfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Listens on a unix socket in a temp folder and serves each connection with RunStreamPeer.
class UnixPeerServer {
 public:
  UnixPeerServer() : path_(dir_.File("p.sock")) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        RunStreamPeer(c, c);
        ::close(c);
      }
    });
  }
  ~UnixPeerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

// A Beast websocket server on 127.0.0.1 that runs the peer over one connection at a time.
class WsPeerServer {
 public:
  WsPeerServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket sock(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec || stop_) return;
        websocket::stream<tcp::socket> ws(std::move(sock));
        ws.accept(ec);
        if (ec) continue;
        {
          std::lock_guard lk(mu_);
          current_ = ws.next_layer().native_handle();
        }
        EchoPeer peer;
        for (;;) {
          beast::flat_buffer buf;
          ws.read(buf, ec);
          if (ec) break;
          // one Content-Length frame per message; a header without a length is a parse error
          std::string raw = beast::buffers_to_string(buf.data());
          auto end = raw.find("\r\n\r\n");
          bool framed = raw.starts_with("Content-Length: ") && end != std::string::npos &&
                        std::isdigit(static_cast<unsigned char>(raw[16]));
          Json msg = framed ? Json::parse(raw.substr(end + 4), nullptr, false) : Json(Json::value_t::discarded);
          EchoPeer::Output out = msg.is_discarded() ? EchoPeer::Output{{EchoPeer::ParseError()}} : peer.OnMessage(msg);
          if (out.exit) break;
          for (const auto& m : out.messages) {
            std::string body = m.dump();
            ws.write(asio::buffer(fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body)), ec);
          }
        }
        std::lock_guard lk(mu_);
        current_ = -1;
      }
    });
  }
  ~WsPeerServer() {
    stop_ = true;
    {
      std::lock_guard lk(mu_);
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string Url(std::string_view path) const { return fmt::format("ws://127.0.0.1:{}{}", acceptor_.local_endpoint().port(), path); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  int current_ = -1;
  std::thread thread_;
};

enum class Mode { kUnix, kWebSocket, kProcess };

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::kUnix:
      return "Unix";
    case Mode::kWebSocket:
      return "WebSocket";
    case Mode::kProcess:
      return "Process";
  }
  return "";
}

// The same client behaviour over each of the three transports.
class JsonRpcClientTest : public ::testing::TestWithParam<Mode> {
 protected:
  base::Status Connect(JsonRpcTestClient& client) {
    switch (GetParam()) {
      case Mode::kUnix:
        if (!unix_) unix_ = std::make_unique<UnixPeerServer>();
        return client.ConnectUnix(unix_->path());
      case Mode::kWebSocket:
        if (!ws_) ws_ = std::make_unique<WsPeerServer>();
        return client.ConnectWebSocket(ws_->Url("/rpc"));
      case Mode::kProcess:
        return client.StartProcess({SelfExe()}, ChildOptions{.env = {{kPeerEnv, "1"}}});
    }
    return base::Fail(base::Error("unknown mode"));
  }

  std::unique_ptr<UnixPeerServer> unix_;
  std::unique_ptr<WsPeerServer> ws_;
};

TEST_P(JsonRpcClientTest, CallsGetTheirOwnResponses) {
  JsonRpcTestClient client;
  ASSERT_TRUE(Connect(client));
  auto resp = client.Call("echo", {{"a", 1}});
  ASSERT_TRUE(resp) << resp.error().String();
  EXPECT_EQ((*resp)["jsonrpc"], "2.0");
  EXPECT_EQ((*resp)["result"], Json({{"a", 1}}));

  auto missing = client.Call("no/such");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"]["code"], -32601);
  auto missing_result = client.CallResult("no/such");
  ASSERT_FALSE(missing_result);
  EXPECT_EQ(missing_result.error().String(), "call no/such: rpc error -32601: method not found: no/such");
  EXPECT_EQ(client.CallResult("echo", Json::array({1, "two"})).value(), Json::array({1, "two"}));

  // many threads at once: every call is matched with its own response by id
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        auto r = client.CallResult("echo", {{"t", t}, {"i", i}});
        if (!r || *r != Json({{"t", t}, {"i", i}})) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(JsonRpcClientTest, AnswersThePeersRequestsFromTheHandlerTable) {
  JsonRpcTestClient client;
  client.Handle("client/double", [](const Json& p) -> std::expected<Json, RpcError> { return Json{{"x", p["n"].get<int>() * 2}}; });
  client.Handle("client/refuse", [](const Json&) -> std::expected<Json, RpcError> {
    return std::unexpected(RpcError{-32000, "refused", Json{{"why", "test"}}});
  });
  client.Handle("client/throw", [](const Json&) -> std::expected<Json, RpcError> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(Connect(client));
  // Calling from inside a handler works: handlers do not run on the reader thread.
  client.Handle("client/nested", [&client](const Json&) -> std::expected<Json, RpcError> {
    auto r = client.CallResult("echo", "inner");
    if (!r) return std::unexpected(RpcError{-1, r.error().String(), std::nullopt});
    return *r;
  });

  struct Case {
    std::string method;
    Json params;
    Json want;
  } cases[] = {
      {"client/double", {{"n", 21}}, {{"answer", {{"x", 42}}}}},
      {"client/refuse", nullptr, {{"clientError", {{"code", -32000}, {"message", "refused"}, {"data", {{"why", "test"}}}}}}},
      {"client/throw", nullptr, {{"clientError", {{"code", -32603}, {"message", "boom"}}}}},
      {"client/unknown", nullptr, {{"clientError", {{"code", -32601}, {"message", "method not found: client/unknown"}}}}},
      {"client/nested", nullptr, {{"answer", "inner"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = client.CallResult("ask", {{"method", c.method}, {"params", c.params}});
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(*r, c.want);
  }
  auto seen = client.WaitForRequest("client/double", 1s);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["params"], Json({{"n", 21}}));
  EXPECT_FALSE(client.WaitForRequest("client/double", 20ms));  // already taken
  EXPECT_EQ(client.Requests().size(), 5u);
  EXPECT_EQ(client.Requests("client/refuse").size(), 1u);
}

TEST_P(JsonRpcClientTest, RecordsNotificationsInOrder) {
  JsonRpcTestClient client;
  ASSERT_TRUE(Connect(client));
  ASSERT_TRUE(client.Notify("client/hello", {{"quiet", true}}));  // needs no answer
  EXPECT_EQ(client.CallResult("notify", {{"method", "progress"}, {"count", 3}}).value(), "sent");
  for (int i = 0; i < 3; ++i) {
    auto n = client.WaitForNotification("progress", 1s);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["params"]["i"], i);
    EXPECT_FALSE(n->contains("id"));
  }
  EXPECT_FALSE(client.WaitForNotification("progress", 20ms));
  EXPECT_EQ(client.Notifications("progress").size(), 3u);
  EXPECT_EQ(client.Notifications().size(), 3u);

  // a notification written together with a response is seen first
  EXPECT_EQ(client.CallResult("pair").value(), "paired");
  auto msgs = client.Messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[msgs.size() - 2]["method"], "before");
  EXPECT_EQ(msgs.back()["result"], "paired");
  EXPECT_EQ(client.CallResult("split").value(), std::string(200, 's'));
}

TEST_P(JsonRpcClientTest, BatchesAndTimeouts) {
  JsonRpcTestClient client;
  ASSERT_TRUE(Connect(client));
  ASSERT_TRUE(client.Send(Json::array({{{"jsonrpc", "2.0"}, {"id", "b1"}, {"method", "echo"}, {"params", 1}},
                                       {{"jsonrpc", "2.0"}, {"id", "b2"}, {"method", "echo"}, {"params", 2}}})));
  auto batch = client.WaitForMessage([](const Json& m) { return m.is_array(); }, 5s);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[1]["result"], 2);

  auto start = std::chrono::steady_clock::now();
  auto r = client.Call("silent", nullptr, 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "call silent: no response within 100 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(client.CallResult("echo", 5).has_value());  // still usable
}

TEST_P(JsonRpcClientTest, MalformedInputAndPeerClose) {
  JsonRpcTestClient client;
  ASSERT_TRUE(Connect(client));
  // On a websocket the frame header itself is not JSON; on a stream it breaks the framing.
  ASSERT_TRUE(client.SendRaw("Content-Length: nope\r\n\r\n{}"));
  auto err = client.WaitForMessage([](const Json& m) { return m.is_object() && m.contains("error"); }, 5s);
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"]["code"], -32700);
  EXPECT_TRUE((*err)["id"].is_null());
  if (GetParam() != Mode::kWebSocket) {
    EXPECT_TRUE(client.WaitForClose(5s));  // the stream peer gives up after a framing error
    EXPECT_EQ(client.ReadError(), "connection closed by peer");
    auto after = client.Call("echo", 1, 5s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().String(), "connection closed");
  } else {
    EXPECT_FALSE(client.IsClosed());
  }
}

TEST_P(JsonRpcClientTest, CloseFailsPendingCalls) {
  JsonRpcTestClient client;
  ASSERT_TRUE(Connect(client));
  base::Result<Json> r;
  std::thread t([&] { r = client.Call("silent", nullptr, 30s); });
  // The peer has the request, so the call is waiting for its answer.
  auto heard = client.WaitForNotification("heard", 5s);
  EXPECT_TRUE(heard) << "the call never reached the peer";
  auto start = std::chrono::steady_clock::now();
  client.Close();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(client.Call("echo", 1, 1s));
}

INSTANTIATE_TEST_SUITE_P(Transports, JsonRpcClientTest, ::testing::Values(Mode::kUnix, Mode::kWebSocket, Mode::kProcess),
                         ModeName);

TEST(JsonRpcTestClient, ProcessEnvironmentFolderAndExit) {
  TempDir dir;
  {
    JsonRpcTestClient client;
    ASSERT_TRUE(client.StartProcess({SelfExe()}, ChildOptions{.env = {{kPeerEnv, "1"}, {"KEMOR_T_VALUE", "v=1"}},
                                                                .cwd = dir.Path().string()}));
    EXPECT_GT(client.Pid(), 0);
    EXPECT_EQ(client.CallResult("env", {{"name", "KEMOR_T_VALUE"}}).value(), "v=1");
    EXPECT_EQ(client.CallResult("env", {{"name", "PATH"}}).value(), std::getenv("PATH"));
    EXPECT_EQ(std::filesystem::path(client.CallResult("cwd").value().get<std::string>()), std::filesystem::canonical(dir.Path()));
    client.Close();  // end of its input: the peer exits with 3
    EXPECT_EQ(client.WaitForExit(1s), 3);
  }
  {
    JsonRpcTestClient client;
    ASSERT_TRUE(client.StartProcess({SelfExe()}, ChildOptions{.env = {{kPeerEnv, "1"}}}));
    ASSERT_TRUE(client.Notify("client/x"));
    ASSERT_TRUE(client.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "exit"}, {"params", {{"code", 7}}}}));
    EXPECT_TRUE(client.WaitForClose(5s));
    EXPECT_EQ(client.WaitForExit(5s), 7);
  }
  {
    // a child that ignores the end of its input is killed after the grace period
    JsonRpcTestClient client;
    ASSERT_TRUE(client.StartProcess({"sh", "-c", "trap '' TERM; exec sleep 30"}, ChildOptions{.exit_grace = 50ms}));
    client.Close();
    EXPECT_EQ(client.WaitForExit(1s), 128 + SIGKILL);
  }
  JsonRpcTestClient missing;
  auto st = missing.StartProcess({dir.File("no-such-program")});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().String().find("no-such-program"), std::string::npos) << st.error().String();
  EXPECT_EQ(missing.Pid(), -1);
  EXPECT_FALSE(missing.Call("echo", 1, 100ms));
}

TEST(JsonRpcTestClient, ConnectErrors) {
  TempDir dir;
  JsonRpcTestClient a;
  auto st = a.ConnectUnix(dir.File("none.sock"), 50ms);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().String().find("connect"), std::string::npos);

  // a port nobody listens on
  uint16_t port;
  {
    asio::io_context ioc;
    tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acc.local_endpoint().port();
  }
  for (std::string url : {fmt::format("ws://127.0.0.1:{}/x", port), std::string("http://127.0.0.1:1/"), std::string("ws://127.0.0.1/x")}) {
    JsonRpcTestClient c;
    EXPECT_FALSE(c.ConnectWebSocket(url, 1s)) << url;
  }

  // over a socketpair
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::thread peer([fd = sv[1]] {
    RunStreamPeer(fd, fd);
    ::close(fd);
  });
  {
    JsonRpcTestClient c;
    ASSERT_TRUE(c.AdoptFd(sv[0]));
    EXPECT_EQ(c.CallResult("echo", "pair").value(), "pair");
    EXPECT_FALSE(c.AdoptFd(-1));  // connects once
  }
  peer.join();
}

}  // namespace
}  // namespace kemor::testing
