#include "core/transport/handler/http/local_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/logging/logging.h"

namespace kemor::core::transport::handler::http {

namespace net = boost::asio;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

namespace {

// "host[:port]" split; nullopt when the port is missing or not a number.
std::optional<std::pair<std::string_view, int>> SplitHostPort(std::string_view hp) {
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  int port = 0;
  auto digits = hp.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return std::pair{hp.substr(0, colon), port};
}

bool Loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

}  // namespace

bool HostAllowed(std::string_view host, int port) {
  auto hp = SplitHostPort(host);
  return hp && Loopback(hp->first) && hp->second == port;
}

bool OriginAllowed(std::string_view origin, const std::set<int>& ports) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  auto hp = SplitHostPort(rest);
  return hp && Loopback(hp->first) && ports.contains(hp->second);
}

struct LocalHttpServer::Impl {
  LocalServerOptions options;
  Serve serve;
  std::shared_ptr<net::io_context> ioRef = std::make_shared<net::io_context>();
  net::io_context& io = *ioRef;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::mutex runMu;
  std::condition_variable runCv;
  int running = 0;
  int port = 0;

  void Accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) Read(beast::tcp_stream(std::move(socket)));
      Accept();
    });
  }

  struct Conn {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    explicit Conn(beast::tcp_stream s) : stream(std::move(s)) {}
  };

  void Read(beast::tcp_stream stream) {
    auto conn = std::make_shared<Conn>(std::move(stream));
    conn->parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
    conn->parser.body_limit(options.bodyLimit);
    conn->stream.expires_after(options.headerTimeout);
    bhttp::async_read(conn->stream, conn->buffer, conn->parser, [this, conn](beast::error_code ec, size_t) {
      if (ec) {
        // a slow, oversized or broken request head: close without an answer
        beast::error_code ignored;
        conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      conn->stream.expires_never();
      HttpRequest req = conn->parser.release();
      if (!HostAllowed(req[bhttp::field::host], port)) {
        Respond(std::move(conn->stream), Text(req, bhttp::status::forbidden, "Forbidden"));
        return;
      }
      if (auto origin = req[bhttp::field::origin]; !origin.empty()) {
        std::set<int> ports = options.originPorts ? options.originPorts() : std::set<int>{};
        ports.insert(port);
        if (!OriginAllowed(origin, ports)) {
          Respond(std::move(conn->stream), Text(req, bhttp::status::forbidden, "Forbidden"));
          return;
        }
      }
      serve(std::move(req), std::move(conn->stream));
    });
  }
};

LocalHttpServer::LocalHttpServer(LocalServerOptions options, Serve serve) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->serve = std::move(serve);
}

LocalHttpServer::~LocalHttpServer() { Stop(); }

base::Status LocalHttpServer::Start(int port, int threads) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return base::Failf("listen tcp 127.0.0.1:{}: {}", port, ec.message());
  }
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->port = port_;
  impl_->work.emplace(net::make_work_guard(impl_->io));
  impl_->Accept();
  impl_->running = std::max(threads, 1);
  for (int i = 0; i < impl_->running; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      impl->io.run();
      std::lock_guard lock(impl->runMu);
      --impl->running;
      impl->runCv.notify_all();
    });
  }
  return base::Ok();
}

void LocalHttpServer::Stop() {
  if (!impl_ || impl_->threads.empty()) return;
  net::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->work.reset();
  {
    // the work in flight (answers being written, connections closing) is given a moment to finish
    std::unique_lock lock(impl_->runMu);
    impl_->runCv.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->running == 0; });
  }
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  impl_->threads.clear();
}

std::shared_ptr<net::io_context> LocalHttpServer::Io() { return impl_->ioRef; }

void LocalHttpServer::Respond(beast::tcp_stream stream, HttpResponse response) {
  struct Out {
    beast::tcp_stream stream;
    HttpResponse response;
  };
  auto out = std::make_shared<Out>(Out{std::move(stream), std::move(response)});
  out->response.keep_alive(false);
  out->response.prepare_payload();
  out->stream.expires_after(std::chrono::seconds(10));
  bhttp::async_write(out->stream, out->response, [out](beast::error_code, size_t) {
    beast::error_code ignored;
    out->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  });
}

HttpResponse LocalHttpServer::Text(const HttpRequest& request, bhttp::status status, std::string body) {
  HttpResponse res{status, request.version()};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

}  // namespace kemor::core::transport::handler::http
