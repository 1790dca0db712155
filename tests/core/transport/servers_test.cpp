#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/clock.h"
#include "core/transport/comm_server.h"
#include "core/transport/ipc/ipc_server.h"
#include "core/transport/manager/manager.h"
#include "core/transport/stdio/stdio_server.h"
#include "base/test_wait.h"
#include "core/transport/fakes.h"
#include "core/transport/peer.h"
#include "config/user_config.h"
#include "support/test_util.h"

namespace kemor::core::transport {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Peer;
using testing::MethodTableHandler;
using base::testing::Eventually;
namespace fs = std::filesystem;



// An engine with the manager and the IPC server on a socket in a temporary folder.
class IpcEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tmp_.File("kemor.sock");
    handler_ = std::make_shared<MethodTableHandler>();
    StartServer();
  }
  void StartServer() {
    mgr_ = manager::InitManagerInst(handler_);
    ipc_ = std::make_shared<ipc::IPCServer>(handler_, ipc::IPCServerConfig{path_, 0600});
    manager::RegisterServerToManager(ConnectionTypeIPC, ipc_, [ipc = ipc_] { ipc->Start(); });
    mgr_->Run(nullptr);
    ASSERT_TRUE(Eventually([&] { return ipc_->Listening(); }));
  }
  void TearDown() override {
    ipc_->Stop();
    SetManagerInst(nullptr);
  }
  std::unique_ptr<Peer> Connect() {
    auto p = Peer::Dial(path_);
    EXPECT_TRUE(p.has_value());
    std::unique_ptr<Peer> peer(*p);
    return peer;
  }

  kemor::testing::TempDir tmp_{"kt"};
  std::string path_;
  std::shared_ptr<MethodTableHandler> handler_;
  std::shared_ptr<manager::Manager> mgr_;
  std::shared_ptr<ipc::IPCServer> ipc_;
};

TEST_F(IpcEngine, AnswersPingUnknownMethodsAndNotNotifications) {
  auto peer = Connect();
  struct Case {
    json request;
    json wantId;
    json wantResult;
    std::string wantError;
  } cases[] = {
      {{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}, 7, {{"success", true}}, ""},
      {{{"jsonrpc", "2.0"}, {"id", "7"}, {"method", "ping"}, {"params", {{"any", 1}}}}, "7", {{"success", true}}, ""},
      {{{"jsonrpc", "2.0"}, {"id", ""}, {"method", "ping"}}, "", {{"success", true}}, ""},
      {{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "no/such"}}, 9, nullptr, "method not found: no/such"},
  };
  for (const auto& c : cases) {
    // a notification first: it must get no reply, so the next frame is the request's answer
    peer->Send(json{{"jsonrpc", "2.0"}, {"method", "ping"}});
    peer->Send(c.request);
    auto reply = peer->Recv();
    ASSERT_TRUE(reply.has_value()) << c.request.dump();
    EXPECT_EQ((*reply)["id"], c.wantId);
    EXPECT_EQ((*reply)["jsonrpc"], "2.0");
    if (c.wantError.empty()) {
      EXPECT_EQ((*reply)["result"], c.wantResult);
      EXPECT_FALSE(reply->contains("error"));
    } else {
      EXPECT_EQ((*reply)["error"]["code"], CodeMethodNotFound);
      EXPECT_EQ((*reply)["error"]["message"], c.wantError);
      EXPECT_FALSE(reply->contains("result"));
    }
  }
  EXPECT_FALSE(peer->Recv(100ms).has_value());
}

