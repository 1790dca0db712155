#include "common/remoting/client/client_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/remoting/capture_logger.h"
#include "common/remoting/client/test_servers.h"
#include "common/remoting/provider/provider.h"

namespace kemor::common::remoting::client {
namespace {

using testing_servers::HttpProxy;
using testing_servers::HttpReply;
using testing_servers::HttpServer;
using testing_servers::Socks5Proxy;

using ::kemor::remoting_testing::CaptureLogger;

class FakeResolver final : public dns::Resolver {
 public:
  std::map<std::string, std::vector<std::string>> answers;
  base::Result<std::vector<std::string>> LookupHost(const base::Context&, std::string_view host) override {
    auto it = answers.find(std::string(host));
    return it == answers.end() ? std::vector<std::string>{} : it->second;
  }
};

class FakeDnsClient final : public dns::Client {
 public:
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::atomic<bool> enabled{true};
  std::vector<std::pair<std::string, bool>> prewarmed;
  std::map<std::string, std::vector<std::string>> fallback;
  std::shared_ptr<dns::Resolver> GetResolver() override { return resolver; }
  bool IsEnabled() override { return enabled; }
  bool IsHealthy() override { return false; }
  void PrewarmDomain(std::string_view d, bool async) override { prewarmed.emplace_back(std::string(d), async); }
  void SetEnabled(bool on) override { enabled = on; }
  void SetFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips) override { fallback = ips; }
};

const CurlTransport* Curl(const std::shared_ptr<Client>& c) {
  return dynamic_cast<const CurlTransport*>(c->OwnTransport().get());
}

base::Result<Response> Get(const std::shared_ptr<Client>& c, const std::string& url) {
  Request r;
  r.url = url;
  return c->Do(base::Background(), r);
}

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n.c_str());
    }
  }
  ~EnvGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

const std::vector<std::string> kProxyVars = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"};

TEST(ProxyManager, ModesAndEffectiveUrl) {
  struct Case {
    ProxyConfig cfg;
    bool enabled;
    std::string url;
  };
  const Case cases[] = {
      {{"manual", "http://p:1", "http://s:2"}, true, "http://p:1"},
      {{"manual", "", "http://s:2"}, false, ""},
      {{"system", "http://p:1", "http://s:2"}, true, "http://s:2"},
      {{"system", "http://p:1", ""}, false, ""},
      {{"Manual", "http://p:1", ""}, false, ""},
      {{"", "http://p:1", "http://s:2"}, false, ""},
  };
  ProxyManager pm;
  for (const auto& c : cases) {
    pm.SetConfig(c.cfg);
    EXPECT_EQ(pm.IsProxyEnabled(), c.enabled) << c.cfg.ProxyMode;
    EXPECT_EQ(pm.GetEffectiveProxyURL(), c.url) << c.cfg.ProxyMode;
  }
}

TEST(ProxyManager, SystemProxyFromEnvironment) {
  EnvGuard guard(kProxyVars);
  EXPECT_EQ(GetSystemProxy(), "");
  ::setenv("all_proxy", "socks5://a:1", 1);
  EXPECT_EQ(GetSystemProxy(), "socks5://a:1");
  ::setenv("HTTPS_PROXY", "", 1);  // empty counts as unset
  ::setenv("https_proxy", "http://lower:2", 1);
  EXPECT_EQ(GetSystemProxy(), "http://lower:2");
  ::setenv("HTTPS_PROXY", "http://upper:3", 1);
  EXPECT_EQ(GetSystemProxy(), "http://upper:3");
}

TEST(ProxyManager, RedactsPasswords) {
  EXPECT_EQ(RedactURL("http://user:secret@proxy:8080"), "http://user:xxxxx@proxy:8080/");
  EXPECT_EQ(RedactURL("socks5://proxy:1080"), "socks5://proxy:1080");
}

