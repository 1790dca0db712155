#include "quorvelchecker/linkimp/linkimp.h"

#include <gtest/gtest.h>

namespace kemor::quorvelchecker::linkimp {
namespace {

class NamedLinker : public Linker {
 public:
  void HandleChainEnd(const base::Context&, const Values&) override {}
  void HandleChainStart(const base::Context&, const Values&) override {}
  void SetName(const std::string& name) override { this->name = name; }
  std::string name;
};

TEST(LinkerRegistry, KeepsLinkersInRegistrationOrder) {
  Registry registry;
  EXPECT_TRUE(registry.Linkers().empty());
  auto a = std::make_shared<NamedLinker>();
  auto b = std::make_shared<NamedLinker>();
  registry.Register(a);
  registry.Register(b);
  registry.Register(a);
  auto list = registry.Linkers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(list[2], a);
  EXPECT_EQ(&LinkerRegistry(), &LinkerRegistry());
}

}  // namespace
}  // namespace kemor::quorvelchecker::linkimp
