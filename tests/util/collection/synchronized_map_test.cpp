#include "util/collection/synchronized_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kemor::util::collection {
namespace {

TEST(SynchronizedMap, GetSetDelete) {
  auto m = NewSynchronizedMap<std::string, int>();
  EXPECT_EQ(m.Get("a"), std::make_pair(0, false));
  EXPECT_EQ(m.Size(), 0u);
  m.Set("a", 1);
  m.Set("a", 2);
  EXPECT_EQ(m.Size(), 1u);
  EXPECT_EQ(m.Get("a"), std::make_pair(2, true));
  m.Delete("missing");
  EXPECT_EQ(m.Size(), 1u);
  m.Delete("a");
  EXPECT_EQ(m.Get("a"), std::make_pair(0, false));
}

TEST(SynchronizedMap, GetDefaultKeepsFirst) {
  SynchronizedMap<std::string, std::string> m;
  EXPECT_EQ(m.GetDefault("k", "first"), std::make_pair(std::string("first"), false));
  EXPECT_EQ(m.GetDefault("k", "second"), std::make_pair(std::string("first"), true));
  EXPECT_EQ(m.Size(), 1u);
}

TEST(SynchronizedMap, ReferenceValuesAreShared) {
  SynchronizedMap<int, std::shared_ptr<int>> m;
  EXPECT_EQ(m.Get(1).first, nullptr);
  auto v = std::make_shared<int>(5);
  m.Set(1, v);
  *v = 6;
  EXPECT_EQ(*m.Get(1).first, 6);
}

TEST(SynchronizedMap, SnapshotsAreIndependent) {
  SynchronizedMap<std::string, int> m;
  EXPECT_TRUE(m.Values().empty());
  EXPECT_TRUE(m.Dump().empty());
  m.Set("a", 1);
  m.Set("b", 2);
  auto dump = m.Dump();
  dump["c"] = 3;
  dump["a"] = 9;
  EXPECT_EQ(m.Size(), 2u);
  EXPECT_EQ(m.Get("a").first, 1);
  m.Set("b", 7);
  EXPECT_EQ(dump.at("b"), 2);
  auto values = m.Values();
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{1, 7}));
}

TEST(SynchronizedMap, ConcurrentUse) {
  SynchronizedMap<int, int> m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 500; ++i) {
        m.Set((t + 1) * 1000 + i, i);
        m.GetDefault(i, t);
        m.Get(i);
        m.Values();
        if (i % 3 == 0) m.Delete((t + 1) * 1000 + i);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 500 shared keys from GetDefault plus the per-thread keys not deleted (333 of 500 each).
  EXPECT_EQ(m.Size(), 500u + 4u * 333u);
}

TEST(SynchronizedMap, LoadAndDeleteHandsTheValueToOneCaller) {
  SynchronizedMap<std::string, std::string> m;
  EXPECT_EQ(m.LoadAndDelete("k"), std::make_pair(std::string(), false));
  m.Set("k", "v");
  EXPECT_EQ(m.LoadAndDelete("k"), std::make_pair(std::string("v"), true));
  EXPECT_EQ(m.Get("k"), std::make_pair(std::string(), false));

  // Many takers of one value: exactly one receives it.
  for (int round = 0; round < 50; ++round) {
    m.Set("shared", "x");
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        if (m.LoadAndDelete("shared").second) ++got;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(got.load(), 1);
  }
}

}  // namespace
}  // namespace kemor::util::collection
