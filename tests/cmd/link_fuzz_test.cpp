// The real engine under a hostile local client, over its socket and over standard input: broken headers,
// bodies that are not JSON, deep nesting, 50 MB strings, messages of the wrong shape, batches, invalid
// UTF-8, random and mutated frames, many connections, stalled and non-reading clients. Bounded in count;
// after every class a fresh connection's ping is answered, and the engine's threads and memory stay
// within the bounds stated below.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "core/transport/peer.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd::link_fuzz {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using core::transport::testing::Peer;
namespace fs = std::filesystem;

// Bounds the engine keeps, beyond its idle figures: threads per open connection (its reader) plus the
// handlers one connection may run at once and a margin; memory for the largest message in flight.
constexpr int64_t kThreadMargin = 64 + 32;
constexpr int64_t kRssMarginKb = 400 * 1024;

std::optional<int64_t> StatusField(pid_t pid, const std::string& field) {
  std::istringstream status(::kemor::testing::ReadFile(fmt::format("/proc/{}/status", pid)));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

std::string Frame(const std::string& body) { return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body); }

std::string Nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + (open == '{' ? "" : "1") + std::string(depth, close);
}

// Deeply nested objects: {"a":{"a":...{}...}}
std::string NestedObjects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += R"({"a":)";
  s += "{}";
  s.append(depth, '}');
  return s;
}

// Message bodies the engine must answer with an error (or drop) and survive, by class.
struct Body {
  std::string cls;
  std::string text;
};

std::vector<Body> HostileBodies() {
  std::vector<Body> out;
  auto add = [&](const std::string& cls, std::string text) { out.push_back({cls, std::move(text)}); };
  for (const char* t : {" ", "not json", "{", "}", "{\"id\":1,", "nul", "\"unterminated", "[1,2", "{\"a\" 1}"}) add("non-json", t);
  for (size_t depth : {1000u, 15400u, 100000u}) {
    add("nesting", R"({"jsonrpc":"2.0","id":)" + Nested(depth) + R"(,"method":"ping"})");
    add("nesting", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + Nested(depth) + "}");
    add("nesting", R"({"jsonrpc":"2.0","id":1,"result":)" + Nested(depth) + "}");
    add("nesting", R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","data":)" + Nested(depth) + "}}");
    add("nesting", R"({"jsonrpc":"2.0","id":2,"method":"chat/ask","params":)" + NestedObjects(depth) + "}");
    add("nesting", R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"ide":)" + NestedObjects(depth) + "}}");
  }
  for (const char* t : {R"({"jsonrpc":"2.0","id":1,"method":""})", R"({"jsonrpc":"2.0","id":"x"})", R"({"id":7,"method":5})",
                        R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
                        R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
                        R"({"jsonrpc":"2.0","method":"ping","params":5})", R"({"jsonrpc":2,"id":4,"method":"ping"})", "42",
                        "\"text\"", "null", "true", R"({"jsonrpc":"2.0","id":1,"error":"no"})",
                        R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":[1,2]})",
                        R"({"jsonrpc":"2.0","id":9,"method":"chat/like","params":"x"})"}) {
    add("shape", t);
  }
  for (const char* t : {"[]", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
                        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"note"}])", "[1,2,3]"}) {
    add("batch", t);
  }
  for (const char* t : {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"q\":\"\xff\"}}",
                        "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\x28\",\"method\":\"ping\"}",
                        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xe2\x82ing\"}", "\xef\xbb\xbf{}"}) {
    add("utf8", t);
  }
  // random bytes and valid requests with bytes flipped, cut or doubled (a fixed seed: the same run each time)
  std::mt19937 rng(20261217);
  const std::string valid[] = {R"({"jsonrpc":"2.0","id":11,"method":"ping","params":{"a":[1,2,{"b":null}]}})",
                               R"({"jsonrpc":"2.0","id":"s","method":"chat/like","params":{"requestId":"r","sessionId":"s","like":1}})",
                               R"({"jsonrpc":"2.0","method":"textDocument/didSave","params":{"uri":"file:///x"}})"};
  for (int i = 0; i < 150; ++i) {
    std::string r(1 + rng() % 200, '\0');
    for (auto& c : r) c = static_cast<char>(rng());
    add("random", r);
  }
  for (int i = 0; i < 300; ++i) {
    std::string m = valid[i % 3];
    switch (rng() % 3) {
      case 0:
        for (int k = 0; k < 3; ++k) m[rng() % m.size()] = static_cast<char>(rng());
        break;
      case 1: m.resize(1 + rng() % (m.size() - 1)); break;
      default: m.insert(rng() % m.size(), m.substr(0, rng() % m.size())); break;
    }
    add("mutated", m);
  }
  return out;
}

