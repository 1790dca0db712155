#include "httpdns/client.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "httpdns/kit_test_util.h"
#include "httpdns/service.h"
#include "support/fake_httpdns_service.h"

namespace kemor::httpdns {
namespace {

using kit_test::LinesLogger;
using kit_test::Md5Hex;
using kit_test::ScopedCacheHome;
using kit_test::ScopedFakeClock;

class KitClientTest : public ::testing::Test {
 protected:
  void StartFake(int servers = 1) {
    fake_ = std::make_unique<testing::FakeHttpDnsService>(testing::FakeHttpDnsService::Options{"acc", "sec", servers});
    ASSERT_TRUE(fake_->Start());
  }
  Config BaseConfig() {
    Config c;
    c.AccountID = "acc";
    c.SecretKey = "sec";
    c.BootstrapIPs = fake_->Addresses();
    c.EnableMemoryCache = true;
    c.logger = log_;
    return c;
  }
  std::shared_ptr<Client> Make(Config c) {
    auto client = NewClient(std::move(c));
    EXPECT_TRUE(client) << client.error().String();
    return client ? *client : nullptr;
  }

  ScopedFakeClock clock_;
  std::shared_ptr<LinesLogger> log_ = std::make_shared<LinesLogger>();
  std::unique_ptr<testing::FakeHttpDnsService> fake_;
};

TEST_F(KitClientTest, SignedSingleResolveIsCachedUnderTheNormalName) {
  ScopedCacheHome home;
  StartFake();
  fake_->SetAnswer("api.test", {{"192.0.2.10", "192.0.2.11", "bogus"}, {"2001:db8::1"}, 120});
  Config c = BaseConfig();
  c.EnablePersistentCache = true;
  auto client = Make(c);
  const std::string t = std::to_string(base::UnixSeconds(clock_->Now()) + 30);

  auto r = client->Resolve(base::Background(), "API.Test.", {WithIPv4Only()});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->Domain, "API.Test.");
  EXPECT_EQ(r->IPv4, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
  EXPECT_TRUE(r->IPv6.empty());
  EXPECT_EQ(r->TTL, std::chrono::seconds(120));
  auto reqs = fake_->ResolveRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/acc/sign_d?host=api.test&query=4&t=" + t + "&s=" + Md5Hex("api.test-sec-" + t));
  EXPECT_EQ(fake_->BadSignatures(), 0u);

  // Within the TTL nothing more is sent, whatever the spelling.
  clock_->Advance(std::chrono::seconds(119));
  for (const char* spelling : {"api.test", " API.TEST ", "api.test."}) {
    auto again = client->Resolve(base::Background(), spelling, {WithIPv4Only()});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Domain, spelling);
    EXPECT_EQ(again->IPv4, r->IPv4);
    EXPECT_EQ(again->Timestamp, r->Timestamp);
  }
  EXPECT_EQ(fake_->ResolveRequests().size(), 1u);

