// The engine's link: a ping round trip over the websocket beside the same over the unix socket, and
// notifications streamed into one websocket client through its queue.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/transport/handler/websocket/websocket_serve.h"
#include "core/transport/ipc/ipc_server.h"
#include "core/transport/manager/manager.h"
#include "core/transport/stream.h"
#include "core/transport/websocket_server.h"

namespace kemor::core::transport {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

class PingOnly : public Handler {
 public:
  base::Status Deliver(const base::Context& ctx, WireRequest request) override {
    if (!request.Id) return base::Ok();
    return ReplyToClient(ctx, request, std::string(R"({"success":true})"), std::nullopt);
  }
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr&) override { return base::Failf("none"); }
  void UnregisterClient(const ClientPtr&) override {}
  // As in the engine, a ping is answered on the reader thread.
  bool AnswersAtOnce(const std::string& method) const override { return method == "ping"; }
};

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Both servers of one engine, made once for the program.
struct Link {
  std::shared_ptr<PingOnly> handler = std::make_shared<PingOnly>();
  std::shared_ptr<manager::Manager> mgr = manager::InitManagerInst(handler);
  std::shared_ptr<WebsocketServer> ws = NewWebsocketServer(handler);
  std::unique_ptr<handler::websocket::WebsocketListener> listener;
  std::shared_ptr<ipc::IPCServer> ipc;
  std::string path;

  Link() {
    manager::RegisterServerToManager(ConnectionTypeWebSocket, ws);
    path = (std::filesystem::temp_directory_path() / fmt::format("kemor-bench-{}.sock", ::getpid())).string();
    ipc = std::make_shared<ipc::IPCServer>(handler, ipc::IPCServerConfig{path, 0600});
    manager::RegisterServerToManager(ConnectionTypeIPC, ipc, [this] { ipc->Start(); });
    mgr->Run(nullptr);
    listener = std::make_unique<handler::websocket::WebsocketListener>(ws);
    (void)listener->Start(0);
    while (!ipc->Listening()) std::this_thread::yield();
  }
};

Link& TheLink() {
  static auto* link = new Link();  // lives until the program ends
  return *link;
}

struct WsClient {
  net::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buf;
  explicit WsClient(int port) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws.handshake(fmt::format("127.0.0.1:{}", port), "/");
    ws.read_message_max(64u << 20);
    ws.text(true);
  }
  void Send(const std::string& framed) { ws.write(net::buffer(framed)); }
  size_t Read() {
    buf.consume(buf.size());
    return ws.read(buf);
  }
};

void Percentiles(benchmark::internal::Benchmark* b) {
  b->Repetitions(15)->ReportAggregatesOnly(true)->ComputeStatistics("p99", [](const std::vector<double>& v) {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(s.size())))];
  });
}

void BM_PingWebsocket(benchmark::State& state) {
  WsClient c(TheLink().listener->Port());
  const std::string framed = AddJsonrpcHeader(kPing);
  for (auto _ : state) {
    c.Send(framed);
    benchmark::DoNotOptimize(c.Read());
  }
}
BENCHMARK(BM_PingWebsocket)->Apply(Percentiles)->UseRealTime();

void BM_PingUnixSocket(benchmark::State& state) {
  auto& link = TheLink();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, link.path.data(), link.path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  FdStream stream(fd, fd, true);
  FrameReader reader(stream);
  const std::string framed = AddJsonrpcHeader(kPing);
  for (auto _ : state) {
    (void)stream.WriteAll(framed);
    benchmark::DoNotOptimize(reader.Next());
  }
}
BENCHMARK(BM_PingUnixSocket)->Apply(Percentiles)->UseRealTime();

// Floor: a websocket echo of the same bytes over Beast alone, without the engine's link.
void BM_PingRawBeastEchoFloor(benchmark::State& state) {
  net::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  int port = acc.local_endpoint().port();
  std::thread echo([&] {
    beast::websocket::stream<tcp::socket> ws(acc.accept());
    ws.accept();
    beast::flat_buffer b;
    beast::error_code ec;
    for (;;) {
      ws.read(b, ec);
      if (ec) return;
      ws.write(b.data(), ec);
      b.consume(b.size());
      if (ec) return;
    }
  });
  {
    WsClient c(port);
    const std::string framed = AddJsonrpcHeader(kPing);
    for (auto _ : state) {
      c.Send(framed);
      benchmark::DoNotOptimize(c.Read());
    }
    c.ws.close(beast::websocket::close_code::normal);
  }
  echo.join();
}
BENCHMARK(BM_PingRawBeastEchoFloor)->Apply(Percentiles)->UseRealTime();

// Notifications written into one websocket client through its 512-message queue, as fast as it reads.
void BM_NotificationsIntoOneClient(benchmark::State& state) {
  auto& link = TheLink();
  WsClient c(link.listener->Port());
  c.Send(AddJsonrpcHeader(kPing));
  c.Read();
  auto clients = link.ws->GetClientList();
  ClientPtr target = clients.back();
  const RawMessage params = std::string(R"({"text":"a streamed piece of an answer"})");
  constexpr int kBatch = 2000;
  for (auto _ : state) {
    std::thread sender([&] {
      for (int i = 0; i < kBatch; ++i) (void)SendNotificationToClient(base::Background(), target, "chat/answer", params);
    });
    for (int i = 0; i < kBatch; ++i) c.Read();
    sender.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  c.ws.close(beast::websocket::close_code::normal);
}
BENCHMARK(BM_NotificationsIntoOneClient)->UseRealTime()->Unit(benchmark::kMillisecond);

// A second client's ping while another client sends 10 MiB messages.
void BM_PingBesideLargeMessages(benchmark::State& state) {
  auto& link = TheLink();
  std::atomic<bool> stop{false};
  std::thread big([&] {
    WsClient heavy(link.listener->Port());
    // a notification: nothing is answered, so the heavy client never has to read
    const std::string framed = "Content-Length: 1\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"noop\",\"params\":\"" +
                               std::string(maxMessageSize - 128, 'x') + "\"}";
    beast::error_code ec;
    while (!stop.load() && !ec) heavy.ws.write(net::buffer(framed), ec);
    heavy.ws.close(beast::websocket::close_code::normal, ec);
  });
  WsClient c(link.listener->Port());
  const std::string framed = AddJsonrpcHeader(kPing);
  for (auto _ : state) {
    c.Send(framed);
    benchmark::DoNotOptimize(c.Read());
  }
  stop.store(true);
  big.join();
}
BENCHMARK(BM_PingBesideLargeMessages)->Apply(Percentiles)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemor::core::transport