TEST(Providers, DefaultsAndNullSetters) {
  auto before = provider::GetAuthProvider();
  EXPECT_FALSE(before->GetUserInfo().has_value());
  Request r;
  EXPECT_TRUE(before->AuthenticateRequest(r, "/p", "{}"));
  EXPECT_TRUE(r.headers.empty());
  provider::SetAuthProvider(nullptr);
  EXPECT_EQ(provider::GetAuthProvider(), before);
  auto proxy_before = provider::GetProxyConfigProvider();
  provider::SetProxyConfigProvider(nullptr);
  EXPECT_EQ(provider::GetProxyConfigProvider(), proxy_before);
  EXPECT_FALSE(proxy_before->IsProxyEnabled());
  auto log_before = logging::GetLogger();
  logging::SetLogger(nullptr);
  EXPECT_EQ(logging::GetLogger(), log_before);
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = NewClientManager();
    log_ = std::make_shared<CaptureLogger>();
    manager_->SetLogger(log_);
    logging::SetLogger(log_);
  }
  void TearDown() override { logging::SetLogger(std::make_shared<logging::NopLogger>()); }
  void Manual(const std::string& url) { manager_->SetProxyConfig({"manual", url, ""}); }

  EnvGuard env_{kProxyVars};
  std::shared_ptr<ClientManager> manager_;
  std::shared_ptr<CaptureLogger> log_;
  HttpServer server_;
};

TEST_F(ManagerTest, DirectRequestsReuseConnections) {
  manager_->RegisterAndCreateClient("default", std::chrono::seconds(5), 5);
  auto c = manager_->MustGetClient("default");
  for (int i = 0; i < 3; ++i) {
    auto r = Get(c, server_.url("/a" + std::to_string(i)));
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok:/a" + std::to_string(i));
  }
  EXPECT_EQ(server_.connections(), 1);
  // No compression is asked for unless the caller sets it.
  EXPECT_EQ(server_.requests()[0].Header("Accept-Encoding"), "");

  Request post;
  post.method = "POST";
  post.url = server_.url("/post");
  post.body = R"({"a":1})";
  post.SetHeader("Content-Type", "application/json");
  auto r = c->Do(base::Background(), post);
  ASSERT_TRUE(r);
  auto last = server_.requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.body, R"({"a":1})");
  EXPECT_EQ(last.Header("Content-Type"), "application/json");
}

TEST_F(ManagerTest, ThroughEachProxyKind) {
  HttpProxy http_proxy;
  Socks5Proxy socks;
  Socks5Proxy socks_auth("kemor", "pa:ss");
  struct Case {
    std::string proxy;
    std::string target_host;
    std::function<bool()> saw;
  };
  std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(http_proxy.port()), "127.0.0.1",
       [&] { return !http_proxy.seen().empty() && http_proxy.seen().back() == "GET http://127.0.0.1:" + port + "/via HTTP/1.1"; }},
      {"  socks5://127.0.0.1:" + std::to_string(socks.port()) + "  ", "127.0.0.1",
       [&] { return !socks.seen().empty() && socks.seen().back().atyp == 1 && socks.seen().back().host == "127.0.0.1"; }},
      {"socks5h://127.0.0.1:" + std::to_string(socks.port()), "localhost",
       [&] { return !socks.seen().empty() && socks.seen().back().atyp == 3 && socks.seen().back().host == "localhost"; }},
      {"SOCKS5://kemor:pa%3Ass@127.0.0.1:" + std::to_string(socks_auth.port()), "127.0.0.1",
       [&] { return socks_auth.seen().size() == 1 && socks_auth.auth_failures() == 0; }},
  };
  for (const auto& c : cases) {
    Manual(c.proxy);
    manager_->RegisterAndCreateClient("p", std::chrono::seconds(5), 0);
    auto r = Get(manager_->MustGetClient("p"), "http://" + c.target_host + ":" + port + "/via");
    ASSERT_TRUE(r) << c.proxy << ": " << r.error().String();
    EXPECT_EQ(r->body, "ok:/via") << c.proxy;
    EXPECT_TRUE(c.saw()) << c.proxy;
  }
  Manual("socks5://kemor:wrong@127.0.0.1:" + std::to_string(socks_auth.port()));
  manager_->RegisterAndCreateClient("p", std::chrono::seconds(5), 0);
  EXPECT_FALSE(Get(manager_->MustGetClient("p"), server_.url("/x")));
  EXPECT_EQ(socks_auth.auth_failures(), 1);
}

