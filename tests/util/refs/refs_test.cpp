#include "util/refs/refs.h"

#include <gtest/gtest.h>

namespace kemor::util::refs {
namespace {

// A code snippet attached to a chat: the fields the ordering reads.
struct Ref {
  std::string FileName;
  std::string Code;
  bool operator==(const Ref&) const = default;
};

std::string Concat(const std::vector<Ref>& refs) {
  std::string s;
  for (const auto& r : refs) s += r.FileName + r.Code;
  return s;
}

TEST(Refs, FindBestOrder) {
  const std::function<std::string(const std::vector<Ref>&)> concat = Concat;
  Ref a{"a.go", "1"}, b{"b.go", "22"}, c{"c.go", "333"};
  // The same references in another order: the earlier order comes back in full.
  auto [order, len] = FindBestOrder<Ref>({a, b, c}, {c, a, b}, concat);
  EXPECT_EQ(order, (std::vector<Ref>{a, b, c}));
  EXPECT_EQ(len, static_cast<int>(Concat({a, b, c}).size()));
  // No earlier ordering: nothing is shared and the order of M stays.
  auto [kept, zero] = FindBestOrder<Ref>({}, {c, a, b}, concat);
  EXPECT_EQ(kept, (std::vector<Ref>{c, a, b}));
  EXPECT_EQ(zero, 0);
  // One element: itself and its own shared beginning.
  auto [one, oneLen] = FindBestOrder<Ref>({a, b}, {Ref{"a.go", "9"}}, concat);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(oneLen, 4);
  auto [none, noneLen] = FindBestOrder<Ref>({a}, {}, concat);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(noneLen, 0);
  // New references go after the shared ones.
  Ref d{"d.go", "x"};
  auto [mixed, mixedLen] = FindBestOrder<Ref>({a, b}, {d, b, a}, concat);
  EXPECT_EQ(mixed, (std::vector<Ref>{a, b, d}));
  EXPECT_EQ(mixedLen, static_cast<int>(Concat({a, b}).size()));
}

TEST(Refs, PrefixCountsCharacters) {
  EXPECT_EQ(longestCommonPrefix("éa", "éb"), 1);
  EXPECT_EQ(longestCommonPrefix("", "x"), 0);
  EXPECT_EQ(longestCommonPrefix("abc", "abc"), 3);
  EXPECT_EQ(longestCommonPrefix("中文x", "中文y"), 2);
  auto [o, len] = FindBestOrder<Ref>({Ref{"é.go", "1"}}, {Ref{"é.go", "2"}}, Concat);
  EXPECT_EQ(len, 4);
}

}  // namespace
}  // namespace kemor::util::refs