// Many clients at once, each with many requests in flight: every request answered at once is answered
// exactly once, in the order its connection sent it.
TEST_F(IpcEngine, ManyClientsGetEveryAnswerInTheirOrder) {
  handler_->atOnce = {"ping"};
  constexpr int kClients = 16, kEach = 300;
  std::vector<std::string> faults(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto peer = Connect();
      if (!peer) return;
      std::string burst;  // half the requests in one write, the rest one by one
      for (int i = 0; i < kEach / 2; ++i) {
        std::string body = json{{"jsonrpc", "2.0"}, {"id", c * 100000 + i}, {"method", "ping"}}.dump();
        burst += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      peer->SendRaw(burst);
      for (int i = kEach / 2; i < kEach; ++i) peer->Send(json{{"jsonrpc", "2.0"}, {"id", c * 100000 + i}, {"method", "ping"}});
      for (int i = 0; i < kEach; ++i) {
        auto reply = peer->Recv(10s);
        if (!reply) {
          faults[c] = fmt::format("no answer {}", i);
          return;
        }
        if ((*reply)["id"] != c * 100000 + i || (*reply)["result"] != json{{"success", true}}) {
          faults[c] = fmt::format("answer {} is {}", i, reply->dump());
          return;
        }
      }
      if (peer->Recv(50ms)) faults[c] = "an answer too many";
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(faults[c], "") << "client " << c;
}

TEST_F(IpcEngine, BadFrameClosesOnlyThatConnection) {
  auto bad = Connect();
  auto good = Connect();
  ASSERT_TRUE(Eventually([&] { return mgr_->ClientCount() == 2; }));
  bad->SendRaw("Content-Length: 2\n\n{}");
  EXPECT_TRUE(bad->WaitClosed());
  auto huge = Connect();
  huge->SendRaw("Content-Length: 4000000000\r\n\r\n{");
  EXPECT_TRUE(huge->WaitClosed());
  good->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  auto reply = good->Recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["success"], true);
  EXPECT_TRUE(Eventually([&] { return mgr_->ClientCount() == 1; }));
}

TEST_F(IpcEngine, SocketIsPrivateAndReplacesAStaleFile) {
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ipc_->Stop();
  ASSERT_FALSE(fs::exists(path_));  // removed on stop
  std::ofstream(path_) << "left by a crashed run";
  StartServer();
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IpcEngine, EngineRequestsReachTheClientAndFailWhenItLeaves) {
  std::promise<std::string> outcome;
  auto fut = outcome.get_future();
  handler_->Register("ask", [&outcome](const base::Context& ctx, const WireRequest&) -> base::Result<std::string> {
    std::string answer;
    auto st = SendRequest(ctx, "question", std::string(R"({"q":1})"), &answer);
    outcome.set_value(st ? "answer:" + answer : "error:" + st.error().String());
    if (!st) return base::Fail(st.error());
    return answer;
  });

  // answered: the reply carries the client's answer
  auto peer = Connect();
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ask"}});
  auto q = peer->Recv();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)["method"], "question");
  EXPECT_EQ((*q)["id"], 0);  // per-connection counter from 0
  EXPECT_EQ((*q)["params"], (json{{"q", 1}}));
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", 0}, {"result", {{"a", 2}}}});
  auto reply = peer->Recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"], (json{{"a", 2}}));
  EXPECT_EQ(fut.get(), R"(answer:{"a":2})");

  // the client leaves while the engine waits: the request fails at once
  outcome = std::promise<std::string>();
  fut = outcome.get_future();
  auto leaver = Connect();
  leaver->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ask"}});
  ASSERT_TRUE(leaver->Recv().has_value());
  leaver->Close();
  ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(fut.get(), "error:jsonrpc2: connection is closed");
  EXPECT_TRUE(Eventually([&] { return ipc_->GetClientList().size() == 1 && mgr_->ClientCount() == 1; }));
}

TEST_F(IpcEngine, SlowRequestDoesNotHoldUpTheNext) {
  std::promise<void> release;
  auto released = release.get_future().share();
  handler_->Register("slow", [released](const base::Context&, const WireRequest&) -> base::Result<std::string> {
    released.wait();
    return std::string("\"slow\"");
  });
  auto peer = Connect();
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "slow"}});
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  auto first = peer->Recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["id"], 2);
  release.set_value();
  auto second = peer->Recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["id"], 1);
}

TEST_F(IpcEngine, BroadcastWaitsThreeSecondsForASilentClient) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto answering = Connect();
  auto silent = Connect();
  ASSERT_TRUE(Eventually([&] { return ipc_->GetClientList().size() == 2; }));
  auto done = std::async(std::launch::async, [&] { WsInst()->BroadcastClient(base::Background(), "config/changeGlobal", std::string("{}")); });
  auto q1 = answering->Recv();
  auto q2 = silent->Recv();
  ASSERT_TRUE(q1 && q2);
  EXPECT_EQ((*q1)["method"], "config/changeGlobal");
  EXPECT_TRUE(q1->contains("id"));  // a request, not a notification
  answering->Send(json{{"jsonrpc", "2.0"}, {"id", (*q1)["id"]}, {"result", nullptr}});
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(3s);
  EXPECT_EQ(done.wait_for(3s), std::future_status::ready);

  // "auth/report" style broadcasts are notifications on this server
  WsInst()->BroadcastWithNotify(base::Background(), "auth/report", std::nullopt);
  auto n = answering->Recv();
  ASSERT_TRUE(n.has_value());
  EXPECT_FALSE(n->contains("id"));
  base::SetClock(nullptr);
}

