// The named clients with HTTP DNS: a loopback HTTP DNS service (TLS) answers for "svc.test", a name the
// system resolver lacks, and a TLS server with a certificate for that name plays the remote service.

#include <gtest/gtest.h>

#include <thread>

#include "common/remoting/dns/httpdns/client.h"
#include "common/remoting/dns/httpdns/fallback.h"
#include "common/remoting/provider/provider.h"
#include "remoting/clients.h"
#include "remoting/settings.h"
#include "support/fake_httpdns_service.h"
#include "support/test_http_server.h"

namespace kemor::remoting {
namespace {

namespace hd = common::remoting::dns::httpdns;
namespace cl = common::remoting::client;

class ManualProxy final : public common::remoting::provider::ProxyConfigProvider {
 public:
  explicit ManualProxy(std::string url) : url_(std::move(url)) {}
  std::string GetEffectiveProxyURL() override { return url_; }
  std::string GetManualProxy() override { return url_; }
  std::string GetProxyMode() override { return "manual"; }
  std::string GetSystemProxy() override { return ""; }
  bool IsProxyEnabled() override { return true; }

 private:
  std::string url_;
};

template <class F>
bool Within20s(F pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

class NamedClientsWithHttpDns : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings();
    dns_.SetAnswer("svc.test", {{"127.0.0.1"}, {}, 600});
    ASSERT_TRUE(dns_.Start());
    service_.Route("GET", hd::kDefaultPingCheckPath, kemor::testing::HttpReply::Json({{"code", 0}}));
    ASSERT_TRUE(service_.Start());
    RemotingSettings s = saved_;
    s.HTTPDNSAccountID = "acc";
    s.HTTPDNSSecretKey = "sec";
    s.HTTPDNSBootstrapIPs = dns_.Addresses();
    s.HTTPDNSSNIHost = "svc.test";
    s.HTTPDNSPingPort = service_.Port();
    s.CAFile = service_.CaCertFile();
    s.ResourceDownloadHost = "localhost";
    SetSettings(s);
    common::remoting::provider::SetProxyConfigProvider(std::make_shared<common::remoting::provider::NopProxyConfigProvider>());
    SetRegionDnsHooks({});
    // The real client, kept so that the test can look into its cache.
    SetHTTPDNSClientFactory(
        [this](const hd::Config& c) -> base::Result<std::shared_ptr<common::remoting::dns::Client>> {
          auto made = hd::NewClient(&c);
          if (!made) return base::Fail(made.error());
          dns_client_ = *made;
          return std::shared_ptr<common::remoting::dns::Client>(*made);
        },
        hd::FallbackWrapper());
    ResetClientManagerForTest();
    InitClientsWithConfig(InitClientsConfig{true, true, 300});
    ASSERT_NE(dns_client_, nullptr);
  }
  void TearDown() override {
    if (dns_client_) dns_client_->Close();
    SetHTTPDNSClientFactory({});
    SetSettings(saved_);
    common::remoting::provider::SetProxyConfigProvider(std::make_shared<common::remoting::provider::NopProxyConfigProvider>());
    ResetClientManagerForTest();
  }
  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(service_.Port()) + hd::kDefaultPingCheckPath;
  }
  // Resolution requests for host (the start also warms the service's endpoints).
  std::vector<kemor::testing::RecordedRequest> AskedFor(const std::string& host) const {
    std::vector<kemor::testing::RecordedRequest> out;
    for (auto& r : dns_.ResolveRequests()) {
      if (r.Query("host") == host) out.push_back(std::move(r));
    }
    return out;
  }
  base::Result<cl::Response> Get(const std::string& url) {
    cl::Request r;
    r.url = url;
    return GetDefaultClient()->Do(base::Background(), r);
  }

  RemotingSettings saved_;
  kemor::testing::FakeHttpDnsService dns_{{"acc", "sec", 1, true}};
  kemor::testing::TestHttpServer service_{kemor::testing::TestHttpServer::Options{true}};
  std::shared_ptr<hd::Client> dns_client_;
};

