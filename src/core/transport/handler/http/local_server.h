#pragma once
// A small HTTP server on 127.0.0.1 for the engine's local listeners (login routes, profile page, the
// websocket link). It refuses requests addressed to any other host than its own loopback address and
// port, and cross-site requests whose Origin is not one of the engine's own loopback origins (a page
// reached through DNS rebinding names a foreign Host); it bounds the time and size of each request
// head. Included only by the .cpp files that serve requests: it carries the Beast types.

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::core::transport::handler::http {

namespace beast = boost::beast;
using HttpRequest = beast::http::request<beast::http::string_body>;
using HttpResponse = beast::http::response<beast::http::string_body>;

struct LocalServerOptions {
  // The whole request head (and a small body) must arrive within this time.
  std::chrono::milliseconds headerTimeout{10000};
  size_t headerLimit = 16 * 1024;
  size_t bodyLimit = 1 << 20;
  // Ports of the engine's other loopback listeners whose pages may call this one (besides its own).
  std::function<std::set<int>()> originPorts;
};

// True when the Host header names 127.0.0.1 or localhost with the given port.
bool HostAllowed(std::string_view host, int port);
// True when the Origin is http(s)://127.0.0.1 or localhost with one of the ports.
bool OriginAllowed(std::string_view origin, const std::set<int>& ports);

class LocalHttpServer {
 public:
  // Gets each admitted request with its connection; it answers (Respond) or takes the stream over.
  using Serve = std::function<void(HttpRequest request, beast::tcp_stream stream)>;

  LocalHttpServer(LocalServerOptions options, Serve serve);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: a port the system picks) and serves on threads of its own.
  base::Status Start(int port, int threads = 1);
  int Port() const { return port_; }
  // Stops accepting and ends the server's threads: connections still busy after a short grace are
  // abandoned (their owners should close them first).
  void Stop();
  // The server's I/O context; a connection taken over keeps it alive for as long as it exists.
  std::shared_ptr<boost::asio::io_context> Io();

  // Writes the response (closing the connection after it) in the background.
  static void Respond(beast::tcp_stream stream, HttpResponse response);
  // A plain-text response of the given status.
  static HttpResponse Text(const HttpRequest& request, beast::http::status status, std::string body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kemor::core::transport::handler::http
