#include "httpdns/service.h"

#include <gtest/gtest.h>

#include "httpdns/kit_test_util.h"
#include "support/fake_httpdns_service.h"

namespace kemor::httpdns {
namespace {

using kit_test::Md5Hex;
using kit_test::ScopedFakeClock;

TEST(HttpDnsUrls, EightForms) {
  ScopedFakeClock clock;
  const std::string t = std::to_string(base::UnixSeconds(clock->Now()) + 30);
  Config c;
  c.AccountID = "acc";
  ASSERT_TRUE(c.Validate());
  auto signer = std::make_shared<AuthManager>("sec", c.SignatureExpireTime);
  RequestBuilder plain(&c, nullptr), signed_(&c, signer);
  const std::string s1 = Md5Hex("a.test-sec-" + t);
  const std::string s2 = Md5Hex("a.test,b.test-sec-" + t);
  struct Case {
    std::string got, want;
  };
  const std::vector<std::string> two{"a.test", "b.test"};
  const Case cases[] = {
      {plain.BuildSingleResolveURL("1.2.3.4", "a.test", "", "4,6"), "http://1.2.3.4/acc/d?host=a.test&query=4,6"},
      {plain.BuildSingleResolveURL("1.2.3.4", "a.test", "9.9.9.9", "4"), "http://1.2.3.4/acc/d?host=a.test&query=4&ip=9.9.9.9"},
      {signed_.BuildSingleResolveURL("1.2.3.4", "a.test", "", "4"), "http://1.2.3.4/acc/sign_d?host=a.test&query=4&t=" + t + "&s=" + s1},
      {signed_.BuildSingleResolveURL("1.2.3.4", "a.test", "9.9.9.9", "4"),
       "http://1.2.3.4/acc/sign_d?host=a.test&query=4&ip=9.9.9.9&t=" + t + "&s=" + s1},
      {plain.BuildBatchResolveURL("1.2.3.4", two, ""), "http://1.2.3.4/acc/resolve?host=a.test,b.test"},
      {plain.BuildBatchResolveURL("1.2.3.4", two, "9.9.9.9"), "http://1.2.3.4/acc/resolve?host=a.test,b.test&ip=9.9.9.9"},
      {signed_.BuildBatchResolveURL("1.2.3.4", two, ""), "http://1.2.3.4/acc/sign_resolve?host=a.test,b.test&t=" + t + "&s=" + s2},
      {signed_.BuildBatchResolveURL("1.2.3.4", two, "9.9.9.9"),
       "http://1.2.3.4/acc/sign_resolve?host=a.test,b.test&ip=9.9.9.9&t=" + t + "&s=" + s2},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want);
  c.EnableHTTPS = true;
  EXPECT_TRUE(plain.BuildSingleResolveURL("1.2.3.4", "a.test", "", "4").starts_with("https://1.2.3.4/acc/d?"));
  // Each build signs anew: a later attempt carries a later expiry.
  clock->Advance(std::chrono::seconds(7));
  EXPECT_NE(signed_.BuildSingleResolveURL("1.2.3.4", "a.test", "", "4"), cases[2].got);
}

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(failing_.Start());
    ASSERT_TRUE(empty_.Start());
    ASSERT_TRUE(good_.Start());
    failing_.SetServiceIPStatus(503);
    empty_.SetServiceIPs({});
    good_.SetServiceIPs({"192.0.2.7", "192.0.2.8", "not an address"});
  }
  std::shared_ptr<Config> MakeConfig(std::vector<std::string> ips, std::string domain) {
    auto c = std::make_shared<Config>();
    c->AccountID = "acc";
    c->BootstrapIPs = std::move(ips);
    c->BootstrapDomain = std::move(domain);
    c->Timeout = std::chrono::seconds(5);
    return c;
  }
  testing::FakeHttpDnsService failing_{{}}, empty_{{}}, good_{{}};
};

TEST_F(BootstrapTest, AddressesInOrderThenTheDomain) {
  const std::string dead = "127.0.0.1:1";
  const std::string good_domain = "localhost:" + std::to_string(good_.Server(0).Port());
  auto c = MakeConfig({dead, failing_.Addresses()[0], empty_.Addresses()[0]}, good_domain);
  HTTPDNSClient client(c);
  EXPECT_TRUE(client.ShouldUpdateServiceIPs());
  auto ip = client.GetAvailableServiceIP();
  ASSERT_TRUE(ip) << ip.error().String();
  EXPECT_EQ(*ip, "192.0.2.7");
  // Only address literals enter the pool.
  EXPECT_EQ(client.Pool().GetServiceIPs(), (std::vector<std::string>{"192.0.2.7", "192.0.2.8"}));
  EXPECT_EQ(failing_.ServiceIPRequests(), 1u);
  EXPECT_EQ(empty_.ServiceIPRequests(), 1u);
  EXPECT_EQ(good_.ServiceIPRequests(), 1u);
  EXPECT_FALSE(client.ShouldUpdateServiceIPs());
}

TEST_F(BootstrapTest, NothingAnswersKeepsTheOldList) {
  ScopedFakeClock clock;
  auto c = MakeConfig({failing_.Addresses()[0]}, "");
  HTTPDNSClient client(c);
  auto ip = client.GetAvailableServiceIP();
  ASSERT_FALSE(ip);
  EXPECT_EQ(ip.error().String(), "httpdns fetch_service_ips: failed to fetch service IPs from all bootstrap IPs and domain");
  client.Pool().UpdateServiceIPs({"192.0.2.1"});
  clock->Advance(std::chrono::hours(8) + std::chrono::seconds(1));
  EXPECT_TRUE(client.ShouldUpdateServiceIPs());
  EXPECT_FALSE(client.UpdateServiceIPsIfNeeded(base::Background()));
  EXPECT_EQ(client.Pool().GetServiceIPs(), std::vector<std::string>{"192.0.2.1"});
}

TEST(HttpDnsAnswers, DecodeLeniently) {
  auto a = ParseHTTPDNSResponse(R"({"host":"a.test","ips":["1.1.1.1"],"ttl":30,"extra":{"x":1}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->IPs, std::vector<std::string>{"1.1.1.1"});
  EXPECT_TRUE(a->IPv6.empty());
  EXPECT_EQ(a->TTL, 30);
  EXPECT_FALSE(ParseHTTPDNSResponse("<html>"));
  EXPECT_FALSE(ParseHTTPDNSResponse(R"({"ips":"1.1.1.1"})"));
  auto b = ParseBatchResolveResponse(R"({"dns":[{"host":"a"},{"host":"b","ipsv6":["::1"]}]})");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->DNS.size(), 2u);
  EXPECT_EQ(b->DNS[1].IPv6, std::vector<std::string>{"::1"});
}

}  // namespace
}  // namespace kemor::httpdns
