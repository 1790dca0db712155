#include "util/offload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_util.h"
#include "util/paths.h"

namespace kemor::util {
namespace {
using kemor::testing::TempDir;
namespace fs = std::filesystem;

// Points HOME at a temporary folder for the test.
class OffloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    old_ = h ? h : "";
    ::setenv("HOME", home_.Path().string().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", old_.c_str(), 1); }
  std::string Projects() const { return home_.File(".kemor/cache/projects"); }
  TempDir home_;
  std::string old_;
};

mode_t Mode(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SessionId, Validation) {
  for (auto ok : {"abc", "0123456789", "a.b_c-D", "s1"}) EXPECT_TRUE(IsValidSessionId(ok)) << ok;
  for (auto bad : {"", ".", "a..b", "..", "a/b", "a\\b", "a b", "x\n", "é"}) EXPECT_FALSE(IsValidSessionId(bad)) << bad;
}

TEST_F(OffloadTest, PathsUseHashAndWholeSessionId) {
  auto a = GetOffloadProjectDir("/w1/proj");
  auto b = GetOffloadProjectDir("/w2/proj");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, Projects() + "/proj-" + CalProjectLocationHash("/w1/proj").substr(0, 8));
  auto conv = GetConversationOffloadFilePath("/w1/proj", "0123456789");
  ASSERT_TRUE(conv);
  EXPECT_EQ(*conv, *a + "/conversation-history/0123456789.txt");
  auto tool = GenerateOffloadToolCallFilePath("/w1/proj", "0123456789");
  ASSERT_TRUE(tool);
  EXPECT_EQ(fs::path(*tool).parent_path().string(), *a + "/agent-tools/0123456789");
  std::string name = fs::path(*tool).filename().string();
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u);
  for (auto bad : {"../x", "a/b", ""}) {
    EXPECT_FALSE(GenerateOffloadToolCallFilePath("/w1/proj", bad).has_value()) << bad;
    EXPECT_FALSE(GetConversationOffloadFilePath("/w1/proj", bad).has_value()) << bad;
  }
}

