#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/tools/commandparser/bashparser/bash_parser.h"
#include "chat/tools/commandparser/parser.h"
#include "chat/tools/commandparser/powershellparser/powershell_parser.h"

namespace kemor::chat::tools::commandparser {
namespace {

using Cmds = std::vector<ParsedCommand>;

std::string Show(const Cmds& cmds) {
  std::string out;
  for (const auto& c : cmds) {
    out += c.Command + "[";
    for (size_t i = 0; i < c.Args.size(); ++i) out += (i ? "|" : "") + c.Args[i];
    out += "] ";
  }
  return out;
}

std::string Repeat(const std::string& word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word + " ";
  return s;
}

TEST(BashSplitter, Lines) {
  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {"git status && npm test", "git[status] npm[test] "},
      {"cat a | grep b", "cat[a] grep[b] "},
      {"bash -c 'rm -rf build'", "bash[-c|'rm -rf build'] rm[-rf|build] "},
      {"sudo -u admin rm x", "sudo[-u|admin|rm|x] rm[x] "},
      {"xargs -n 1 rm", "xargs[-n|1|rm] rm[] "},
      {"find . -exec rm", "find[.|-exec|rm] rm[] "},
      {"./build.sh", "build.sh[./build.sh] "},
      {"ls a && ls b", "ls[a] ls[b] "},
      {"env FOO=1 rm x", "env[FOO=1|rm|x] rm[x] "},
      {"timeout 5 rm x", "timeout[5|rm|x] rm[x] "},
      {"nice -n 5 make all", "nice[-n|5|make|all] make[all] "},
      {"nohup rm x", "nohup[rm|x] rm[x] "},
      {"eval 'rm -rf x'", "eval['rm -rf x'] rm[-rf|x] "},
      {"command rm x; exec rm y", "command[rm|x] rm[x] exec[rm|y] rm[y] "},
      {"doas -u root rm x", "doas[-u|root|rm|x] rm[x] "},
      {"stdbuf -o L rm x", "stdbuf[-o|L|rm|x] rm[x] "},
      {"time rm x", "time[rm|x] rm[x] "},
      {"bash -c \"bash -c 'rm x'\"", "bash[-c|\"bash -c 'rm x'\"|bash -c 'rm x'] bash[-c|'rm x'] rm[x] "},
  };
  bashparser::BashParser p;
  for (const auto& c : cases) {
    auto r = p.Parse(c.line);
    ASSERT_TRUE(r.has_value()) << c.line << ": " << r.error().String();
    EXPECT_EQ(Show(*r), c.want) << c.line;
  }
  auto deep = p.Parse(Repeat("sudo", 8) + "ls");
  ASSERT_TRUE(deep.has_value()) << deep.error().String();
  EXPECT_EQ(deep->back().Command, "ls");
  EXPECT_EQ(deep->size(), 9u);
}

TEST(BashSplitter, Refusals) {
  bashparser::BashParser p;
  struct Case {
    std::string line, error;
  };
  const std::vector<Case> cases = {
      {"", "command string is empty"},
      {"echo )", "failed to parse Bash command: failed to parse source code"},
      {"bash -c 'echo )'", "failed to parse Bash command: failed to parse nested command: failed to parse source code"},
      {Repeat("sudo", 9) + "ls", "command nesting deeper than 8"},
  };
  for (const auto& c : cases) {
    auto r = p.Parse(c.line);
    ASSERT_FALSE(r.has_value()) << c.line << ": " << (r ? Show(*r) : "");
    EXPECT_NE(r.error().String().find(c.error), std::string::npos) << c.line << ": " << r.error().String();
    if (c.line.empty() || c.line == "echo )") {
      EXPECT_EQ(r.error().String(), c.error);
    }
  }
}

TEST(PowerShellSplitter, Lines) {
  powershellparser::PowerShellParser p;
  auto piped = p.Parse("Get-ChildItem -Path x | Remove-Item -Force");
  ASSERT_TRUE(piped.has_value()) << piped.error().String();
  ASSERT_EQ(piped->size(), 2u);
  EXPECT_EQ((*piped)[0].Command, "Get-ChildItem");
  EXPECT_EQ((*piped)[1].Command, "Remove-Item");
  EXPECT_EQ((*piped)[1].Args, std::vector<std::string>{"-Force"});

  auto nested = p.Parse("powershell -Command \"Remove-Item x\"");
  ASSERT_TRUE(nested.has_value()) << nested.error().String();
  EXPECT_EQ(nested->back().Command, "Remove-Item");
  auto last = p.Parse("powershell -Command");
  ASSERT_TRUE(last.has_value()) << last.error().String();
  EXPECT_EQ(last->size(), 1u);
  auto empty = p.Parse("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().String(), "command string is empty");
}

TEST(SplitterRegistry, ByShellName) {
  bashparser::Register();
  powershellparser::Register();
  struct Case {
    const char* shell;
    const char* firstCommand;  // null: no splitter
  };
  for (const auto& c : std::vector<Case>{{"/bin/bash", "git"}, {"/usr/bin/ZSH", "git"}, {"C:\\x\\pwsh.exe", "git"},
                                         {"powershell", "git"}, {"fish", nullptr}}) {
    auto parser = GetParser(c.shell);
    if (!c.firstCommand) {
      EXPECT_EQ(parser, nullptr) << c.shell;
      continue;
    }
    ASSERT_NE(parser, nullptr) << c.shell;
    auto r = parser->Parse("git status");
    ASSERT_TRUE(r.has_value()) << c.shell;
    EXPECT_EQ(r->front().Command, c.firstCommand) << c.shell;
  }
}

TEST(WrapperExtraction, OptionsAndValues) {
  EXPECT_EQ(ExtractSubCommandFromWrapper({"-u", "-x", "rm", "-f"}, {"-u"}), "rm -f");
  EXPECT_EQ(ExtractSubCommandFromWrapper({"-u", "bob", "-v"}, {"-u"}), "");
  EXPECT_EQ(ExtractSubCommandFromWrapper({"-u", "bob", "rm", "-f"}, {"-u"}), "rm -f");
  EXPECT_EQ(ExtractSubCommandFromWrapper({"-k", "1", "10", "rm"}, {"-k"}, 1), "rm");
  EXPECT_EQ(ExtractSubCommandFromWrapper({"A=1", "B_2=x", "rm"}, {}, 0, true), "rm");
  EXPECT_TRUE(ProcessWrapperCommands("git", {"rm"}).empty());
  EXPECT_EQ(Unquote("'a b'"), "a b");
  EXPECT_EQ(Unquote("\"a"), "\"a");
}

}  // namespace
}  // namespace kemor::chat::tools::commandparser
