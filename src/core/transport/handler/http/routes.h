#pragma once
// The route tables of the engine's loopback HTTP servers (browser login callbacks and the profile page),
// the middlewares around them (request log, crash guard) and their listener.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::core::transport::handler::http {

struct LocalRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The response of one request; remembers the status and the number of body bytes written.
class WrapResponseWriter {
 public:
  void WriteHeader(int status) { status_ = status; }
  void Write(std::string_view bytes) {
    body_.append(bytes);
    length_ += static_cast<int64_t>(bytes.size());
  }
  void SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
  int StatusCode() const { return status_; }
  int64_t ContentLength() const { return length_; }
  const std::string& Body() const { return body_; }
  const std::map<std::string, std::string>& Headers() const { return headers_; }

 private:
  int status_ = 200;
  int64_t length_ = 0;
  std::string body_;
  std::map<std::string, std::string> headers_;
};

using Route = std::function<void(WrapResponseWriter& w, const LocalRequest& r)>;
using MiddlewareFunc = std::function<void(WrapResponseWriter& w, const LocalRequest& r, const std::function<void()>& next)>;

// What the account side serves on the login and profile servers.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual void HandleWebViewPage(WrapResponseWriter& w, const LocalRequest& r) = 0;
  virtual void HandleWebViewWebSocket(WrapResponseWriter& w, const LocalRequest& r) = 0;
  virtual void LoginCallback(WrapResponseWriter& w, const LocalRequest& r) = 0;
  virtual void LoginCallbackWithOrganization(WrapResponseWriter& w, const LocalRequest& r) = 0;
  virtual std::pair<std::string, bool> LoginStart(const base::Context& ctx) = 0;
  virtual void RequestStaticResources(WrapResponseWriter& w, const LocalRequest& r) = 0;
};

// Middlewares (in the order given) around a route table: exact paths, and paths ending in "/" as
// prefixes (the path without its last "/" is redirected to it); anything else is 404.
class MiddlewareServe {
 public:
  void Use(std::vector<MiddlewareFunc> middlewares);
  void Handle(const std::string& path, Route route);
  void Serve(const LocalRequest& r, WrapResponseWriter& w) const;

 private:
  void Dispatch(const LocalRequest& r, WrapResponseWriter& w) const;
  std::vector<MiddlewareFunc> middlewares_;
  std::map<std::string, http::Route> routes_;
};

// Appended to every 404 answer.
inline constexpr std::string_view kNotFoundBanner = "kemor local server\n";

void LogRequest(WrapResponseWriter& w, const LocalRequest& r, const std::function<void()>& next);
void ErrCatch(WrapResponseWriter& w, const LocalRequest& r, const std::function<void()>& next);

// The login server's table: POST /auth/start, /auth/callback, /auth/loginWithOrganization, /profile,
// /ws and /static/.
std::shared_ptr<MiddlewareServe> CreateHttpServer(std::shared_ptr<HttpHandler> handler);
// The profile server's table: /ws only.
std::shared_ptr<MiddlewareServe> CreateProfileHandler(std::shared_ptr<HttpHandler> handler);

// The account side as the routes reach it: the process-wide login server's start, callbacks and page
// assets; the profile page and its websocket are not served yet (501).
std::shared_ptr<HttpHandler> NewAuthHttpHandler();

// Serves a route table on 127.0.0.1, refusing foreign Host and Origin headers.
class RouteListener {
 public:
  RouteListener(std::shared_ptr<MiddlewareServe> routes, std::function<std::set<int>()> originPorts = {});
  ~RouteListener();
  base::Status Start(int port);
  int Port() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemor::core::transport::handler::http