TEST_F(ManagerTest, UnusableProxyUrls) {
  // An unparsable URL builds no transport: the client falls back to the default transport.
  Manual("http://[broken");
  manager_->RegisterAndCreateClient("bad", std::chrono::seconds(5), 0);
  EXPECT_EQ(manager_->MustGetClient("bad")->OwnTransport(), nullptr);
  EXPECT_TRUE(log_->Has("WARN Proxy url is invalid. proxy url=http://[broken"));
  EXPECT_TRUE(Get(manager_->MustGetClient("bad"), server_.url("/d")));

  // An unknown scheme connects directly, and says so.
  Manual("ftp://user:secret@127.0.0.1:1");
  manager_->RegisterAndCreateClient("ftp", std::chrono::seconds(5), 0);
  auto c = manager_->MustGetClient("ftp");
  ASSERT_NE(Curl(c), nullptr);
  EXPECT_EQ(Curl(c)->settings().proxy_url, "");
  EXPECT_TRUE(Get(c, server_.url("/direct")));
  bool warned = false;
  for (const auto& l : log_->Lines()) {
    warned |= l.find("WARN Proxy scheme ftp is not supported") == 0 && l.find("secret") == std::string::npos;
  }
  EXPECT_TRUE(warned);

  // A rebuild with a bad URL keeps the transport the client has.
  manager_->RegisterAndCreateClient("keep", std::chrono::seconds(5), 0);
  auto before = manager_->MustGetClient("keep")->OwnTransport();
  Manual("http://[broken");
  manager_->UpdateProxyForAllClients();
  EXPECT_EQ(manager_->MustGetClient("keep")->OwnTransport(), before);
}

TEST_F(ManagerTest, RegistrationTimeoutsAndLimits) {
  manager_->RegisterAndCreateClient("a", std::chrono::seconds(1), 0);
  EXPECT_EQ(Curl(manager_->MustGetClient("a"))->settings().max_conns_per_host, 5);
  manager_->RegisterAndCreateClient("a", std::chrono::seconds(2), 30);
  auto a = manager_->MustGetClient("a");
  EXPECT_EQ(a->Timeout(), std::chrono::seconds(2));
  EXPECT_EQ(Curl(a)->settings().max_conns_per_host, 30);

  manager_->UpdateClientTimeout("a", std::chrono::minutes(5));
  EXPECT_EQ(a->Timeout(), std::chrono::seconds(2));  // fetched before: keeps the old limit
  auto a2 = manager_->MustGetClient("a");
  EXPECT_EQ(a2->Timeout(), std::chrono::minutes(5));
  EXPECT_EQ(Curl(a2)->settings().max_conns_per_host, 30);
  EXPECT_TRUE(log_->Has("INFO Updated a client timeout to 5m0s"));

  manager_->UpdateClientTimeout("never", std::chrono::seconds(1));
  EXPECT_TRUE(log_->Has("WARN Client type never not found in configs"));
  EXPECT_THROW(manager_->MustGetClient("never"), std::logic_error);
  EXPECT_TRUE(log_->Has("ERROR Client type never not found"));
}

