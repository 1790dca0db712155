#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "ide/symbol_cache.h"

namespace kemor::ide {
namespace {

using namespace std::chrono_literals;

std::vector<Symbol> SymbolsNamed(const std::string& name) {
  Symbol s;
  s.symbolName = name;
  s.filepath = "/w/" + name + ".go";
  return {s};
}

// Installs a fake clock for one test.
class SymbolCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock_); }
  void TearDown() override { base::SetClock(nullptr); }
  bool Has(CacheManager& c, const std::string& q) { return c.Get("/w", q).has_value(); }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(SymbolCacheTest, KeyIsTheMd5OfWorkspaceAndQuery) {
  EXPECT_EQ(CacheManager::Key("/w", "Foo"), "e505e40653fd5b363709b74a0d2a39c1");  // md5 of "/w:Foo"
  EXPECT_NE(CacheManager::Key("/w", "Foo"), CacheManager::Key("/w", "foo"));
  EXPECT_NE(CacheManager::Key("/w:a", "b"), CacheManager::Key("/w", "b"));
}

TEST_F(SymbolCacheTest, StoresAndReturnsByWorkspaceAndQuery) {
  CacheManager c(CacheConfig{});
  EXPECT_FALSE(c.Get("/w", "Foo"));
  c.Set("/w", "Foo", SymbolsNamed("Foo"));
  auto got = c.Get("/w", "Foo");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, SymbolsNamed("Foo"));
  EXPECT_FALSE(c.Get("/other", "Foo"));
  c.Set("/w", "Foo", SymbolsNamed("Bar"));  // replaced, still one key
  EXPECT_EQ(*c.Get("/w", "Foo"), SymbolsNamed("Bar"));
  EXPECT_EQ(c.Count(), 1);
}

TEST_F(SymbolCacheTest, FullCacheEvictsTheLeastRecentlyReadOrWrittenKey) {
  struct Case {
    const char* name;
    std::vector<std::string> touch;  // read (Get) after a, b, c were stored, in order
    std::string evicted;
  } cases[] = {
      {"nothing read: the oldest written", {}, "a"},
      {"the oldest read again survives", {"a"}, "b"},
      {"reads reorder", {"a", "b"}, "c"},
      {"a miss reorders nothing", {"zz"}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheManager cache(CacheConfig{.MaxCacheSize = 3});
    for (const char* q : {"a", "b", "c"}) cache.Set("/w", q, SymbolsNamed(q));
    for (const auto& q : c.touch) cache.Get("/w", q);
    cache.Set("/w", "d", SymbolsNamed("d"));
    EXPECT_EQ(cache.Count(), 3);
    for (const char* q : {"a", "b", "c", "d"}) EXPECT_EQ(Has(cache, q), q != c.evicted) << q;
  }
}

TEST_F(SymbolCacheTest, ThousandAndFirstKeyEvictsTheLeastRecentlyUsed) {
  CacheManager cache(CacheConfig{});
  for (int i = 0; i < 1000; ++i) cache.Set("/w", "q" + std::to_string(i), SymbolsNamed("s"));
  ASSERT_TRUE(cache.Get("/w", "q0"));  // q0 is now the most recent; q1 the least
  cache.Set("/w", "q1000", SymbolsNamed("s"));
  EXPECT_EQ(cache.Count(), 1000);
  EXPECT_TRUE(Has(cache, "q0"));
  EXPECT_FALSE(Has(cache, "q1"));
  EXPECT_TRUE(Has(cache, "q2"));
  EXPECT_TRUE(Has(cache, "q1000"));
}

TEST_F(SymbolCacheTest, EntriesExpireAndAReStoredExpiredKeyCountsOnce) {
  CacheManager cache(CacheConfig{.Expiration = 5min, .CleanupTime = 10min, .MaxCacheSize = 2});
  cache.Set("/w", "a", SymbolsNamed("a"));
  clock_->Advance(4min);
  cache.Set("/w", "b", SymbolsNamed("b"));
  clock_->Advance(1min);
  EXPECT_FALSE(Has(cache, "a"));  // 5 minutes old
  EXPECT_TRUE(Has(cache, "b"));
  // stored again after expiring: still one key, and now the most recent
  cache.Set("/w", "a", SymbolsNamed("a2"));
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(*cache.Get("/w", "a"), SymbolsNamed("a2"));
  cache.Set("/w", "c", SymbolsNamed("c"));
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_TRUE(Has(cache, "a"));
  EXPECT_FALSE(Has(cache, "b"));
  EXPECT_TRUE(Has(cache, "c"));
}

TEST_F(SymbolCacheTest, ExpiredEntriesAreSweptAtTheCleanupPeriod) {
  CacheManager cache(CacheConfig{.Expiration = 5min, .CleanupTime = 10min, .MaxCacheSize = 10});
  for (const char* q : {"a", "b", "c"}) cache.Set("/w", q, SymbolsNamed(q));
  clock_->Advance(6min);
  cache.Set("/w", "d", SymbolsNamed("d"));
  EXPECT_EQ(cache.Count(), 4);  // expired but not yet swept
  clock_->Advance(4min);
  EXPECT_TRUE(Has(cache, "d"));  // the sweep runs with this call
  EXPECT_EQ(cache.Count(), 1);
}

TEST(SymbolCacheGlobal, OneProcessWideCache) {
  EXPECT_EQ(GetGlobalCacheManager(), GetGlobalCacheManager());
  EXPECT_NE(NewCacheManager(CacheConfig{}), GetGlobalCacheManager());
}

}  // namespace
}  // namespace kemor::ide
