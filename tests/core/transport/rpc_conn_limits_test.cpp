// A connection facing a hostile or careless peer: malformed messages are answered and the connection goes
// on, handlers run within the connection's and the process's limits, notifications and writes to one chat
// record keep their arrival order, and a stalled frame or a peer that reads nothing ends the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/transport/peer.h"
#include "core/transport/rpc_conn.h"
#include "core/transport/stdio/stdio_server.h"

namespace kemor::core::transport {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Peer;

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// A gate handlers wait at until it opens; counts who is waiting and the most that waited at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  int most = 0;
  int passed = 0;
  void Pass() {
    std::unique_lock lock(mu);
    most = std::max(most, ++inside);
    cv.wait(lock, [&] { return open; });
    --inside;
    ++passed;
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int Inside() {
    std::lock_guard lock(mu);
    return inside;
  }
  int Passed() {
    std::lock_guard lock(mu);
    return passed;
  }
};

// One connection on a socket pair: the engine end runs `handle` for each message, answering requests with
// its result; the test drives the other end.
class LinkEnd {
 public:
  using Handle = std::function<std::string(const WireRequest&)>;
  LinkEnd(RpcConn::Options options, Handle handle) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer_ = std::make_unique<Peer>(sv[1], sv[1]);
    auto slot = std::make_shared<std::weak_ptr<RpcConn>>();
    conn_ = RpcConn::Create(base::Background(), std::make_shared<FdStream>(sv[0], sv[0], true), std::move(options),
                            [slot, handle = std::move(handle)](const base::Context&, WireRequest req) {
                              std::string result = handle(req);
                              if (auto c = slot->lock(); c && req.Id) (void)c->ReplyResult(*req.Id, result);
                            });
    *slot = conn_;
    conn_->Begin();
  }
  ~LinkEnd() {
    peer_->Close();
    conn_->Close();
    conn_->Wait();
  }
  Peer& peer() { return *peer_; }
  RpcConn& conn() { return *conn_; }

 private:
  std::unique_ptr<Peer> peer_;
  std::shared_ptr<RpcConn> conn_;
};

std::string Ping(const WireRequest&) { return R"({"success":true})"; }

json PingRequest(int id) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}; }

std::string Nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(LinkLimits, MalformedMessagesAreAnsweredAndTheConnectionGoesOn) {
  LinkEnd link({}, Ping);
  struct Case {
    std::string body;
    int64_t code;
    json id;
  } cases[] = {
      {"not json", CodeParseError, nullptr},
      {"{\"id\":1,\"method\":\"ping\",\"params\":\"\xc3\x28\"}", CodeParseError, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", CodeInvalidRequest, nullptr},
      {"[]", CodeInvalidRequest, nullptr},
      {"42", CodeInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":5,"method":""})", CodeInvalidRequest, 5},
      {R"({"jsonrpc":"2.0","id":"", "method":""})", CodeInvalidRequest, ""},
      {R"({"jsonrpc":"2.0","id":"q"})", CodeInvalidRequest, "q"},
      {R"({"jsonrpc":"2.0","id":6,"method":{}})", CodeInvalidRequest, 6},
      {R"({"jsonrpc":"3.0","id":7,"method":"ping"})", CodeInvalidRequest, 7},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", CodeInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":)" + Nested(100000) + R"(,"method":"ping"})", CodeInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":)" + Nested(100000) + "}", CodeInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":9,"result":)" + Nested(100000) + "}", CodeInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":1,"message":"m","data":)" + Nested(100000) + "}}", CodeInvalidRequest,
       nullptr},
      {R"({"jsonrpc":"2.0","id":10,"method":"ping","params":)" + std::string(20000, '{') + "}", CodeInvalidRequest, nullptr},
  };
  int next = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    link.peer().Send(c.body);
    auto answer = link.peer().Recv();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["error"]["code"], c.code);
    EXPECT_EQ((*answer)["id"], c.id);
    link.peer().Send(PingRequest(next));
    auto pong = link.peer().Recv();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ((*pong)["id"], next++);
  }
  // string ids stay strings, the empty one included
  link.peer().Send(json{{"jsonrpc", "2.0"}, {"id", ""}, {"method", "ping"}});
  auto pong = link.peer().Recv();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ((*pong)["id"], "");
}

