#include "util/collection/hash_set.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

#include "util/cache/lru_cache.h"

namespace kemor::util {
namespace {

TEST(HashSet, Operations) {
  auto s = collection::NewHashSetFromSlice<std::string>({"a", "b", "a"});
  EXPECT_EQ(s.Size(), 2u);
  EXPECT_TRUE(s.Contains("a"));
  s.Delete("zz");
  s.Delete("a");
  EXPECT_FALSE(s.Contains("a"));
  s.Add("c");
  auto keys = s.GetKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c"}));
  s.Clear();
  EXPECT_FALSE(s.Contains("b"));
  EXPECT_FALSE(s.Contains("c"));
  EXPECT_TRUE(s.GetKeys().empty());
  EXPECT_TRUE(collection::NewHashSet<int>().GetKeys().empty());
}

TEST(MapToStringSlice, OrdersByValue) {
  std::unordered_map<std::string, int64_t> m{{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(collection::MapToStringSlice(m), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(collection::MapToStringSlice(std::map<std::string, int>{}).empty());
}

TEST(LruCache, EvictsLeastRecentlyUsed) {
  cache::LruCache<std::shared_ptr<std::string>> c(2);
  auto v = [](const char* s) { return std::make_shared<std::string>(s); };
  c.Add("a", v("A"));
  c.Add("b", v("B"));
  ASSERT_TRUE(c.Get("a").second);
  c.Add("c", v("C"));
  EXPECT_FALSE(c.Get("b").second);
  EXPECT_EQ(*c.Get("a").first, "A");
  EXPECT_EQ(*c.Get("c").first, "C");
  // Replacing keeps the count and drops nothing.
  c.Add("a", v("A2"));
  EXPECT_EQ(c.Len(), 2u);
  EXPECT_EQ(*c.Get("a").first, "A2");
  EXPECT_TRUE(c.Get("c").second);
  // A missing value stores nothing and keeps the earlier one.
  c.Add("a", nullptr);
  EXPECT_EQ(*c.Get("a").first, "A2");
  c.Add("z", nullptr);
  EXPECT_FALSE(c.Get("z").second);
  c.Remove("absent");
  c.Remove("a");
  EXPECT_FALSE(c.Get("a").second);
  EXPECT_EQ(c.Len(), 1u);
}

TEST(LruCache, PlainValuesAndOptional) {
  auto c = cache::NewLruCache<int>(1);
  c->Add("x", 0);  // zero is a value, not a missing one
  EXPECT_EQ(c->Get("x"), std::make_pair(0, true));
  cache::LruCache<std::optional<int>> o(3);
  o.Add("k", std::nullopt);
  EXPECT_FALSE(o.Get("k").second);
}

}  // namespace
}  // namespace kemor::util
