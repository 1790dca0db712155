#include "httpdns/cache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "httpdns/kit_test_util.h"
#include "support/test_http_server.h"

namespace kemor::httpdns {
namespace {

using kit_test::LinesLogger;
using kit_test::ScopedCacheHome;
using kit_test::ScopedFakeClock;

std::string ReadCacheFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteCacheFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Waits until pred holds (checked every millisecond, at most 10 s).
template <class F>
bool EventuallyTrue(F pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

std::shared_ptr<CacheManager> FileCache(const std::shared_ptr<LinesLogger>& log, base::Duration threshold = base::Duration::zero()) {
  return CacheManager::Create(CacheSettings{true, true, true, threshold, "acc", log});
}

TEST(HttpDnsCache, SpellingsShareOneEntry) {
  ScopedFakeClock clock;
  auto c = CacheManager::Create(CacheSettings{true, false, false, {}, "acc", nullptr});
  c->Set("Api.Test. ", CacheEntry{{"192.0.2.1"}, {}, 30, clock->Now()});
  for (const char* name : {"api.test", "API.TEST", " api.test..", "\tapi.test.\n"}) {
    SCOPED_TRACE(name);
    auto hit = c->Get(name);
    EXPECT_TRUE(hit.found);
    EXPECT_FALSE(hit.expired);
  }
  EXPECT_FALSE(c->Get("api.test.x").found);
  clock->Advance(std::chrono::seconds(31));
  EXPECT_FALSE(c->Get("api.test").found);  // expired and not allowed
}

TEST(HttpDnsCache, MemoryCacheOffKeepsNothingAndWritesNothing) {
  ScopedCacheHome home;
  auto c = CacheManager::Create(CacheSettings{false, true, true, {}, "acc", nullptr});
  c->Set("a.test", CacheEntry{{"192.0.2.1"}, {}, 30, base::Now()});
  c->SaveResolveCacheAsync();
  EXPECT_FALSE(c->Get("a.test").found);
  EXPECT_FALSE(std::filesystem::exists(home.AccountDir("acc")));
}

TEST(HttpDnsCache, AccountIdThatIsNoFolderNameTurnsFilesOff) {
  ScopedCacheHome home;
  auto log = std::make_shared<LinesLogger>();
  auto c = CacheManager::Create(CacheSettings{true, true, true, {}, "../escape", log});
  EXPECT_FALSE(c->Persistent());
  EXPECT_EQ(log->CountPrefix("Failed to create cache directory: "), 1u);
}

TEST(HttpDnsCache, LoadKeepsEntriesWithinTheGraceAndRewritesWithoutTheOthers) {
  ScopedCacheHome home;
  ScopedFakeClock clock;
  auto log = std::make_shared<LinesLogger>();
  const std::string file = home.AccountDir("acc") + "/resolve_cache.json";
  nlohmann::json doc;
  doc["records"]["five.test"] = {{"ipv4", {"192.0.2.5"}}, {"ipv6", nlohmann::json::array()}, {"ttl", 60},
                                 {"query_time", FormatRFC3339(clock->Now() - std::chrono::minutes(5))}};
  doc["records"]["seven.test"] = {{"ipv4", {"192.0.2.7"}}, {"ipv6", nlohmann::json::array()}, {"ttl", 60},
                                  {"query_time", FormatRFC3339(clock->Now() - std::chrono::minutes(7))}};
  doc["records"]["nothing.test"] = nullptr;
  WriteCacheFile(file, doc.dump());
  auto c = FileCache(log, std::chrono::seconds(300));
  ASSERT_TRUE(c->LoadFromDisk());
  auto five = c->Get("five.test");
  EXPECT_TRUE(five.found);
  EXPECT_TRUE(five.expired);
  EXPECT_FALSE(c->Get("seven.test").found);
  EXPECT_EQ(log->Count("Loaded 1 valid records, found 1 expired records, scheduling rewrite"), 1u);
  ASSERT_TRUE(EventuallyTrue([&] {
    auto j = nlohmann::json::parse(ReadCacheFile(file), nullptr, false);
    return !j.is_discarded() && !j["records"].contains("seven.test");
  }));
  auto j = nlohmann::json::parse(ReadCacheFile(file));
  EXPECT_EQ(j["records"].size(), 1u);
  EXPECT_EQ(j["records"]["five.test"]["ipv4"][0], "192.0.2.5");
}

TEST(HttpDnsCache, CorruptFileIsLoggedAndReplacedWhole) {
  ScopedCacheHome home;
  auto log = std::make_shared<LinesLogger>();
  const std::string file = home.AccountDir("acc") + "/resolve_cache.json";
  WriteCacheFile(file, "{\"records\": {\"a.test\": ");
  auto c = FileCache(log);
  ASSERT_TRUE(c->LoadFromDisk());
  EXPECT_EQ(log->CountPrefix("Failed to parse resolve cache file: "), 1u);
  EXPECT_FALSE(c->Get("a.test").found);
  c->Set("b.test", CacheEntry{{"192.0.2.2"}, {}, 30, base::Now()});
  c->SaveResolveCacheAsync();
  ASSERT_TRUE(EventuallyTrue([&] { return !nlohmann::json::parse(ReadCacheFile(file), nullptr, false).is_discarded(); }));
  auto j = nlohmann::json::parse(ReadCacheFile(file));
  EXPECT_EQ(j.dump(), nlohmann::json::parse(ReadCacheFile(file)).dump());
  EXPECT_EQ(j["records"].size(), 1u);
  EXPECT_TRUE(j["records"].contains("b.test"));
}

TEST(HttpDnsCache, StoresDuringAWriteCauseOneMoreWrite) {
  ScopedCacheHome home;
  auto c = FileCache(nullptr);
  auto gate = std::make_shared<testing::Gate>();
  std::atomic<int> writes{0};
  c->SetBeforeResolveWriteForTest([&] {
    if (writes.fetch_add(1) == 0) gate->WaitFor(std::chrono::seconds(10));
  });
  c->Set("first.test", CacheEntry{{"192.0.2.1"}, {}, 30, base::Now()});
  c->SaveResolveCacheAsync();
  ASSERT_TRUE(EventuallyTrue([&] { return writes.load() == 1; }));
  for (int i = 0; i < 10; ++i) {
    c->Set(fmt::format("n{}.test", i), CacheEntry{{"192.0.2.9"}, {}, 30, base::Now()});
    c->SaveResolveCacheAsync();
  }
  gate->Open();
  const std::string file = home.AccountDir("acc") + "/resolve_cache.json";
  // The held write may already copy every record, so wait for the second write itself.
  ASSERT_TRUE(EventuallyTrue([&] {
    if (writes.load() < 2) return false;
    auto j = nlohmann::json::parse(ReadCacheFile(file), nullptr, false);
    return !j.is_discarded() && j["records"].size() == 11;
  }));
  // Settle: a third write would start right after the second.
  c->SetBeforeResolveWriteForTest(nullptr);
  c->Set("last.test", CacheEntry{{"192.0.2.3"}, {}, 30, base::Now()});
  EXPECT_EQ(writes.load(), 2);
}

TEST(HttpDnsCache, ServiceAddressFileIsUsedForADay) {
  ScopedCacheHome home;
  ScopedFakeClock clock;
  auto log = std::make_shared<LinesLogger>();
  const std::string file = home.AccountDir("acc") + "/service_ips.json";
  struct Case {
    std::chrono::hours age;
    bool used;
  };
  for (auto k : {Case{std::chrono::hours(23), true}, Case{std::chrono::hours(25), false}}) {
    SCOPED_TRACE(k.age.count());
    WriteCacheFile(file, nlohmann::json{{"ips", {"192.0.2.1", "192.0.2.2"}}, {"updated_at", FormatRFC3339(clock->Now() - k.age)}}.dump());
    auto c = FileCache(log);
    auto got = c->LoadServiceIPs();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first.empty(), !k.used);
  }
  WriteCacheFile(file, "[1,2");
  auto c = FileCache(log);
  auto got = c->LoadServiceIPs();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->first.empty());
  EXPECT_EQ(log->CountPrefix("Failed to parse service IP cache file: "), 1u);
  // A save writes the list with the current time.
  c->SaveServiceIPsAsync({"192.0.2.9"});
  ASSERT_TRUE(EventuallyTrue([&] { return !nlohmann::json::parse(ReadCacheFile(file), nullptr, false).is_discarded(); }));
  auto j = nlohmann::json::parse(ReadCacheFile(file));
  EXPECT_EQ(j["ips"], std::vector<std::string>{"192.0.2.9"});
  EXPECT_EQ(ParseRFC3339(j["updated_at"].get<std::string>()), clock->Now());
}

TEST(HttpDnsTimes, RFC3339RoundTrip) {
  const base::TimePoint base_time{std::chrono::seconds(1700000000)};
  for (auto extra : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(500000000), std::chrono::nanoseconds(123456789),
                     std::chrono::nanoseconds(1)}) {
    auto t = base_time + extra;
    std::string text = FormatRFC3339(t);
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseRFC3339(text), t);
  }
  const std::string half = FormatRFC3339(base_time + std::chrono::milliseconds(500));
  EXPECT_NE(half.find(":20.5"), std::string::npos) << half;
  EXPECT_EQ(half.find(":20.50"), std::string::npos) << half;
  EXPECT_EQ(FormatRFC3339(base_time).find('.'), std::string::npos);
  EXPECT_EQ(ParseRFC3339("2023-11-14T22:13:20Z"), base_time);
  EXPECT_EQ(ParseRFC3339("2023-11-15T06:13:20.5+08:00"), base_time + std::chrono::milliseconds(500));
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-14T22:13:20Z", "2023-11-14T22:13:20.Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace kemor::httpdns