  // The answer file: mode 0600, keyed by the normal name.
  const std::string file = home.AccountDir("acc") + "/resolve_cache.json";
  nlohmann::json doc;
  for (int i = 0; i < 5000 && doc.is_null(); ++i) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    doc = nlohmann::json::parse(ss.str(), nullptr, false);
    if (doc.is_discarded()) doc = nullptr;
    if (doc.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(doc.is_object());
  ASSERT_TRUE(doc["records"].contains("api.test"));
  EXPECT_EQ(doc["records"]["api.test"]["ttl"], 120);
  EXPECT_EQ(doc["records"]["api.test"]["ipv4"], (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(KitClientTest, ZeroTtlIsKeptSixtySeconds) {
  StartFake();
  fake_->SetAnswer("zero.test", {{"192.0.2.1"}, {}, 0});
  auto client = Make(BaseConfig());
  auto r = client->Resolve(base::Background(), "zero.test");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TTL, base::Duration::zero());
  EXPECT_EQ(log_->Count("Invalid TTL 0 for domain zero.test, using default 60s"), 1u);
  clock_->Advance(std::chrono::seconds(60));
  ASSERT_TRUE(client->Resolve(base::Background(), "zero.test"));
  EXPECT_EQ(fake_->ResolveRequests().size(), 1u);
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(client->Resolve(base::Background(), "zero.test"));  // expired, not allowed: asked again
  EXPECT_EQ(fake_->ResolveRequests().size(), 2u);
}

TEST_F(KitClientTest, ExpiredAnswerIsServedWhileOneRefreshRuns) {
  StartFake();
  fake_->SetAnswer("old.test", {{"192.0.2.1"}, {}, 30});
  Config c = BaseConfig();
  c.AllowExpiredCache = true;
  auto client = Make(c);
  auto first = client->Resolve(base::Background(), "old.test");
  ASSERT_TRUE(first);
  fake_->SetAnswer("old.test", {{"192.0.2.2"}, {}, 30});
  auto gate = std::make_shared<testing::Gate>();
  fake_->SetResolveGate(gate);
  clock_->Advance(std::chrono::seconds(31));
  for (int i = 0; i < 3; ++i) {
    auto stale = client->Resolve(base::Background(), "old.test");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->IPv4, std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(stale->Timestamp, first->Timestamp);
  }
  ASSERT_TRUE(fake_->WaitForResolves(2));
  gate->Open();
  // The refresh lands; later look-ups see the new answer and no further request was made.
  for (int i = 0; i < 5000; ++i) {
    if (log_->Count("Async update completed for old.test") == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(log_->Count("Async update completed for old.test"), 1u);
  auto fresh = client->Resolve(base::Background(), "old.test");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->IPv4, std::vector<std::string>{"192.0.2.2"});
  EXPECT_EQ(fake_->ResolveRequests().size(), 2u);
}

TEST_F(KitClientTest, RetriesWaitAndMoveToTheNextAddress) {
  StartFake(4);
  fake_->SetResolveStatus(503);
  Config c = BaseConfig();
  c.MaxRetries = 3;
  c.EnableMetrics = true;
  auto client = Make(c);
  ASSERT_TRUE(client->UpdateServiceIPs(base::Background()));
  const size_t idle_timers = clock_->PendingTimers();

  auto done = std::async(std::launch::async, [&] { return client->Resolve(base::Background(), "api.test", {WithTimeout(base::Duration::zero())}); });
  for (int wait = 1; wait <= 3; ++wait) {
    ASSERT_TRUE(fake_->WaitForResolves(static_cast<size_t>(wait)));
    ASSERT_TRUE(clock_->WaitForTimers(idle_timers + 1));
    clock_->Advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_->PendingTimers(), idle_timers + 1) << "wait " << wait << " ended early";
    EXPECT_EQ(fake_->ResolveRequests().size(), static_cast<size_t>(wait));
    clock_->Advance(std::chrono::milliseconds(1));
  }
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(),
            "httpdns resolve_single api.test: httpdns request_retry_failed: httpdns http_status: HTTP 503: Service Unavailable");
  EXPECT_EQ(fake_->ResolveCountPerServer(), (std::vector<size_t>{1, 1, 1, 1}));
  auto stats = client->GetMetrics();
  EXPECT_EQ(stats.FailedResolves, 1);
  EXPECT_EQ(stats.NetworkErrors, 1);

  // The first three stay marked for 300 s: the next call starts at the fourth.
  fake_->SetResolveStatus(0);
  clock_->Advance(std::chrono::seconds(300));
  ASSERT_TRUE(client->Resolve(base::Background(), "b.test"));
  EXPECT_EQ(fake_->ResolveCountPerServer(), (std::vector<size_t>{1, 1, 1, 2}));
}

TEST_F(KitClientTest, ContextEndingDuringAWaitReturnsItsError) {
  StartFake(2);
  fake_->SetResolveStatus(503);
  Config c = BaseConfig();
  c.MaxRetries = 2;
  auto client = Make(c);
  ASSERT_TRUE(client->UpdateServiceIPs(base::Background()));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  const size_t idle_timers = clock_->PendingTimers();
  auto done = std::async(std::launch::async, [&, ctx = ctx] { return client->Resolve(ctx, "api.test", {WithTimeout(base::Duration::zero())}); });
  ASSERT_TRUE(clock_->WaitForTimers(idle_timers + 1));
  cancel();
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCanceled));
  EXPECT_EQ(fake_->ResolveRequests().size(), 1u);
}

TEST_F(KitClientTest, BatchCachedFirstThenAnsweredInRequestOrder) {
  StartFake();
  fake_->SetAnswer("a.test", {{"192.0.2.1"}, {}, 60});
  auto client = Make(BaseConfig());
  ASSERT_TRUE(client->Resolve(base::Background(), "a.test"));
  // Two records for c.test (v4 and v6) are merged with the longer TTL; d.test is not answered.
  fake_->SetRawResolveBody(R"({"dns":[{"host":"c.test","ips":["192.0.2.3"],"ttl":20},)"
                           R"({"host":"b.test","ips":["192.0.2.2"],"ttl":10},)"
                           R"({"host":"c.test","ipsv6":["2001:db8::3"],"ttl":90}]})");
  auto r = client->ResolveBatch(base::Background(), {"b.test", "A.test", "c.test", "d.test"});
  ASSERT_TRUE(r) << r.error().String();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].Domain, "A.test");
  EXPECT_EQ((*r)[1].Domain, "b.test");
  EXPECT_EQ((*r)[2].Domain, "c.test");
  EXPECT_EQ((*r)[2].IPv4, std::vector<std::string>{"192.0.2.3"});
  EXPECT_EQ((*r)[2].IPv6, std::vector<std::string>{"2001:db8::3"});
  EXPECT_EQ((*r)[2].TTL, std::chrono::seconds(90));
  auto reqs = fake_->ResolveRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/acc/sign_resolve");
  EXPECT_EQ(reqs[1].Query("host"), "b.test,c.test,d.test");
  EXPECT_EQ(fake_->BadSignatures(), 0u);
  // All cached now but d.test: a batch of cached names sends nothing.
  ASSERT_TRUE(client->ResolveBatch(base::Background(), {"a.test", "b.test", "c.test"}));
  EXPECT_EQ(fake_->ResolveRequests().size(), 2u);
}

