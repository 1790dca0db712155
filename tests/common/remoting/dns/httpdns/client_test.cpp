#include "common/remoting/dns/httpdns/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/remoting/capture_logger.h"
#include "common/remoting/dns/httpdns/fallback.h"
#include "support/fake_httpdns_service.h"
#include "support/test_http_server.h"

namespace kemor::common::remoting::dns::httpdns {
namespace {

using KeptLines = ::kemor::remoting_testing::CaptureLogger;

template <class F>
bool Within10s(F pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

TEST(EngineDnsHelpers, StripProtocolAndExtractDomain) {
  struct Strip {
    const char* in;
    const char* out;
  };
  for (auto c : {Strip{"https://svc.test:8443/algo/x", "svc.test"}, Strip{"http://a.test/b", "a.test"}, Strip{"a.test:80", "a.test"},
                 Strip{"https://", ""}, Strip{"", ""}, Strip{"plain.test", "plain.test"}}) {
    EXPECT_EQ(StripProtocol(c.in), c.out) << c.in;
  }
  for (auto c : {Strip{"svc.test:8443", "svc.test"}, Strip{"svc.test", "svc.test"}, Strip{"[::1]:443", "[::1]"},
                 Strip{"[::1]", "[::1]"}, Strip{"127.0.0.1:80", "127.0.0.1"}}) {
    EXPECT_EQ(ExtractDomain(c.in), c.out) << c.in;
  }
}

TEST(EngineDnsHelpers, BestAddressByScoreThenLatency) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<IPStatus> in;
    std::optional<std::string> best;
  };
  const Case cases[] = {
      {"score first, then latency",
       {{"a", 3, ms(40), true}, {"b", 3, ms(25), true}, {"c", 2, ms(10), true}}, "b"},
      {"one success counts", {{"a", 0, ms(0), true}, {"b", 1, ms(70), true}}, "b"},
      {"all failed", {{"a", 0, ms(0), true}, {"b", 0, ms(0), true}}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SelectBestIP(c.in);
    EXPECT_EQ(got ? std::optional<std::string>(got->IP) : std::nullopt, c.best);
  }
}

TEST(EngineDnsCache, DeduplicationWindows) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  Cache c;
  EXPECT_TRUE(c.CanResolve("a.test"));
  EXPECT_FALSE(c.CanResolve("a.test"));  // in flight
  clock->Advance(std::chrono::seconds(30));
  EXPECT_TRUE(c.CanResolve("a.test"));  // in-flight mark too old to count
  c.ClearInFlight("a.test");
  ResolveResult e;
  e.TTL = std::chrono::seconds(100);
  e.ResolvedAt = e.LastResolveReq = clock->Now();
  c.Set("a.test", e);
  clock->Advance(std::chrono::seconds(59));
  EXPECT_FALSE(c.CanResolve("a.test"));  // asked for less than 60 s ago
  EXPECT_FALSE(c.ShouldRefresh("a.test"));
  clock->Advance(std::chrono::seconds(12));
  EXPECT_TRUE(c.ShouldRefresh("a.test"));  // 29 s left
  EXPECT_TRUE(c.CanResolve("a.test"));
  EXPECT_EQ(c.Get("a.test")->LastResolveReq, clock->Now());
  EXPECT_FALSE(c.IsExpired("a.test"));
  clock->Advance(std::chrono::seconds(30));
  EXPECT_TRUE(c.IsExpired("a.test"));
  EXPECT_FALSE(c.ShouldRefresh("a.test"));
  EXPECT_TRUE(c.IsExpired("other.test"));
  base::SetClock(nullptr);
}

// A fake HTTP DNS service (plain HTTP) and a TLS server answering the health probe for svc.test.
class EngineDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::system_clock::now()));
    base::SetClock(clock_);
    ASSERT_TRUE(dns_.Start());
    ping_.Route("GET", kDefaultPingCheckPath, testing::HttpReply::Json({{"ok", true}}));
    ASSERT_TRUE(ping_.Start());
  }
  void TearDown() override {
    if (client_) client_->Close();
    base::SetClock(nullptr);
  }
  Config MakeConfig() {
    Config c;
    c.AccountID = "acc";
    c.SecretKey = "top-secret-key";
    c.BootstrapIPs = dns_.Addresses();
    c.Timeout = std::chrono::seconds(3);
    c.MaxRetries = 0;
    c.HealthCheckInterval = std::chrono::seconds(120);
    c.PingCheckPort = ping_.Port();
    c.ProbePause = base::Duration::zero();
    c.CAFile = ping_.CaCertFile();
    c.BlacklistDomains = {"static.test"};
    c.logger = log_;
    return c;
  }
  void Make(Config c) {
    auto created = NewClient(&c);
    ASSERT_TRUE(created) << created.error().String();
    client_ = *created;
  }
  std::optional<ResolveResult> Entry(const std::string& d) { return client_->GetCache().Get(d); }

  std::shared_ptr<base::FakeClock> clock_;
  testing::FakeHttpDnsService dns_{{"acc", "top-secret-key", 1, false}};
  testing::TestHttpServer ping_{testing::TestHttpServer::Options{true}};
  std::shared_ptr<KeptLines> log_ = std::make_shared<KeptLines>();
  std::shared_ptr<Client> client_;
};