TEST_F(ManagerTest, TimeoutCancelAndHostLimit) {
  std::atomic<int> active{0}, peak{0};
  server_.SetHandler([&](const testing_servers::HttpMessage& m) {
    if (m.target == "/slow") return HttpReply{200, "slow", {}, 400};
    int now = ++active;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --active;
    return HttpReply{200, "x", {}, 0};
  });
  manager_->RegisterAndCreateClient("short", std::chrono::milliseconds(100), 1);
  auto r = Get(manager_->MustGetClient("short"), server_.url("/slow"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrTimeout)) << r.error().String();

  manager_->RegisterAndCreateClient("one", std::chrono::seconds(5), 1);
  auto one = manager_->MustGetClient("one");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  Request req;
  req.url = server_.url("/x");
  auto rc = one->Do(ctx, req);
  ASSERT_FALSE(rc);
  EXPECT_TRUE(rc.error().Is(base::ErrCanceled));

  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { EXPECT_TRUE(Get(one, server_.url("/x"))); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(peak.load(), 1);
}

TEST_F(ManagerTest, HttpDnsDialsTheResolvedAddress) {
  auto dns_client = std::make_shared<FakeDnsClient>();
  dns_client->resolver->answers["kemor.test"] = {"127.0.0.1"};
  manager_->RegisterAndCreateClient("chat", std::chrono::seconds(5), 3);  // before HTTP DNS: rebuilt later
  EXPECT_FALSE(manager_->IsDNSClientAvailable());
  ASSERT_TRUE(manager_->InitializeHTTPDNS(std::shared_ptr<dns::Client>(dns_client)));
  EXPECT_TRUE(log_->Has("DEBUG DNS resolver injected into ClientManager"));
  EXPECT_TRUE(log_->Has("INFO HTTPDNS initialized successfully"));
  EXPECT_TRUE(manager_->IsDNSEnabled());
  EXPECT_TRUE(manager_->HasDialer());
  auto r = Get(manager_->MustGetClient("chat"), "http://kemor.test:" + std::to_string(server_.port()) + "/dns");
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->body, "ok:/dns");
  EXPECT_EQ(server_.requests().back().Header("Host"), "kemor.test:" + std::to_string(server_.port()));

  // A manual proxy turns HTTP DNS off at once and the dialer off at the next synchronisation.
  Manual("http://127.0.0.1:9");
  EXPECT_FALSE(manager_->IsDNSEnabled());
  EXPECT_TRUE(manager_->HasDialer());
  manager_->UpdateProxyForAllClients();
  EXPECT_FALSE(manager_->HasDialer());
  EXPECT_FALSE(static_cast<bool>(Curl(manager_->MustGetClient("chat"))->settings().dial));
  EXPECT_TRUE(log_->Has("INFO Http proxy configure changed, all clients updated"));
  EXPECT_TRUE(manager_->IsDNSClientEnabled());
  EXPECT_FALSE(manager_->IsDNSClientHealthy());

  manager_->SetProxyConfig({});
  manager_->EnableDNS(false);
  EXPECT_FALSE(dns_client->enabled.load());
  EXPECT_FALSE(manager_->HasDialer());
  EXPECT_TRUE(manager_->IsDNSClientAvailable());

  manager_->PrewarmDNSDomain("a.test", true);
  manager_->SetDNSFallbackIPs({{"a.test", {"10.0.0.1"}}});
  ASSERT_EQ(dns_client->prewarmed.size(), 1u);
  EXPECT_FALSE(dns_client->prewarmed[0].second);
  EXPECT_EQ(dns_client->fallback.at("a.test").at(0), "10.0.0.1");
}

TEST_F(ManagerTest, HttpDnsInitialisationFailures) {
  EXPECT_TRUE(manager_->InitializeHTTPDNS(std::shared_ptr<dns::Client>()));
  EXPECT_TRUE(log_->Has("WARN HTTPDNS config is nil, skip initialization"));
  auto st = manager_->InitializeHTTPDNS(base::Fail(base::Error("no account id")));
  ASSERT_FALSE(st);
  EXPECT_TRUE(log_->Has("ERROR Failed to create HTTPDNS client: no account id"));
  EXPECT_FALSE(manager_->IsDNSClientAvailable());
  manager_->PrewarmDNSDomain("x", false);  // nothing without a client
  EXPECT_FALSE(manager_->IsDNSClientEnabled());
}

TEST_F(ManagerTest, TransportsSwapWhileRequestsRun) {
  manager_->RegisterAndCreateClient("busy", std::chrono::seconds(5), 5);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      while (!stop) {
        if (!Get(manager_->MustGetClient("busy"), server_.url("/x"))) ++failures;
        ++done;
      }
    });
  }
  for (int i = 0; i < 20; ++i) manager_->UpdateProxyForAllClients();
  while (done < 40) std::this_thread::yield();
  stop = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(CustomDialer, TargetAddress) {
  auto resolver = std::make_shared<FakeResolver>();
  resolver->answers["v6.test"] = {"::1", "127.0.0.1"};
  resolver->answers["v4.test"] = {"10.1.2.3"};
  dns::CustomDialer d(resolver);
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"v6.test:443", "[::1]:443"}, {"v4.test:80", "10.1.2.3:80"}, {"v4.test", "10.1.2.3"},
                        {"none.test:443", "none.test:443"}};
  for (const auto& c : cases) EXPECT_EQ(d.Target(base::Background(), c.in), c.want) << c.in;
}

TEST(DurationString, GoForm) {
  struct Case {
    base::Duration d;
    const char* want;
  };
  const Case cases[] = {{std::chrono::minutes(5), "5m0s"},    {std::chrono::seconds(300), "5m0s"},
                        {std::chrono::seconds(30), "30s"},   {std::chrono::milliseconds(1500), "1.5s"},
                        {std::chrono::hours(2), "2h0m0s"},   {std::chrono::milliseconds(250), "250ms"},
                        {base::Duration(0), "0s"}};
  for (const auto& c : cases) EXPECT_EQ(DurationString(c.d), c.want);
}

}  // namespace
}  // namespace kemor::common::remoting::client