class LinkFuzz : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(remote_.Started()); }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }

  void StartEngine() {
    auto p = testing::StartEngine(work_, testing::EngineLaunch{.limit = std::chrono::seconds(300), .ready = std::chrono::seconds(20)});
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
  }
  std::string Socket() const {
    return json::parse(::kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
  }
  std::unique_ptr<Peer> Dial() {
    auto p = Peer::Dial(Socket());
    return p ? std::unique_ptr<Peer>(*p) : nullptr;
  }
  // A fresh connection's ping is answered.
  void ExpectFreshPing(const std::string& after) {
    SCOPED_TRACE("after " + after);
    auto peer = Dial();
    ASSERT_TRUE(peer);
    peer->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    auto pong = peer->Recv(10000ms);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ((*pong)["result"]["success"], true);
  }
  // Waits until every module has started: the link holds a request that is not answered at once till then.
  void WaitForWholeStart() {
    auto peer = Dial();
    ASSERT_TRUE(peer);
    peer->Send(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "config/getGlobal"}});
    for (;;) {
      auto m = peer->Recv(30000ms);
      ASSERT_TRUE(m.has_value());
      if (m->contains("id") && (*m)["id"] == 2) return;
    }
  }
  int64_t Threads() { return StatusField(engine_->Pid(), "Threads").value_or(-1); }
  int64_t RssKb() { return StatusField(engine_->Pid(), "VmRSS").value_or(-1); }

  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"kfuzz"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
};

TEST_F(LinkFuzz, SocketSurvivesEveryClassOfHostileInput) {
  StartEngine();
  ExpectFreshPing("start");
  WaitForWholeStart();
  const int64_t idleThreads = Threads();
  const int64_t idleRss = RssKb();
  ASSERT_GT(idleThreads, 0);

  // headers: broken or refused framings end only their own connection, after an error answer
  const std::string headers[] = {
      "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "Content-Length: nope\r\n\r\n{}", "X-Other: 1\r\n\r\n{}",
      "Content-Length: -5\r\n\r\n{}", "Content-Length: 4000000000\r\n\r\n{}", "Content-Length: 2\n\n{}",
      "Content-Length: 0\r\n\r\n", std::string(70000, 'A') + "\r\n\r\n", [] {
        std::string many;
        for (int i = 0; i < 100; ++i) many += "X-Pad: 1\r\n";
        return many + "\r\n";
      }()};
  for (const auto& h : headers) {
    auto peer = Dial();
    ASSERT_TRUE(peer);
    peer->SendRaw(h);
    auto answer = peer->Recv(10000ms);
    ASSERT_TRUE(answer.has_value()) << h.substr(0, 60);
    EXPECT_EQ((*answer)["error"]["code"], -32700) << h.substr(0, 60);
    EXPECT_EQ((*answer)["id"], nullptr);
    EXPECT_TRUE(peer->WaitClosed(10000ms));
  }
  ExpectFreshPing("headers");

  // a declared length costs only the bytes that arrive: four clients declare 256 MB and send 1 MB each
  {
    std::vector<std::unique_ptr<Peer>> liars;
    for (int i = 0; i < 4; ++i) {
      liars.push_back(Dial());
      ASSERT_TRUE(liars.back());
      liars.back()->SendRaw("Content-Length: 268000000\r\n\r\n" + std::string(1 << 20, ' '));
    }
    ExpectFreshPing("declared lengths");
    EXPECT_LT(RssKb() - idleRss, 64 * 1024) << "resident memory grew with declared lengths";
  }

  // message bodies within good framing: each answered (or dropped), the connection goes on
  auto bodies = HostileBodies();
  {
    auto peer = Dial();
    ASSERT_TRUE(peer);
    std::string last;
    for (const auto& b : bodies) {
      if (b.cls != last) {
        ExpectFreshPing(last.empty() ? "bodies" : last);
        last = b.cls;
      }
      peer->Send(b.text);
    }
    peer->Send(json{{"jsonrpc", "2.0"}, {"id", "last"}, {"method", "ping"}});
    bool sawLast = false;
    int errors = 0;
    while (!sawLast) {
      auto m = peer->Recv(20000ms);
      ASSERT_TRUE(m.has_value()) << "the connection stopped answering";
      if (m->contains("error")) ++errors;
      sawLast = (*m)["id"] == "last";
    }
    // every class above has bodies that can only be refused
    EXPECT_GT(errors, 100);
    ExpectFreshPing(last);
  }
  EXPECT_LT(Threads(), idleThreads + kThreadMargin);

  // 50 MB strings: answered, logged cut, and their memory given back afterwards
  {
    auto peer = Dial();
    ASSERT_TRUE(peer);
    std::string big(50u << 20, 'q');
    peer->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}, {"params", {{"question", big}, {"passkey", "pk-secret"}}}});
    auto pong = peer->Recv(300000ms);  // generous: sanitizer builds parse 50 MB slowly
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ((*pong)["result"]["success"], true);
    peer->Send(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":")" + std::string(50u << 20, 'x') + "}");
    auto refused = peer->Recv(300000ms);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["error"]["code"], -32700);
  }
  ExpectFreshPing("50 MB strings");
  EXPECT_LT(RssKb() - idleRss, kRssMarginKb) << "the memory of the large messages was kept";

  // 200 connections at once
  {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 200; ++i) {
      peers.push_back(Dial());
      ASSERT_TRUE(peers.back()) << i;
      peers.back()->Send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}});
    }
    for (int i = 0; i < 200; ++i) {
      auto pong = peers[i]->Recv(20000ms);
      ASSERT_TRUE(pong.has_value()) << i;
      EXPECT_EQ((*pong)["id"], i);
    }
    EXPECT_LT(Threads(), idleThreads + 200 + kThreadMargin);
  }
  ExpectFreshPing("200 connections");

  // stalled clients (half a frame) and a client that sends 10,000 pings and reads nothing
  {
    std::vector<std::unique_ptr<Peer>> stalled;
    for (int i = 0; i < 100; ++i) {
      stalled.push_back(Dial());
      ASSERT_TRUE(stalled.back());
      stalled.back()->SendRaw("Content-Length: 100\r\n\r\n{\"jsonrpc\":");
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = Socket();
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string ping = Frame(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::string pending;
    int sent = 0;
    // sends until all are out or the engine stops taking bytes (its back-pressure) for a while
    while (sent < 10000 || !pending.empty()) {
      if (pending.empty()) {
        pending = ping;
        ++sent;
      }
      ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN) break;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 500) <= 0) break;
    }
    EXPECT_LT(Threads(), idleThreads + 101 + kThreadMargin);
    ExpectFreshPing("stalled and non-reading clients");
    ::close(fd);
  }
  ExpectFreshPing("the end");
  EXPECT_LT(RssKb() - idleRss, kRssMarginKb);
}

