#include "core/transport/handler/http/routes.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>
#include <cstdio>

#include "auth/login_server.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/transport/handler/http/local_server.h"

namespace kemor::core::transport::handler::http {

namespace logging = common::logging;
namespace bhttp = beast::http;

void MiddlewareServe::Use(std::vector<MiddlewareFunc> middlewares) {
  for (auto& m : middlewares) middlewares_.push_back(std::move(m));
}

void MiddlewareServe::Handle(const std::string& path, http::Route route) { routes_[path] = std::move(route); }

void MiddlewareServe::Serve(const LocalRequest& r, WrapResponseWriter& w) const {
  std::function<void(size_t)> run = [&](size_t i) {
    if (i == middlewares_.size()) {
      Dispatch(r, w);
      return;
    }
    middlewares_[i](w, r, [&, i] { run(i + 1); });
  };
  run(0);
}

void MiddlewareServe::Dispatch(const LocalRequest& r, WrapResponseWriter& w) const {
  if (auto it = routes_.find(r.path); it != routes_.end()) {
    it->second(w, r);
    return;
  }
  // the longest prefix route that covers the path
  const http::Route* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [p, route] : routes_) {
    if (p.ends_with('/') && r.path.starts_with(p) && p.size() > bestLen) {
      best = &route;
      bestLen = p.size();
    }
  }
  if (best) {
    (*best)(w, r);
    return;
  }
  if (routes_.contains(r.path + "/")) {
    w.SetHeader("Location", r.path + "/");
    w.WriteHeader(301);
    return;
  }
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

void LogRequest(WrapResponseWriter& w, const LocalRequest& r, const std::function<void()>& next) {
  auto begin = std::chrono::steady_clock::now();
  next();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  logging::Debugf("{} {} {} use time {}us content-length {}", r.method, w.StatusCode(), r.target, took.count(), w.ContentLength());
}

void ErrCatch(WrapResponseWriter& w, const LocalRequest&, const std::function<void()>& next) {
  try {
    next();
  } catch (...) {
    std::string why = errors::GetRecoverMessage(std::current_exception());
    logging::Errorf("Failed to handle request: {}, stack: {}", why, "");
    std::fprintf(stderr, "Failed to handle request: %s\n", why.c_str());
    w.WriteHeader(500);
    return;
  }
  if (w.StatusCode() == 404) w.Write(kNotFoundBanner);
}

namespace {

std::shared_ptr<MiddlewareServe> WithMiddlewares() {
  auto m = std::make_shared<MiddlewareServe>();
  m->Use({LogRequest, ErrCatch});
  return m;
}

}  // namespace

std::shared_ptr<MiddlewareServe> CreateHttpServer(std::shared_ptr<HttpHandler> handler) {
  auto m = WithMiddlewares();
  m->Handle("/auth/start", [handler](WrapResponseWriter& w, const LocalRequest& r) {
    // only a script of a page can POST here: an image or a link cannot open browser windows
    if (r.method != "POST") {
      w.SetHeader("Allow", "POST");
      w.WriteHeader(405);
      return;
    }
    (void)handler->LoginStart(base::Background());
  });
  m->Handle("/auth/callback", [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->LoginCallback(w, r); });
  m->Handle("/auth/loginWithOrganization",
            [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->LoginCallbackWithOrganization(w, r); });
  m->Handle("/profile", [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->HandleWebViewPage(w, r); });
  m->Handle("/ws", [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->HandleWebViewWebSocket(w, r); });
  m->Handle("/static/", [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->RequestStaticResources(w, r); });
  return m;
}

std::shared_ptr<MiddlewareServe> CreateProfileHandler(std::shared_ptr<HttpHandler> handler) {
  auto m = WithMiddlewares();
  m->Handle("/ws", [handler](WrapResponseWriter& w, const LocalRequest& r) { handler->HandleWebViewWebSocket(w, r); });
  return m;
}

namespace {

// A result page goes out as HTML with status 200.
class HtmlPage : public auth::PageWriter {
 public:
  explicit HtmlPage(WrapResponseWriter& w) : w_(w) {}
  void WriteHtml(const std::string& html) override {
    w_.SetHeader("Content-Type", "text/html; charset=utf-8");
    w_.Write(html);
  }

 private:
  WrapResponseWriter& w_;
};

std::string RawQuery(const LocalRequest& r) {
  auto q = r.target.find('?');
  return q == std::string::npos ? "" : r.target.substr(q + 1);
}

class AuthHttpHandler : public HttpHandler {
 public:
  void HandleWebViewPage(WrapResponseWriter& w, const LocalRequest&) override { NotServed(w); }
  void HandleWebViewWebSocket(WrapResponseWriter& w, const LocalRequest&) override { NotServed(w); }
  // No cross-origin header: only the browser's own navigation reaches the callbacks.
  void LoginCallback(WrapResponseWriter& w, const LocalRequest& r) override {
    auto server = auth::AuthServer();
    if (!server) return NotServed(w);
    HtmlPage page(w);
    server->LoginCallback(RawQuery(r), page);
  }
  void LoginCallbackWithOrganization(WrapResponseWriter& w, const LocalRequest& r) override {
    auto server = auth::AuthServer();
    if (!server) return NotServed(w);
    HtmlPage page(w);
    server->LoginCallbackWithOrganization(RawQuery(r), page);
  }
  void RequestStaticResources(WrapResponseWriter& w, const LocalRequest& r) override {
    auto res = auth::RequestStaticResources(r.target);
    w.SetHeader("Content-Type", res.content_type);
    w.Write(res.body);
  }
  std::pair<std::string, bool> LoginStart(const base::Context& ctx) override {
    auto server = auth::AuthServer();
    if (!server) return {"", false};
    return server->LoginStart(ctx);
  }

 private:
  static void NotServed(WrapResponseWriter& w) { w.WriteHeader(501); }
};

}  // namespace

std::shared_ptr<HttpHandler> NewAuthHttpHandler() { return std::make_shared<AuthHttpHandler>(); }

struct RouteListener::Impl {
  std::unique_ptr<LocalHttpServer> http;
};

RouteListener::RouteListener(std::shared_ptr<MiddlewareServe> routes, std::function<std::set<int>()> originPorts)
    : impl_(std::make_unique<Impl>()) {
  LocalServerOptions options;
  options.originPorts = std::move(originPorts);
  impl_->http = std::make_unique<LocalHttpServer>(options, [routes](HttpRequest req, beast::tcp_stream stream) {
    LocalRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    r.body = std::move(req.body());
    WrapResponseWriter w;
    routes->Serve(r, w);
    HttpResponse res{static_cast<bhttp::status>(w.StatusCode()), req.version()};
    for (const auto& [k, v] : w.Headers()) res.set(k, v);
    res.body() = w.Body();
    LocalHttpServer::Respond(std::move(stream), std::move(res));
  });
}

RouteListener::~RouteListener() { Stop(); }

base::Status RouteListener::Start(int port) { return impl_->http->Start(port, 1); }

int RouteListener::Port() const { return impl_->http->Port(); }

void RouteListener::Stop() {
  if (impl_ && impl_->http) impl_->http->Stop();
}

}  // namespace kemor::core::transport::handler::http