TEST_F(EngineDnsTest, CreationNeedsAConfigurationWithAnAccount) {
  auto none = NewClient(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "config is nil");
  Config c = MakeConfig();
  c.AccountID.clear();
  auto refused = NewClient(&c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().String(), "failed to create morvucloud httpdns sdk client: invalid configuration");
  EXPECT_TRUE(refused.error().Is(::kemor::httpdns::ErrInvalidConfig));
}

TEST_F(EngineDnsTest, FirstLookupMissesThenTheCheckedBestAddressIsUsed) {
  dns_.SetAnswer("svc.test", {{"127.0.0.2", "127.0.0.1", "127.0.0.3"}, {}, 600});
  Make(MakeConfig());
  auto resolver = client_->GetResolver();
  EXPECT_TRUE(resolver->LookupHost(base::Background(), "svc.test")->empty());
  EXPECT_TRUE(resolver->LookupHost(base::Background(), "svc.test")->empty());  // in flight: no second request
  ASSERT_TRUE(Within10s([&] { return Entry("svc.test").has_value(); }));
  auto first = Entry("svc.test");
  EXPECT_EQ(first->IPv4List, (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "127.0.0.3"}));
  // The check replaces the first address by the only one that answers the probe.
  ASSERT_TRUE(Within10s([&] {
    for (const auto& l : log_->Lines()) {
      if (l.starts_with("INFO Updated best IP for svc.test: 127.0.0.1 (healthScore=3/3, avgRT=")) return true;
    }
    return false;
  }));
  EXPECT_EQ(Entry("svc.test")->BestIP, "127.0.0.1");
  EXPECT_TRUE(Entry("svc.test")->Healthy);
  EXPECT_EQ(*resolver->LookupHost(base::Background(), "svc.test"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(dns_.ResolveRequests().size(), 1u);
  EXPECT_EQ(dns_.ResolveRequests()[0].Query("query"), "4");
  EXPECT_EQ(dns_.BadSignatures(), 0u);
  // The probes went to 127.0.0.1 with the domain as server name.
  auto probes = ping_.RequestsTo(kDefaultPingCheckPath);
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].sni, "svc.test");
  EXPECT_EQ(probes[0].Header("Host"), "svc.test:" + std::to_string(ping_.Port()));
}

TEST_F(EngineDnsTest, AllAddressesFailingLeaveNoBestAddress) {
  dns_.SetAnswer("down.test", {{"127.0.0.2", "127.0.0.3"}, {}, 100});
  Make(MakeConfig());
  client_->PrewarmDomain("https://down.test:8443/algo/v1", false);
  ASSERT_TRUE(Within10s([&] { return log_->Has("WARN All IPs unhealthy for down.test"); }));
  auto e = Entry("down.test");
  EXPECT_EQ(e->BestIP, "");
  EXPECT_FALSE(e->Healthy);
  EXPECT_EQ(e->RT, base::Duration::zero());
  EXPECT_TRUE(client_->GetResolver()->LookupHost(base::Background(), "down.test")->empty());
  EXPECT_FALSE(client_->HasAvailableIP("down.test"));
  EXPECT_EQ(dns_.ResolveRequests().size(), 1u);  // neither starts a resolution while 100 s remain
  // Once less than 30 s of the TTL remain (and the 60 s window passed), the fallback layer's question
  // starts one (answered from the kit's cache, which still holds the answer).
  const base::TimePoint before = e->ResolvedAt;
  clock_->Advance(std::chrono::seconds(71));
  EXPECT_FALSE(client_->HasAvailableIP("down.test"));
  ASSERT_TRUE(Within10s([&] { return Entry("down.test")->ResolvedAt == before + std::chrono::seconds(71); }));
}

TEST_F(EngineDnsTest, LiteralsAndBlacklistedNamesAreNeverResolved) {
  Make(MakeConfig());
  auto resolver = client_->GetResolver();
  for (const char* host : {"127.0.0.1", "::1", "static.test", "STATIC.test"}) {
    EXPECT_TRUE(resolver->LookupHost(base::Background(), host)->empty()) << host;
    EXPECT_FALSE(client_->HasAvailableIP(host));
  }
  client_->PrewarmDomain("", false);
  client_->PrewarmDomain("https://", false);
  EXPECT_TRUE(dns_.ResolveRequests().empty());
  EXPECT_TRUE(log_->Has("DEBUG Domain static.test is blacklisted, using system DNS"));
}