TEST_F(LinkFuzz, StdioAnswersHostileInputAndEndsWithItsInput) {
  std::string input;
  std::vector<Body> bodies = HostileBodies();
  for (const auto& b : bodies) input += Frame(b.text);
  input += Frame(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
  base::ProcessOptions opts;
  opts.argv = {testing::KemorBinary(), "start", "--transportType", "stdio", "--workDir", work_.string()};
  opts.stdin_data = input;
  opts.timeout = 60s;
  auto r = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  // the end of the input ended the engine, cleanly, after its clean-up
  EXPECT_EQ(r->exit_code, 0) << r->State();
  EXPECT_FALSE(fs::exists(work_ / ".info"));
  // every message was answered or dropped, the last ping answered
  std::vector<json> out;
  std::string rest = r->out;
  while (true) {
    auto hdr = rest.find("\r\n\r\n");
    if (hdr == std::string::npos) break;
    size_t len = std::stoul(rest.substr(rest.find("Content-Length: ") + 16));
    out.push_back(json::parse(rest.substr(hdr + 4, len)));
    rest.erase(0, hdr + 4 + len);
  }
  EXPECT_TRUE(rest.empty());
  ASSERT_FALSE(out.empty());
  bool sawLast = false;
  int errors = 0;
  for (const auto& m : out) {
    sawLast |= m.value("id", json()) == "last";
    errors += m.contains("error");
  }
  EXPECT_TRUE(sawLast) << out.back().dump().substr(0, 300) << "\n" << r->err.substr(r->err.size() > 3000 ? r->err.size() - 3000 : 0);
  EXPECT_GT(errors, 100);

  // a framing error is answered, then ends the engine the same way
  opts.stdin_data = Frame(R"({"jsonrpc":"2.0","method":"ping"})") + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}";
  auto broken = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(broken.has_value()) << broken.error().String();
  EXPECT_EQ(broken->exit_code, 0) << broken->State();
  EXPECT_NE(broken->out.find(R"("code":-32700)"), std::string::npos) << broken->out;
}

}  // namespace
}  // namespace kemor::cmd::link_fuzz
