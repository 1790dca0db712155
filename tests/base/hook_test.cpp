#include "base/hook.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kemor::base {
namespace {

TEST(Hook, InstallReplaceAndRemove) {
  Hook<std::function<int()>> hook;
  EXPECT_EQ(hook.Get(), nullptr);
  EXPECT_FALSE(hook.Set([] { return 1; }));  // nothing was installed before
  ASSERT_NE(hook.Get(), nullptr);
  EXPECT_EQ((*hook.Get())(), 1);
  auto before = hook.Set([] { return 2; });
  ASSERT_TRUE(before);
  EXPECT_EQ(before(), 1);
  EXPECT_EQ((*hook.Get())(), 2);
  EXPECT_TRUE(hook.Set(nullptr));
  EXPECT_EQ(hook.Get(), nullptr);
}

TEST(Hook, FunctionRunsOutsideTheLockAndOutlivesItsReplacement) {
  Hook<std::function<int()>> hook;
  // The installed function may install another one: it is not called under the hook's lock.
  hook.Set([&] {
    hook.Set([] { return 2; });
    return 1;
  });
  auto first = hook.Get();
  EXPECT_EQ((*first)(), 1);
  EXPECT_EQ((*hook.Get())(), 2);
  EXPECT_EQ((*first)(), 1);  // a caller's copy stays callable after the replacement

  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        if (i % 2) {
          hook.Set([i] { return i; });
        } else if (auto f = hook.Get()) {
          (void)(*f)();
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_NE(hook.Get(), nullptr);
}

}  // namespace
}  // namespace kemor::base