TEST(LinkLimits, BrokenFramingIsAnsweredThenEndsTheConnection) {
  const std::string cases[] = {
      "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
      "Content-Length: x\r\n\r\n{}",
      "X-Nothing: 1\r\n\r\n{}",
      "Content-Length: 300000000\r\n\r\n{",
      "Content-Length: 2\n\n{}",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    LinkEnd link({}, Ping);
    link.peer().SendRaw(bytes);
    auto answer = link.peer().Recv();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["error"]["code"], CodeParseError);
    EXPECT_EQ((*answer)["id"], nullptr);
    EXPECT_TRUE(link.peer().WaitClosed());
    EXPECT_FALSE(link.conn().EndReason().empty());
  }
}

TEST(LinkLimits, InFlightMessagesAreBoundedPerConnection) {
  Gate gate;
  RpcConn::Options options;
  options.maxInFlight = 3;
  LinkEnd link(options, [&](const WireRequest& r) {
    if (r.Method == "block") gate.Pass();
    return std::string("true");
  });
  for (int i = 0; i < 10; ++i) link.peer().Send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "block"}});
  ASSERT_TRUE(WaitUntil([&] { return gate.Inside() == 3; }));
  gate.Open();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(link.peer().Recv().has_value()) << i;
  EXPECT_EQ(gate.most, 3);
  EXPECT_EQ(gate.Passed(), 10);
}

TEST(LinkLimits, HandlerThreadsAreBoundedAcrossConnections) {
  const size_t before = MaxHandlerThreads();
  SetMaxHandlerThreads(4);
  Gate gate;
  {
    std::vector<std::unique_ptr<LinkEnd>> links;
    for (int c = 0; c < 3; ++c) {
      links.push_back(std::make_unique<LinkEnd>(RpcConn::Options{}, [&](const WireRequest&) {
        gate.Pass();
        return std::string("true");
      }));
      for (int i = 0; i < 5; ++i) links.back()->peer().Send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "block"}});
    }
    ASSERT_TRUE(WaitUntil([&] { return gate.Inside() == 4; }));
    gate.Open();
    for (auto& l : links) {
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(l->peer().Recv().has_value());
    }
  }
  SetMaxHandlerThreads(before);
  EXPECT_EQ(gate.most, 4);
  EXPECT_EQ(gate.Passed(), 15);
}

TEST(LinkLimits, NotificationsAndChatRecordWritesKeepArrivalOrder) {
  std::mutex mu;
  std::vector<int> notes;
  std::map<std::string, int64_t> likes;
  std::atomic<int> handled{0};
  LinkEnd link({}, [&](const WireRequest& r) {
    auto p = json::parse(r.Params.value_or("{}"));
    // uneven work, so that handlers running side by side would finish out of order
    std::this_thread::yield();
    if (p.value("n", 0) % 7 == 0) std::this_thread::sleep_for(200us);
    std::lock_guard lock(mu);
    if (r.Method == "note") notes.push_back(p["n"].get<int>());
    if (r.Method == "chat/like") likes[p["requestId"].get<std::string>()] = p["like"].get<int64_t>();
    ++handled;
    return std::string("true");
  });
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) {
    link.peer().Send(json{{"jsonrpc", "2.0"}, {"method", "note"}, {"params", {{"n", i}}}});
    link.peer().Send(json{{"jsonrpc", "2.0"},
                          {"id", i},
                          {"method", "chat/like"},
                          {"params", {{"requestId", i % 2 ? "r-odd" : "r-even"}, {"sessionId", "s"}, {"like", i}, {"n", i}}}});
  }
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(link.peer().Recv().has_value()) << i;
  ASSERT_TRUE(WaitUntil([&] { return handled.load() == 2 * kCount; }));
  std::lock_guard lock(mu);
  std::vector<int> want(kCount);
  for (int i = 0; i < kCount; ++i) want[i] = i;
  EXPECT_EQ(notes, want);
  EXPECT_EQ(likes["r-odd"], kCount - 1);
  EXPECT_EQ(likes["r-even"], kCount - 2);
}

