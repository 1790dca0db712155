#include "chat/agents/tool/file/grep_code_v2.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "chat/agents/tool/file/tool_fixture.h"
#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::agents::tool::file {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;
using Json = nlohmann::json;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class GrepCodeV2Test : public core::telemetry::ReporterTest {
 protected:
  std::shared_ptr<kit::InvokableTool> Tool(int max = 25, int64_t timeout = 0) {
    auto t = NewGrepCodeToolV2({ws_.Root(), max, "", timeout, nullptr});
    EXPECT_TRUE(t.has_value());
    return *t;
  }
  Workspace ws_;
};

TEST_F(GrepCodeV2Test, HeadingContextAndSeparatorGiveTheNumberedListing) {
  ws_.Write("src/a.c", "// a\nint f() {\n  int x = 0;\n    return x; // find\n}\n\n\n\nreturn_value(); // find\n");
  auto r = Call(*Tool(), ws_.Ctx(), {{"regex", "find"}, {"-C", 1}, {"glob", "*.c"}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, fmt::format("Found 2 matches.\n<search_result workspace=\"{}\">\nsrc/a.c\n"
                                           "     3→  int x = 0;\n     4→return x; // find\n     5→}}\n"
                                           "     8→\n     9→return_value(); // find\n</search_result>",
                                           ws_.Root()));
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& d = events[0]["event_data"];
  EXPECT_EQ(events[0]["event_type"], "chat-grep-code-execute-result");
  EXPECT_EQ(Json::parse(d["rg_args"].get<std::string>()),
            (Json{"--line-number", "--crlf", "--no-binary", "--heading", "--no-config", "--color=never", "-H",
                  "--max-count=15", "--max-columns=1024", "--sortr=modified", "--case-sensitive", "--context=1",
                  "--glob=*.c", "--line-buffered", "--regexp=find"}));
  EXPECT_EQ(d["is_success"], "true");
  EXPECT_EQ(d["result_count"], "2");
  EXPECT_EQ(d["is_external"], "false");
}

TEST_F(GrepCodeV2Test, CapAddsTheLimitNote) {
  ws_.Write("a.txt", "hit\nhit\nhit\n");
  auto r = Call(*Tool(1), ws_.Ctx(), {{"regex", "hit"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.Output->Content.starts_with("Found 1 matches.\n"));
  EXPECT_TRUE(r.Output->Content.ends_with(
      "\nNote: Results limited to 1 matches. Use more specific patterns or file filters to narrow down the search."));
}

TEST_F(GrepCodeV2Test, NoMatchAndSearchErrors) {
  ws_.Write("a.txt", "text\n");
  auto none = Call(*Tool(), ws_.Ctx(), {{"regex", "absent"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.Output->Content, "Found 0 matches.\nNo matches found.");
  struct Case {
    const char* name;
    Json args;
    std::string message;  // contained in the 40400 message
  } cases[] = {
      {"bad pattern", {{"regex", "("}}, "regex parse error"},
      {"unknown type", {{"regex", "x"}, {"type", "nosuchtype"}}, "unrecognized file type: nosuchtype"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, message] = CodeOf(Call(*Tool(), ws_.Ctx(), c.args));
    EXPECT_EQ(code, 40400);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  auto [code, message] = CodeOf(Call(*Tool(), ws_.Ctx(), {{"regex", "x"}, {"path", "missing/dir"}}));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(message, "path does not exist: missing/dir");
}

TEST(GrepCodeV2Args, PathAnalysisAndCommandLines) {
  Workspace ws;
  ws.Write("src/a.c", "");
  Workspace other;
  other.Write("f.txt", "");
  struct Case {
    std::string path;
    bool external;
    std::string searchPath, workDir;
    bool exists;
  } cases[] = {
      {"", false, "", ws.Root(), true},
      {"src", false, "src", ws.Root(), true},
      {"./src/", false, "src", ws.Root(), true},
      {ws.Root() + "/src", false, "src", ws.Root(), true},
      {ws.Root() + "/nope", false, "nope", ws.Root(), true},  // existence not checked inside
      {"nope", false, "", ws.Root(), false},
      {other.Root(), true, other.Root(), other.Root(), true},
      {other.Root() + "/f.txt", true, other.Root() + "/f.txt", other.Root(), true},
      {other.Root() + "/gone", true, other.Root() + "/gone", other.Root(), false},
  };
  for (const auto& c : cases) {
    auto r = AnalyzePath(ws.Root(), c.path);
    EXPECT_EQ(r.IsExternal, c.external) << c.path;
    EXPECT_EQ(r.SearchPath, c.searchPath) << c.path;
    EXPECT_EQ(r.WorkDir, c.workDir) << c.path;
    EXPECT_EQ(r.PathExists, c.exists) << c.path;
  }
  GrepCodeRequestV2 req;
  req.Regex = "x";
  req.B = 2;
  req.A = 0;
  req.C = 3;
  req.I = true;
  req.FileType = "go";
  req.Multiline = true;
  req.Path = ws.Root() + "/src";
  const std::vector<std::string> head = {"--line-number", "--crlf", "--no-binary", "--heading", "--no-config",
                                         "--color=never", "-H", "--max-count=15", "--max-columns=1024"};
  auto want = head;
  want.insert(want.end(), {"--sortr=modified", "--ignore-case", "--before-context=2", "--context=3", "--type=go", "-U",
                           "--multiline-dotall", "--line-buffered", "--regexp=x", "src"});
  EXPECT_EQ(buildArgs(ws.Root(), req), want);
  req.Path = "src";
  EXPECT_EQ(buildArgs(ws.Root(), req), want);  // relative and absolute give the same line
  ws.Write(".kemorignore", "gen/\n");
  req.Path = "/elsewhere";
  req.B = -1;
  auto withIgnore = buildArgs(ws.Root(), req);
  EXPECT_EQ(withIgnore[9], "--ignore-file=" + ws.Root() + "/.kemorignore");
  EXPECT_NE(withIgnore.back(), "/elsewhere");  // an absolute path outside gives no path argument here
  auto external = buildArgsForExternal(req, other.Root());
  EXPECT_EQ(external[9], "--max-depth=10");
  EXPECT_EQ(external[10], "--hidden");
  EXPECT_EQ(external.back(), other.Root());
  EXPECT_EQ(std::count(external.begin(), external.end(), "--sortr=modified"), 0);
}

TEST_F(GrepCodeV2Test, ExternalSearchLeavesOutCredentialStores) {
  Workspace home;
  home.Write(".ssh/id_rsa", "SECRET-KEY\n");
  home.Write(".aws/credentials", "SECRET-KEY\n");
  home.Write("notes/todo.txt", "SECRET-KEY mentioned\n");
  ScopedEnv env("HOME", home.Root());
  auto r = Call(*Tool(), ws_.Ctx(), {{"regex", "SECRET-KEY"}, {"path", home.Root()}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  auto resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(r.Output->RawData);
  ASSERT_EQ(resp->Lines.size(), 1u);
  EXPECT_EQ(resp->Lines[0].Path, home.Path("notes/todo.txt"));
}

TEST_F(GrepCodeV2Test, TimeLimitReturnsWhatWasReadAndEndsTheProcess) {
  kemor::testing::TempDir bin("rg");
  const std::string pidFile = bin.File("pid");
  const std::string script = bin.Write("fake-rg", fmt::format(R"(#!/bin/sh
printf 'a.c\n1:first\n\nb.c\n2:second\n\n'
echo $$ > {}
exec sleep 30
)",
                                                               pidFile));
  ::chmod(script.c_str(), 0755);
  ScopedEnv env("KEMOR_RG_PATH", script);
  auto r = Call(*Tool(25, 1), ws_.Ctx(), {{"regex", "x"}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  auto resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(r.Output->RawData);
  ASSERT_EQ(resp->Lines.size(), 2u);
  EXPECT_EQ(resp->Lines[0].Content, "first");
  EXPECT_EQ(resp->Lines[1].Path, ws_.Path("b.c"));
  std::ifstream in(pidFile);
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped before the call returned
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