TEST_F(IpcEngine, RequestTimeoutAndCancellation) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  std::promise<std::string> outcome;
  auto fut = outcome.get_future();
  std::string untouched = "untouched";
  handler_->Register("slowclient", [&](const base::Context& ctx, const WireRequest&) -> base::Result<std::string> {
    auto st = SendRequestWithTimeout(ctx, "question", std::nullopt, &untouched, 2s);
    outcome.set_value(st ? "ok" : st.error().String());
    return std::string("null");
  });
  auto peer = Connect();
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "slowclient"}});
  auto q = peer->Recv();
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->contains("params"));
  ASSERT_TRUE(clock->WaitForTimers(2));  // our limit and the call's own deadline
  clock->Advance(2s);
  ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(fut.get(), "timeout");
  peer->Send(json{{"jsonrpc", "2.0"}, {"id", (*q)["id"]}, {"result", "late"}});  // a late answer
  ASSERT_TRUE(peer->Recv().has_value());
  EXPECT_EQ(untouched, "untouched");
  base::SetClock(nullptr);

  // the caller's context ends while waiting
  auto [ctx, cancel] = base::WithCancel(WithClient(base::Background(), ipc_->GetClientList().at(0)));
  auto waiting = std::async(std::launch::async, [ctx = ctx] { return SendRequest(ctx, "question", std::nullopt, nullptr); });
  ASSERT_TRUE(peer->Recv().has_value());
  cancel();
  auto st = waiting.get();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrCanceled));
}

TEST_F(IpcEngine, SequentialNotifierKeepsOrderAfterSendersEnded) {
  auto peer = Connect();
  ASSERT_TRUE(Eventually([&] { return ipc_->GetClientList().size() == 1; }));
  auto client = ipc_->GetClientList().at(0);
  auto notifier = NewSequentialNotifier(1000);
  for (int i = 0; i < 3; ++i) {
    auto [ctx, cancel] = base::WithCancel(WithClient(base::Background(), client));
    ASSERT_TRUE(notifier->SendNotification(ctx, "chat/answer", json{{"n", i}}.dump()));
    cancel();  // the sender's context ends at once
  }
  ASSERT_TRUE(notifier->CloseAndWait());
  for (int i = 0; i < 3; ++i) {
    auto n = peer->Recv();
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ((*n)["params"]["n"], i);
  }
  EXPECT_TRUE(notifier->SendNotification(WithClient(base::Background(), client), "chat/answer", "{}"));  // dropped
  EXPECT_FALSE(peer->Recv(100ms).has_value());
}

TEST_F(IpcEngine, SettingsChangesAreBroadcastAsRequests) {
  auto store = config::NewMemoryUserConfigManager();
  config::SetUserConfig(store);
  RegisterConfigBroadcastListener();
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Eventually([&] { return ipc_->GetClientList().size() == 2; }));
  ASSERT_TRUE(store->Update("httpProxy", "http://127.0.0.1:3128"));
  for (auto* peer : {a.get(), b.get()}) {
    auto q = peer->Recv();
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ((*q)["method"], "config/changeGlobal");
    EXPECT_TRUE(q->contains("id"));
    EXPECT_EQ((*q)["params"], json::parse(config::ConfigToJson(store->GetConfig()).dump()));
    EXPECT_EQ((*q)["params"]["httpProxy"], "http://127.0.0.1:3128");
    peer->Send(json{{"jsonrpc", "2.0"}, {"id", (*q)["id"]}, {"result", nullptr}});
  }
  config::SetUserConfig(nullptr);
}

// ---- manager alone ---------------------------------------------------------------------------------

class CountingHandler : public Handler {
 public:
  base::Status Deliver(const base::Context&, WireRequest) override { return base::Ok(); }
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr&) override { return definition::IdeConfig{"series"}; }
  void UnregisterClient(const ClientPtr&) override { ++unregistered; }
  std::atomic<int> unregistered{0};
};