TEST(LinkLimits, RequestsAnsweredAtOnceSkipTheHandlerPoolButKeepTheirOrderKey) {
  const size_t before = MaxHandlerThreads();
  SetMaxHandlerThreads(1);
  Gate gate;
  RpcConn::Options options;
  // the first chat/like goes to the pool; a later one of the same record may not overtake it
  options.answersAtOnce = [](const WireRequest& r) {
    return r.Method == "ping" || (r.Method == "chat/like" && r.Id && r.Id->Number != 0);
  };
  {
    LinkEnd link(options, [&](const WireRequest& r) {
      if (r.Method == "block" || (r.Method == "chat/like" && r.Id->Number == 0)) gate.Pass();
      return std::string("true");
    });
    auto like = [](int id) {
      return json{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"method", "chat/like"},
                  {"params", {{"requestId", "r"}, {"sessionId", "s"}, {"like", 1}}}};
    };
    // the only handler thread is held by a chat/like; a request for another method waits behind it
    link.peer().Send(like(0));
    ASSERT_TRUE(WaitUntil([&] { return gate.Inside() == 1; }));
    link.peer().Send(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "block"}});
    link.peer().Send(like(1));
    link.peer().Send(PingRequest(7));
    auto first = link.peer().Recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["id"], 7) << "a ping is answered while every handler thread is busy";
    EXPECT_FALSE(link.peer().Recv(100ms).has_value()) << "chat/like 1 waits for chat/like 0";
    gate.Open();
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
      auto r = link.peer().Recv();
      ASSERT_TRUE(r.has_value()) << i;
      order.push_back((*r)["id"].get<int>());
    }
    EXPECT_LT(std::find(order.begin(), order.end(), 0), std::find(order.begin(), order.end(), 1));
  }
  SetMaxHandlerThreads(before);
}

TEST(LinkLimits, AStalledFrameEndsItsConnectionButIdlingDoesNot) {
  RpcConn::Options options;
  options.frameTimeout = 100ms;
  LinkEnd idle(options, Ping);
  struct Case {
    const char* bytes;
  } cases[] = {{"Content-Length: 10\r\n\r\n{\"id\""}, {"Content-Len"}, {"Content-Length: 10\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    LinkEnd stalled(options, Ping);
    stalled.peer().SendRaw(c.bytes);
    auto answer = stalled.peer().Recv();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["error"]["code"], CodeParseError);
    EXPECT_TRUE(stalled.peer().WaitClosed());
    EXPECT_NE(stalled.conn().EndReason().find("frame not finished in time"), std::string::npos) << stalled.conn().EndReason();
  }
  // the idle connection waited longer than a frame may take, between frames: it still answers
  idle.peer().Send(PingRequest(1));
  auto pong = idle.peer().Recv();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ((*pong)["id"], 1);
}

TEST(LinkLimits, APeerThatReadsNothingIsDropped) {
  RpcConn::Options options;
  options.writeTimeout = 100ms;
  const std::string big(256 * 1024, 'x');
  LinkEnd link(options, [big](const WireRequest&) { return json(big).dump(); });  // outlives the test body
  // requests whose answers the peer never reads: the socket fills up and the engine gives up on it
  std::thread sender([&] {
    for (int i = 0; i < 200 && !link.conn().Ended(); ++i) {
      link.peer().Send(PingRequest(i));
    }
  });
  const bool ended = WaitUntil([&] { return link.conn().Ended(); }, 10000ms);
  EXPECT_TRUE(ended);
  if (!ended) link.peer().CloseWrite();  // unblocks the sender of a connection that never ended
  sender.join();  // its sends fail once the engine's end is shut
}

TEST(LinkLimits, StdioEndsWithItsInputOrABrokenFrame) {
  struct Case {
    std::string input;
    std::string reason;
    bool answered;
  } cases[] = {
      {"", "end of stream", false},
      {"Content-Length: 33\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"note\"}", "end of stream", false},
      {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "duplicate Content-Length header", true},
      {"Content-Length: 5\r\n\r\n{}", "unexpected end of stream in a frame body", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    int toEngine[2], fromEngine[2];
    ASSERT_EQ(::pipe2(toEngine, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromEngine, O_CLOEXEC), 0);
    std::promise<std::string> ended;
    auto server = stdio::Server::NewStdioServer(nullptr, toEngine[0], fromEngine[1],
                                                [&](const std::string& reason) { ended.set_value(reason); });
    Peer peer(fromEngine[0], toEngine[1]);
    peer.SendRaw(c.input);
    peer.CloseWrite();
    auto reason = ended.get_future();
    ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
    EXPECT_NE(reason.get().find(c.reason), std::string::npos);
    auto answer = peer.Recv(c.answered ? 3000ms : 50ms);
    EXPECT_EQ(answer.has_value(), c.answered);
    if (answer) {
      EXPECT_EQ((*answer)["error"]["code"], CodeParseError);
    }
  }
}

}  // namespace
}  // namespace kemor::core::transport