TEST_F(EngineDnsTest, TurningOffClearsTheCache) {
  dns_.SetAnswer("svc.test", {{"127.0.0.1"}, {}, 600});
  Make(MakeConfig());
  client_->PrewarmDomain("svc.test", false);
  ASSERT_TRUE(Entry("svc.test"));
  EXPECT_TRUE(client_->IsEnabled());
  client_->SetEnabled(false);
  EXPECT_FALSE(client_->IsEnabled());
  EXPECT_FALSE(Entry("svc.test"));
  client_->SetEnabled(true);
  EXPECT_TRUE(log_->Has("INFO HTTPDNS disabled, clearing cache"));
  EXPECT_TRUE(log_->Has("INFO HTTPDNS enabled"));
  EXPECT_FALSE(Entry("svc.test"));
  ASSERT_TRUE(client_->Close());
  EXPECT_FALSE(client_->IsHealthy());
  EXPECT_FALSE(client_->IsEnabled());
}

TEST_F(EngineDnsTest, TheSecretKeyIsNeverLogged) {
  dns_.SetResolveStatus(403);
  Make(MakeConfig());
  client_->PrewarmDomain("svc.test", false);
  ASSERT_TRUE(Within10s([&] {
    for (const auto& l : log_->Lines()) {
      if (l.starts_with("WARN SDK resolve failed for svc.test: ")) return true;
    }
    return false;
  }));
  ASSERT_GT(dns_.ResolveRequests().size(), 0u);
  for (const auto& l : log_->Lines()) EXPECT_EQ(l.find("top-secret-key"), std::string::npos) << l;
}

// Records what reaches the transport below the fallback layer.
class RecordingTransport final : public client::RoundTripper {
 public:
  base::Result<client::Response> RoundTrip(const base::Context& ctx, const client::Request& req, base::Duration) override {
    std::lock_guard lock(mu);
    seen.push_back(req);
    const std::string* ip = ctx.Value(kFallbackIPValueKey);
    ctx_ips.push_back(ip ? *ip : "");
    return client::Response{200, {}, "ok"};
  }
  std::mutex mu;
  std::vector<client::Request> seen;
  std::vector<std::string> ctx_ips;
};

TEST_F(EngineDnsTest, FallbackLayerRewritesOnlyWhenACheckedAddressIsNeeded) {
  Make(MakeConfig());
  auto inner = std::make_shared<RecordingTransport>();
  bool proxy = false;
  FallbackTransport layer(inner, client_, [&] { return proxy; }, log_);
  const std::string url = "https://svc.test:" + std::to_string(ping_.Port()) + "/algo/api/v1/x";
  auto send = [&](const std::string& u) {
    client::Request r;
    r.url = u;
    r.SetHeader("Host", "kept");
    ASSERT_TRUE(layer.RoundTrip(base::Background(), r, base::Duration::zero()));
  };
  client_->SetFallbackIPs({});  // ignored
  send(url);                    // no fallback addresses
  auto gate = std::make_shared<testing::Gate>();
  ping_.Route("GET", kDefaultPingCheckPath, [gate](const testing::RecordedRequest&) {
    gate->WaitFor(std::chrono::seconds(10));
    return testing::HttpReply::Json({{"ok", true}});
  });
  client_->SetFallbackIPs({{"svc.test", {"127.0.0.2", "127.0.0.1"}}});
  send(url);  // the check has not completed: no address counts yet
  gate->Open();
  ASSERT_TRUE(Within10s([&] { return !client_->GetHealthyFallbackIPs("svc.test").empty(); }));
  EXPECT_EQ(client_->GetHealthyFallbackIPs("svc.test"), std::vector<std::string>{"127.0.0.1"});
  send(url);
  proxy = true;
  send(url);
  proxy = false;
  send("https://127.0.0.1:" + std::to_string(ping_.Port()) + "/x");
  send("https://[::1]:443/x");
  std::lock_guard lock(inner->mu);
  ASSERT_EQ(inner->seen.size(), 6u);
  for (size_t i : {0, 1, 3, 4, 5}) {
    EXPECT_EQ(inner->seen[i].connect_ip, "") << i;
    EXPECT_FALSE(inner->seen[i].Header(kFallbackIPHeader)) << i;
  }
  const auto& rewritten = inner->seen[2];
  EXPECT_EQ(rewritten.url, url);
  EXPECT_EQ(rewritten.connect_ip, "127.0.0.1");
  EXPECT_EQ(rewritten.Header(kFallbackIPHeader), "127.0.0.1");
  EXPECT_EQ(rewritten.Header("Host"), "kept");
  EXPECT_EQ(inner->ctx_ips[2], "127.0.0.1");
  EXPECT_TRUE(log_->Has("INFO Using fallback IP for svc.test: 127.0.0.1 (URL rewrite)"));
}

}  // namespace
}  // namespace kemor::common::remoting::dns::httpdns