TEST(Manager, ClientsAndIdleTimer) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto handler = std::make_shared<CountingHandler>();
  manager::Manager m(handler);
  auto ipcServer = std::make_shared<testing::FakeRegistry>();
  m.RegisterServer(ConnectionTypeIPC, ipcServer);
  std::atomic<int> fired{0};
  auto timer = std::make_shared<IdleTimer>(IdleUnlimitedTimeout, [&] { ++fired; });
  m.Run(timer);
  auto a = NewIPCClient(), b = NewIPCClient();
  auto ws = std::make_shared<Client>(ConnectionTypeWebSocket);

  m.Register(a);
  EXPECT_FALSE(timer->Running());  // the first client stops it
  m.Register(a);
  EXPECT_EQ(m.ClientCount(), 1u);
  m.Register(ws);  // no server for its type: not added
  EXPECT_EQ(m.ClientCount(), 1u);
  m.Register(b);
  m.Unregister(a);
  EXPECT_FALSE(timer->Running());
  m.Unregister(b);
  EXPECT_TRUE(timer->Running());  // the last one left: 10 minutes
  m.Unregister(b);
  EXPECT_EQ(handler->unregistered, 3);  // called every time
  EXPECT_EQ(m.ClientCount(), 0u);

  clock->Advance(IdleTimeout - 1s);
  EXPECT_EQ(fired, 0);
  clock->Advance(1s);
  EXPECT_TRUE(Eventually([&] { return fired == 1; }));
  base::SetClock(nullptr);
}

TEST(Manager, ErrorsAndClientList) {
  auto handler = std::make_shared<CountingHandler>();
  auto mp = std::make_shared<manager::Manager>(handler);
  auto& m = *mp;
  SetManagerInst(mp);
  auto s1 = std::make_shared<testing::FakeRegistry>(), s2 = std::make_shared<testing::FakeRegistry>();
  auto shared = testing::NewClientOf(std::make_shared<testing::RecordingPeer>()), only = NewStdioClient();
  s1->clients = {shared};
  s2->clients = {shared, only};
  m.RegisterServer(ConnectionTypeIPC, s1);
  m.RegisterServer(ConnectionTypeStdio, s2);
  EXPECT_EQ(m.GetClientList(), (std::vector<ClientPtr>{shared, only}));

  auto st = SendNotification(base::Background(), "m", std::nullopt);
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().As<Error>(), nullptr);
  EXPECT_EQ(st.error().As<Error>()->Code, CodeInternalError);
  EXPECT_EQ(st.error().String(), "no client found in context");

  auto ws = std::make_shared<Client>(ConnectionTypeWebSocket);
  WireRequest req{"ping", std::nullopt, std::nullopt, ID{"", 1}, false};
  EXPECT_EQ(ReplyToClient(WithClient(base::Background(), ws), req, "1", std::nullopt).error().String(), "client not found in context");
  EXPECT_EQ(SendNotificationToClient(base::Background(), ws, "m", std::nullopt).error().String(), "client not found in any server");
  EXPECT_EQ(m.GetIdeInfo(ws).error().String(), "client not found in any server");
  EXPECT_TRUE(ReplyToClient(WithClient(base::Background(), shared), req, "1", std::nullopt).has_value());
  SetManagerInst(nullptr);
}

TEST(Manager, QuietMethods) {
  struct Case {
    const char* method;
    base::Duration rt;
    bool skip;
  } cases[] = {{"chat/answer", 3ms, true}, {"chat/answer", 5ms, true}, {"chat/answer", 8ms, false},
               {"session/update", 1ms, true}, {"Chat/answer", 1ms, false}, {"ping", 1ms, false}};
  for (const auto& c : cases) EXPECT_EQ(manager::shouldSkipLogging(c.method, c.rt), c.skip) << c.method;
}

// ---- socket path -----------------------------------------------------------------------------------