TEST_F(NamedClientsWithHttpDns, FirstRequestUsesTheSystemResolverThenTheResolvedAddress) {
  ASSERT_TRUE(IsHTTPDNSEnabled());
  auto first = Get(Url("svc.test"));
  ASSERT_FALSE(first);  // the system resolver does not know svc.test
  ASSERT_TRUE(Within20s([&] { return dns_client_->GetCache().Get("svc.test").has_value(); }));
  auto second = Get(Url("svc.test"));
  ASSERT_TRUE(second) << second.error().String();
  EXPECT_EQ(second->status, 200);
  auto served = service_.RequestsTo(hd::kDefaultPingCheckPath);
  ASSERT_FALSE(served.empty());
  // The request (not a probe: probes come later from the checker) carried the domain as server name.
  bool seen = false;
  for (const auto& r : served) seen = seen || (r.sni == "svc.test" && r.Header("Host") == "svc.test:" + std::to_string(service_.Port()));
  EXPECT_TRUE(seen);
  // The HTTP DNS service was asked over TLS with its own server name, signed, for IPv4 only.
  auto asked = AskedFor("svc.test");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/acc/sign_d");
  EXPECT_EQ(asked[0].Query("query"), "4");
  EXPECT_EQ(asked[0].sni, "svc.test");
  EXPECT_EQ(dns_.BadSignatures(), 0u);
}

TEST_F(NamedClientsWithHttpDns, LiteralsAndBlacklistedNamesUseTheSystemResolver) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto r = Get(Url(host));
    ASSERT_TRUE(r) << host << ": " << r.error().String();
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_TRUE(AskedFor("127.0.0.1").empty());
  EXPECT_TRUE(AskedFor("localhost").empty());
  EXPECT_FALSE(dns_client_->GetCache().Get("localhost"));
}

TEST_F(NamedClientsWithHttpDns, WithAProxyNeitherHttpDnsNorTheFallbackLayerIsUsed) {
  common::remoting::provider::SetProxyConfigProvider(std::make_shared<ManualProxy>("http://127.0.0.1:1"));
  SyncProxyConfig();
  SyncHTTPDNSEnabled(true);
  UpdateProxyConfig();
  EXPECT_FALSE(IsHTTPDNSEnabled());
  EXPECT_FALSE(GetClientManager()->HasDialer());
  auto transport = GetDefaultClient()->OwnTransport();
  EXPECT_EQ(std::dynamic_pointer_cast<hd::FallbackTransport>(transport), nullptr);
  EXPECT_FALSE(Get(Url("svc.test")));  // through the (dead) proxy
  EXPECT_TRUE(AskedFor("svc.test").empty());
}

TEST_F(NamedClientsWithHttpDns, CheckedFallbackAddressServesADomainWithoutHealthyAnswers) {
  dns_.SetAnswer("svc.test", {{"127.0.0.2"}, {}, 600});  // nothing listens there
  GetClientManager()->SetDNSFallbackIPs({{"svc.test", {"127.0.0.1"}}});
  GetClientManager()->PrewarmDNSDomain("svc.test", true);
  ASSERT_TRUE(Within20s([&] {
    auto e = dns_client_->GetCache().Get("svc.test");
    return e && e->BestIP.empty() && !dns_client_->GetHealthyFallbackIPs("svc.test").empty();
  }));
  service_.ClearRequests();
  auto r = Get(Url("svc.test"));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->status, 200);
  auto served = service_.RequestsTo(hd::kDefaultPingCheckPath);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].Header("Zarn-Fallback-Ip"), "127.0.0.1");
  EXPECT_EQ(served[0].Header("Host"), "svc.test:" + std::to_string(service_.Port()));
  EXPECT_EQ(served[0].sni, "svc.test");
}

TEST(HttpDnsSettings, NoAccountKeepsTheEngineWithoutHttpDns) {
  RemotingSettings saved = Settings();
  RemotingSettings s = saved;
  s.HTTPDNSAccountID.clear();
  SetSettings(s);
  EXPECT_FALSE(LoadHTTPDNSConfig());
  ResetClientManagerForTest();
  InitClientsWithConfig(InitClientsConfig{true, true, 300});
  EXPECT_FALSE(GetClientManager()->IsDNSClientAvailable());
  EXPECT_FALSE(IsHTTPDNSEnabled());
  SetSettings(saved);
  ResetClientManagerForTest();
}

}  // namespace
}  // namespace kemor::remoting
