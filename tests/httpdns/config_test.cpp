#include "httpdns/config.h"

#include <gtest/gtest.h>

namespace kemor::httpdns {
namespace {

class ConfigDefaults : public ::testing::Test {
 protected:
  void SetUp() override { SetPackageDefaults({{"10.0.0.1", "10.0.0.2"}, "10.0.0.1", "resolver.example"}); }
  void TearDown() override { SetPackageDefaults({}); }
};

TEST_F(ConfigDefaults, AccountAloneGetsEveryDefault) {
  Config c;
  c.AccountID = "acc";
  ASSERT_TRUE(c.Validate());
  EXPECT_EQ(c.Timeout, std::chrono::seconds(5));
  EXPECT_EQ(c.MaxRetries, 0);
  EXPECT_EQ(c.BootstrapIPs, DefaultBootstrapIPs());
  EXPECT_EQ(c.HTTPSSNIHost, DefaultHTTPSSNI());
  EXPECT_EQ(c.BootstrapDomain, DefaultBootstrapDomain());
  EXPECT_EQ(c.SignatureExpireTime, std::chrono::seconds(30));
  EXPECT_FALSE(c.EnableHTTPS);
  EXPECT_FALSE(c.EnableMetrics);
  EXPECT_FALSE(c.EnableMemoryCache);
  EXPECT_FALSE(c.EnablePersistentCache);
}

TEST_F(ConfigDefaults, OutOfRangeValuesAreCorrectedAndSetOnesKept) {
  struct Case {
    const char* name;
    Config in;
    std::function<void(const Config&)> check;
  };
  Config neg;
  neg.AccountID = "a";
  neg.Timeout = std::chrono::seconds(-1);
  neg.MaxRetries = -3;
  neg.SignatureExpireTime = std::chrono::seconds(-2);
  neg.CacheExpireThreshold = std::chrono::seconds(-5);
  Config files_only;
  files_only.AccountID = "a";
  files_only.EnablePersistentCache = true;
  Config kept;
  kept.AccountID = "a";
  kept.Timeout = std::chrono::seconds(2);
  kept.MaxRetries = 3;
  kept.BootstrapIPs = {"192.0.2.1"};
  kept.HTTPSSNIHost = "svc.test";
  kept.EnableMemoryCache = true;
  kept.EnablePersistentCache = true;
  kept.CacheExpireThreshold = std::chrono::seconds(300);
  const Case cases[] = {
      {"negative", neg,
       [](const Config& c) {
         EXPECT_EQ(c.Timeout, std::chrono::seconds(5));
         EXPECT_EQ(c.MaxRetries, 0);
         EXPECT_EQ(c.SignatureExpireTime, std::chrono::seconds(30));
         EXPECT_EQ(c.CacheExpireThreshold, base::Duration::zero());
       }},
      {"file cache without memory cache", files_only, [](const Config& c) { EXPECT_FALSE(c.EnablePersistentCache); }},
      {"set values", kept,
       [](const Config& c) {
         EXPECT_EQ(c.Timeout, std::chrono::seconds(2));
         EXPECT_EQ(c.MaxRetries, 3);
         EXPECT_EQ(c.BootstrapIPs, std::vector<std::string>{"192.0.2.1"});
         EXPECT_EQ(c.HTTPSSNIHost, "svc.test");
         EXPECT_TRUE(c.EnablePersistentCache);
         EXPECT_EQ(c.CacheExpireThreshold, std::chrono::seconds(300));
       }},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.in.Validate());
    c.check(c.in);
  }
}

TEST(HttpDnsConfig, EmptyAccountIsRefusedAndNothingChanged) {
  Config c;
  c.MaxRetries = -1;
  auto st = c.Validate();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrInvalidConfig));
  EXPECT_EQ(st.error().String(), "invalid configuration");
  EXPECT_EQ(c.MaxRetries, -1);
  EXPECT_EQ(c.Timeout, base::Duration::zero());
}

TEST(HttpDnsError, TextAndCause) {
  auto with_domain = MakeError("resolve_single", "api.test", ErrServiceUnavailable);
  EXPECT_EQ(with_domain.String(), "httpdns resolve_single api.test: service unavailable");
  EXPECT_TRUE(with_domain.Is(ErrServiceUnavailable));
  ASSERT_NE(AsHTTPDNSError(with_domain), nullptr);
  EXPECT_EQ(AsHTTPDNSError(with_domain)->Domain, "api.test");

  auto bare = MakeError("resolve_batch", "", ErrTooManyDomains);
  EXPECT_EQ(bare.String(), "httpdns resolve_batch: too many domains, maximum 5 domains allowed per batch request");
  // A kit error wrapped by another counts as the outer error only.
  auto outer = MakeError("resolve_single", "x.test", MakeError("request_retry_failed", "", base::Error("boom")));
  EXPECT_EQ(AsHTTPDNSError(outer)->Op, "resolve_single");
  EXPECT_EQ(AsHTTPDNSError(base::Error("plain").Wrap("other")), nullptr);
  EXPECT_EQ(AsHTTPDNSError(bare.Wrap("caller")), nullptr);
}

TEST(HttpDnsNames, HostNamesAndAddresses) {
  struct Case {
    const char* text;
    bool host;
    bool address;
  };
  const Case cases[] = {
      {"api.test", true, false},          {"a-b.c1.example", true, false}, {"localhost", true, false},
      {"-bad.test", false, false},        {"bad-.test", false, false},     {"a..b", false, false},
      {"a b.test", false, false},         {"a/b", false, false},           {"x.test&s=1", false, false},
      {"", false, false},                 {"127.0.0.1", true, true},        {"127.0.0.1:8080", false, true},
      {"[::1]:443", false, true},         {"::1", false, true},             {"[::1]", false, true},
      {"127.0.0.1:99999", false, false},  {"127.0.0.1:", false, false},     {"1.2.3.4/x", false, false},
      {"api.test:80", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidHostName(c.text), c.host);
    EXPECT_EQ(IsValidServiceAddress(c.text), c.address);
  }
  EXPECT_FALSE(IsValidHostName(std::string(64, 'a') + ".test"));
  EXPECT_TRUE(IsValidHostName(std::string(63, 'a') + ".test"));
}

}  // namespace
}  // namespace kemor::httpdns