TEST_F(KitClientTest, RefusedCalls) {
  StartFake();
  Config c = BaseConfig();
  c.EnableMetrics = true;
  auto client = Make(c);
  struct Case {
    const char* name;
    std::function<base::Status()> call;
    std::string text;
    base::Error sentinel;
  };
  const std::vector<std::string> six{"a.test", "b.test", "c.test", "d.test", "e.test", "f.test"};
  auto status = [](auto r) { return r ? base::Ok() : base::Status(base::Fail(r.error())); };
  const Case cases[] = {
      {"six names", [&] { return status(client->ResolveBatch(base::Background(), six)); },
       "httpdns resolve_batch: too many domains, maximum 5 domains allowed per batch request", ErrTooManyDomains},
      {"no names", [&] { return status(client->ResolveBatch(base::Background(), {})); }, "httpdns resolve_batch: invalid domain name",
       ErrInvalidDomain},
      {"query injection", [&] { return status(client->Resolve(base::Background(), "x.test&host=y")); },
       "httpdns validate_domain x.test&host=y: invalid domain name", ErrInvalidDomain},
      {"path in a name", [&] { return status(client->Resolve(base::Background(), "../ss")); },
       "httpdns validate_domain ../ss: invalid domain name", ErrInvalidDomain},
      {"client ip not an address", [&] { return status(client->Resolve(base::Background(), "a.test", {WithClientIP("1.2.3.4&x=1")})); },
       "httpdns validate_domain 1.2.3.4&x=1: invalid domain name", ErrInvalidDomain},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto st = k.call();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String(), k.text);
    EXPECT_TRUE(st.error().Is(k.sentinel));
  }
  EXPECT_TRUE(fake_->ResolveRequests().empty());
  EXPECT_EQ(client->GetMetrics().ValidationErrors, 3);
}

