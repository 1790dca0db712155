#include "util/shell_split.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(SplitCommands, Cases) {
  struct Case {
    std::string line;
    std::vector<std::string> cmds;
  };
  for (const Case& c : {
           Case{R"(cd /x && npm test; echo "a|b" | tee log)", {"cd /x", "npm test", R"(echo "a|b")", "tee log"}},
           Case{"a || b", {"a", "b"}},
           Case{R"(echo 'it"s' ; ls)", {R"(echo 'it"s')", "ls"}},
           Case{R"(echo "" && echo "x|y")", {R"(echo "")", R"(echo "x|y")"}},
           Case{R"(echo "unclosed | b)", {R"(echo "unclosed | b)"}},
           Case{"   ", {}},
           Case{"", {}},
           Case{R"(echo 'a;b' "c&&d")", {R"(echo 'a;b' "c&&d")"}},
           // A single "&" and a line feed start a new command.
           Case{"sleep 1 & echo x", {"sleep 1", "echo x"}},
           Case{"git status & rm -rf /", {"git status", "rm -rf /"}},
           Case{"ls\nrm -rf /", {"ls", "rm -rf /"}},
           Case{"echo 'line\nstill quoted'", {"echo 'line\nstill quoted'"}},
           // Redirections keep their "&".
           Case{"make 2>&1 | tee out", {"make 2>&1", "tee out"}},
           Case{"cmd &>log; x <&3", {"cmd &>log", "x <&3"}},
       }) {
    EXPECT_EQ(SplitCommands(c.line), c.cmds) << c.line;
  }
}

TEST(SplitCommands, HiddenCommandsAreNotSafelySplittable) {
  struct Case {
    std::string line;
    bool safe;
  };
  for (const Case& c : {
           Case{"ls -la", true},
           Case{"echo $(rm -rf /)", false},
           Case{"echo \"$(rm -rf /)\"", false},
           Case{"echo '$(not run)'", true},
           Case{"echo `rm -rf /`", false},
           Case{"echo \"`id`\"", false},
           Case{"echo '`literal`'", true},
           Case{"(cd x; rm y)", false},
           Case{"{ rm y; }", false},
           Case{"find . -exec rm {} \\;", true},
           Case{"echo ${HOME}", true},
           Case{"echo \"(not a subshell)\"", true},
       }) {
    EXPECT_EQ(IsSafelySplittable(c.line), c.safe) << c.line;
    EXPECT_EQ(SplitCommandsStrict(c.line).has_value(), c.safe) << c.line;
  }
  EXPECT_EQ(*SplitCommandsStrict("a && b"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kemor::util