TEST(SocketPath, FallsBackWhenTooLong) {
  std::string longHome = "/" + std::string(100, 'h');
  kemor::testing::TempDir tmp("kt");
  std::string dir = tmp.Path().string();
  struct Case {
    ipc::SocketPathInputs in;
    std::string want;
  } cases[] = {
      {{"/work/t", "/tmp/x", "/home/u", 42}, "/work/t/kemor.sock"},
      {{longHome, "/var/tmp/", "/home/u", 42}, "/var/tmp/kemor-42.sock"},
      {{longHome, "", "/home/u", 42}, "/tmp/kemor-42.sock"},
      {{longHome, longHome, dir, 7}, dir + "/.kemor/kemor-7.sock"},
      {{longHome, longHome, "", 7}, "/tmp/kemor-7.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::GenerateDomainSocketPath("kemor", c.in), c.want);
}

// ---- stdio -----------------------------------------------------------------------------------------

TEST(Stdio, OneConnectionOnTwoStreams) {
  int toEngine[2], fromEngine[2];
  ASSERT_EQ(pipe2(toEngine, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromEngine, O_CLOEXEC), 0);
  auto handler = std::make_shared<MethodTableHandler>();
  auto server = stdio::Server::NewStdioServer(handler, toEngine[0], fromEngine[1]);
  SetWsInst(server);
  Peer peer(fromEngine[0], toEngine[1]);

  peer.Send(json{{"jsonrpc", "2.0"}, {"method", "ping"}});
  peer.Send(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}});
  auto reply = peer.Recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->dump(), R"({"id":5,"jsonrpc":"2.0","result":{"success":true}})");
  peer.Send(json{{"jsonrpc", "2.0"}, {"id", 6}, {"method", "nope"}});
  reply = peer.Recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["error"]["code"], CodeMethodNotFound);

  // broadcasts are notifications; the first engine request has id 0
  server->BroadcastClient(base::Background(), "config/changeGlobal", std::string("{}"));
  auto b = peer.Recv();
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->contains("id"));
  auto call = std::async(std::launch::async, [&] {
    std::string r;
    // a context without a client: the server's only client
    auto st = SendRequest(base::Background(), "tool/invoke", std::nullopt, &r);
    return st ? r : "error:" + st.error().String();
  });
  auto q = peer.Recv();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)["id"], 0);
  peer.Send(json{{"jsonrpc", "2.0"}, {"id", 0}, {"result", 11}});
  EXPECT_EQ(call.get(), "11");

  // the end of standard input ends the connection; the client stays listed, requests fail at once
  peer.CloseWrite();
  ASSERT_TRUE(Eventually([&] { return server->Conn()->Ended(); }));
  EXPECT_EQ(server->GetClientList().size(), 1u);
  EXPECT_FALSE(SendRequest(base::Background(), "x", std::nullopt, nullptr).has_value());
  SetWsInst(nullptr);
}

}  // namespace
}  // namespace kemor::core::transport

namespace kemor::core::transport {
namespace {

// While the engine starts, the link answers at-once methods and holds the rest until every module is up.
TEST(GatedHandlerTest, HoldsAllButAtOnceMethodsUntilOpened) {
  auto inner = std::make_shared<testing::MethodTableHandler>();
  inner->atOnce = {"ping"};
  std::atomic<int> pings{0}, works{0};
  inner->Register("ping", [&](const base::Context&, const WireRequest&) -> base::Result<std::string> {
    ++pings;
    return std::string("{}");
  });
  inner->Register("work", [&](const base::Context&, const WireRequest&) -> base::Result<std::string> {
    ++works;
    return std::string("{}");
  });
  base::Chan<bool> opened;
  GatedHandler gate(inner, opened);
  EXPECT_TRUE(gate.AnswersAtOnce("ping"));
  auto request = [](const char* method) {
    WireRequest r;
    r.Method = method;
    r.Id = ID{"", 1};
    return r;
  };
  (void)gate.Deliver(base::Background(), request("ping"));
  EXPECT_EQ(pings.load(), 1);

  // a held message whose connection ends is not delivered
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto dropped = std::async(std::launch::async, [&, ctx = ctx] { return gate.Deliver(ctx, request("work")); });
  cancel();
  ASSERT_EQ(dropped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(dropped.get().has_value());

  auto held = std::async(std::launch::async, [&] { return gate.Deliver(base::Background(), request("work")); });
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(works.load(), 0);
  opened.Close();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(works.load(), 1);
  (void)gate.Deliver(base::Background(), request("work"));
  EXPECT_EQ(works.load(), 2);
}

}  // namespace
}  // namespace kemor::core::transport