TEST_F(OffloadTest, TerminalOutputLimits) {
  struct C {
    std::string content;
    int lines, length;
    bool offloaded;
  };
  const std::vector<C> cases = {
      {"a\nb\nc", 3, 100, false}, {"a\nb\nc\n", 3, 100, true},  // a final line break counts one more line
      {"abcde", 10, 5, false},    {"abcdef", 10, 5, true},
      {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    std::string note = TryOffloadTerminalOutput(c.content, c.lines, c.length, "/w/p", "sess");
    EXPECT_EQ(!note.empty(), c.offloaded) << c.content;
  }
  std::string note = TryOffloadTerminalOutput("x\ny\n", 1, 1000, "/w/p", "sess");
  ASSERT_TRUE(note.starts_with("Full output saved to: "));
  EXPECT_TRUE(note.ends_with(" (0.0 KB, 3 lines, use grep_code to search for specific content if needed)\n")) << note;
  std::string path = note.substr(22, note.find(" (") - 22);
  EXPECT_EQ(kemor::testing::ReadFile(path), "x\ny\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(fs::path(path).parent_path().string()), 0700u);
  EXPECT_EQ(Mode(Projects()), 0700u);
  EXPECT_EQ(TryOffloadTerminalOutput("x\ny\n", 1, 1000, "", "sess"), "");
  EXPECT_EQ(TryOffloadTerminalOutput("x\ny\n", 1, 1000, "/w/p", "../../etc"), "");
}

TEST_F(OffloadTest, TranscriptSection) {
  std::vector<Message> msgs(4);
  msgs[0].Role = "system";
  msgs[0].Content = "sys";
  msgs[1].Role = "user";
  msgs[1].MultiContent = {{"text", "<user_query>fix it</user_query>"}, {"image_url", ""}, {"text", "context"}};
  msgs[2].Role = "assistant";
  msgs[2].ReasoningContent = "thinking";
  msgs[2].ToolCalls = {{.Function = {"read_file", R"({"path":"a.go","limit":5,"flags":[1,2]})"}}};
  msgs[3].Role = "tool";
  msgs[3].Name = "read_file";
  auto r = OffloadConversationHistory("/w/p", "s1", "req-1", msgs);
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->MessageCount, 4);
  std::string want =
      "\n--- Request: req-1 ---\n\n"
      "user:\n<user_query>fix it</user_query>\n\n"
      "assistant:\n<think>\nthinking\n</think>\n\n"
      "[Tool call] read_file\n  flags: [1,2]\n  limit: 5\n  path: a.go\n\n"
      "[Tool result] read_file\n\n";
  EXPECT_EQ(kemor::testing::ReadFile(r->FilePath), want);
  EXPECT_EQ(Mode(r->FilePath), 0600u);
  EXPECT_NEAR(r->FileSizeKB, want.size() / 1024.0, 1e-9);

  std::vector<Message> more(1);
  more[0].Role = "assistant";
  more[0].Content = "done";
  ASSERT_TRUE(OffloadConversationHistory("/w/p", "s1", "req-2", more));
  EXPECT_EQ(kemor::testing::ReadFile(r->FilePath), want + "\n--- Request: req-2 ---\n\nassistant:\ndone\n\n");
  EXPECT_EQ(OffloadConversationHistory("/w/p", "s1", "r", {}).error().String(), "no messages to offload");
}

TEST(ToolArguments, Table) {
  std::string s500(500, 'x');
  std::string arr201 = "[\"" + std::string(197, 'a') + "\"]";  // 201 bytes of JSON
  ASSERT_EQ(arr201.size(), 201u);
  struct C {
    std::string in, want;
  };
  const std::vector<C> cases = {
      {"not json", "  not json\n"},
      {R"({"s":")" + s500 + "\"}", "  s: " + s500 + "\n"},
      {R"({"s":")" + s500 + "y\"}", "  s: " + s500 + "...[truncated]\n"},
      // A cut inside a character goes back to the character's start.
      {R"({"s":")" + std::string(499, 'x') + "éy\"}", "  s: " + std::string(499, 'x') + "...[truncated]\n"},
      {R"({"a":)" + arr201 + "}", "  a: [1 items]\n"},
      {R"({"a":["<&>"]})", "  a: [\"\\u003c\\u0026\\u003e\"]\n"},
      {R"({"m":"l1\nl2\n"})", "  m: |\n    l1\n    l2\n    \n"},
      {R"({"n":1000000,"f":0.5,"t":true,"z":null,"e":0.00001})", "  e: 1e-05\n  f: 0.5\n  n: 1e+06\n  t: true\n  z: <nil>\n"},
      {R"({"o":{"b":[1,"x"],"a":123456}})", "  o: map[a:123456 b:[1 x]]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatToolArguments(c.in), c.want) << c.in;
}

TEST_F(OffloadTest, CleanupByAgeAndBySession) {
  auto p1 = GenerateOffloadToolCallFilePath("/w/a", "sessA12345");
  auto p2 = GenerateOffloadToolCallFilePath("/w/a", "sessA12345");
  auto p3 = GenerateOffloadToolCallFilePath("/w/b", "sessA12399");  // same first 8 bytes, other session
  ASSERT_TRUE(p1 && p2 && p3);
  for (auto* p : {&*p1, &*p2, &*p3}) {
    fs::create_directories(fs::path(*p).parent_path());
    std::ofstream(*p) << "x";
  }
  auto now = std::chrono::file_clock::now();
  fs::last_write_time(*p1, now - std::chrono::hours(24 * 8));
  EXPECT_EQ(CleanupOldToolCallOffloadFiles(7).value(), 1);
  EXPECT_FALSE(fs::exists(*p1));
  EXPECT_TRUE(fs::exists(*p2));

  ClearSessionOffloadFiles("sessA12345");
  EXPECT_FALSE(fs::exists(fs::path(*p2).parent_path()));
  EXPECT_TRUE(fs::exists(*p3));  // a session sharing the first 8 bytes keeps its files
  ClearSessionOffloadFiles("..");
  ClearSessionOffloadFiles("sessA12399/../../b");
  EXPECT_TRUE(fs::exists(*p3));
}

TEST(CleanupNoProjects, ReturnsZero) {
  TempDir home;
  const char* h = std::getenv("HOME");
  std::string old = h ? h : "";
  ::setenv("HOME", home.Path().string().c_str(), 1);
  EXPECT_EQ(CleanupOldToolCallOffloadFiles(7).value(), 0);
  ::setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace kemor::util