TEST_F(KitClientTest, EveryCallAfterCloseIsRefused) {
  StartFake();
  Config c = BaseConfig();
  c.EnableMetrics = true;
  auto client = Make(c);
  ASSERT_TRUE(client->UpdateServiceIPs(base::Background()));
  EXPECT_TRUE(client->IsHealthy());
  EXPECT_EQ(client->GetMetrics().MinLatency.count(), std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(client->Close());
  ASSERT_TRUE(client->Close());
  EXPECT_FALSE(client->IsHealthy());
  EXPECT_TRUE(client->GetServiceIPs().empty());
  EXPECT_EQ(client->GetMetrics().MinLatency.count(), 0);
  auto r = client->Resolve(base::Background(), "api.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "httpdns client_stopped api.test: service unavailable");
  EXPECT_TRUE(r.error().Is(ErrServiceUnavailable));
  auto b = client->ResolveBatch(base::Background(), {"api.test"});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().String(), "httpdns client_stopped: service unavailable");
  EXPECT_FALSE(client->UpdateServiceIPs(base::Background()));
  std::optional<std::string> async_error;
  client->ResolveAsync(base::Background(), "api.test", [&](base::Result<ResolveResult> res) { async_error = res.error().String(); });
  EXPECT_EQ(async_error, "httpdns client_stopped api.test: service unavailable");
  EXPECT_TRUE(fake_->ResolveRequests().empty());
}

TEST_F(KitClientTest, MetricsOffReadZero) {
  StartFake();
  auto client = Make(BaseConfig());
  ASSERT_TRUE(client->Resolve(base::Background(), "a.test"));
  auto s = client->GetMetrics();
  EXPECT_EQ(s.TotalResolves, 0);
  EXPECT_EQ(s.MinLatency.count(), 0);
}

}  // namespace
}  // namespace kemor::httpdns

namespace kemor::httpdns {
namespace {

TEST_F(KitClientTest, SavedServiceAddressesAndAsyncResolution) {
  ScopedCacheHome home;
  StartFake();
  fake_->SetAnswer("a.test", {{"192.0.2.1"}, {}, 60});
  std::filesystem::create_directories(home.AccountDir("acc"));
  std::ofstream(home.AccountDir("acc") + "/service_ips.json")
      << nlohmann::json{{"ips", fake_->Addresses()}, {"updated_at", FormatRFC3339(clock_->Now() - std::chrono::hours(23))}}.dump();
  Config c = BaseConfig();
  c.BootstrapIPs = {"127.0.0.1:1"};  // would fail: the saved list must serve
  c.EnablePersistentCache = true;
  c.EnableMetrics = true;
  auto client = Make(c);
  EXPECT_EQ(client->GetServiceIPs(), fake_->Addresses());
  EXPECT_EQ(log_->CountPrefix("Loaded 1 service IPs from cache (updated at "), 1u);
  std::promise<base::Result<ResolveResult>> got;
  client->ResolveAsync(base::Background(), "a.test", [&](base::Result<ResolveResult> r) { got.set_value(std::move(r)); });
  auto r = got.get_future().get();
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->IPv4, std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(fake_->ServiceIPRequests(), 0u);
  auto stats = nlohmann::json::parse(MetricsStatsJson(client->GetMetrics()));
  EXPECT_EQ(stats["total_resolves"], 1);
  EXPECT_EQ(stats["success_rate"], 1.0);
  EXPECT_EQ(stats["cache_hits"], 0);
  client->ResetMetrics();
  EXPECT_EQ(client->GetMetrics().TotalResolves, 0);
}

}  // namespace
}  // namespace kemor::httpdns
