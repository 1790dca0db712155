#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cmd/cmd.h"

namespace kemor::console::cmd {
namespace {

TEST(OutputFormatFromArgs, TakesTheLastOutputFlagInAnyOfItsForms) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"chat", "--repo", "/r"}, ""},
      {{"-o", "json", "chat"}, "json"},
      {{"chat", "--output", "text"}, "text"},
      {{"chat", "--output=json"}, "json"},
      {{"chat", "-ojson"}, "json"},
      {{"-o", "text", "chat", "-o", "json"}, "json"},
      {{"chat", "-o"}, ""},                       // no value follows
      {{"chat", "--", "-o", "json"}, ""},         // after "--" nothing is a flag
      {{"chat", "--repo", "/r", "-r", "/o"}, ""},  // other short flags
  };
  for (auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("ConsoleTavish")};
    for (auto& a : c.args) argv.push_back(a.data());
    EXPECT_EQ(OutputFormatFromArgs(static_cast<int>(argv.size()), argv.data()), c.want) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace kemor::console::cmd
