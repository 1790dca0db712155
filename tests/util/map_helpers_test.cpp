#include "util/map_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace kemor::util {
namespace {

TEST(SerializableMap, Operations) {
  auto m = NewSerializableMap<std::shared_ptr<int>>();
  EXPECT_EQ(m.Get("x"), std::make_pair(std::shared_ptr<int>(), false));
  m.Delete("x");
  auto v = std::make_shared<int>(3);
  m.Set("x", v);
  EXPECT_EQ(m.Get("x").first, v);
  m.Delete("x");
  EXPECT_FALSE(m.Get("x").second);
}

TEST(MapHelpers, MapToArrayAndSortMapKeys) {
  std::unordered_map<std::string, std::string> m{{"b", "x"}, {"a", "y"}, {"c", "z"}};
  EXPECT_EQ(MapToArray(m, true), (std::vector<std::string>{"y", "x", "z"}));
  auto unsorted = MapToArray(m, false);
  std::sort(unsorted.begin(), unsorted.end());
  EXPECT_EQ(unsorted, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(MapToArray(std::unordered_map<std::string, int>{}, true).empty());
  std::unordered_map<std::string, int> k{{"a", 1}, {"Z", 2}, {"b", 3}};
  EXPECT_EQ(SortMapKeys(k), (std::vector<std::string>{"Z", "a", "b"}));
  EXPECT_TRUE(SortMapKeys(std::map<std::string, int>{}).empty());
}

}  // namespace
}  // namespace kemor::util
