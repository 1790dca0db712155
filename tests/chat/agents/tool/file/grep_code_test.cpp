#include "chat/agents/tool/file/grep_code.h"

#include <fmt/format.h>

#include "chat/agents/tool/file/tool_fixture.h"

namespace kemor::chat::agents::tool::file {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;

class GrepScanTest : public ::testing::Test {
 protected:
  std::shared_ptr<kit::InvokableTool> Tool(int max = 25) {
    auto t = NewGrepCodeTool({ws_.Root(), max, "", 0, nullptr});
    EXPECT_TRUE(t.has_value());
    return *t;
  }
  std::string Text(const nlohmann::json& args, int max = 25) {
    auto r = Call(*Tool(max), ws_.Ctx(), args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.Err->String());
    return r.ok() ? r.Output->Content : "";
  }
  Workspace ws_;
};

TEST_F(GrepScanTest, MatchesOfEveryKeptFile) {
  const std::string longLine = std::string(5000, 'x') + "needle";
  ws_.Write("src/a.ts", "one\nneedle here\r\nthree\nlast needle");  // no final line feed
  ws_.Write("src/b.go", "x\n" + longLine + "\n");
  ws_.Write("node_modules/c.ts", "needle\n");
  ws_.Write("build/d.ts", "needle\n");
  ws_.Write(".gitignore", "build/\n");
  ws_.Write("bin.dat", std::string("needle\0\0", 8));
  const std::string root = ws_.Root();
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string want;
  } cases[] = {
      {"all kept files",
       {{"regex", "needle"}},
       fmt::format("Found 3 matches.\n{0}/src/a.ts:L2: needle here\r\n{0}/src/a.ts:L4: last needle\n{0}/src/b.go:L2: {1}\n",
                   root, longLine)},
      {"include by last element", {{"regex", "needle"}, {"include_pattern", "*.ts"}},
       fmt::format("Found 2 matches.\n{0}/src/a.ts:L2: needle here\r\n{0}/src/a.ts:L4: last needle\n", root)},
      {"include by relative path", {{"regex", "needle"}, {"include_pattern", "src/**/*.go"}},
       fmt::format("Found 1 matches.\n{0}/src/b.go:L2: {1}\n", root, longLine)},
      {"no hit", {{"regex", "absent"}}, "Found 0 matches.\nNo matches found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.args), c.want);
  }
}

TEST_F(GrepScanTest, CapNoteAndRefusals) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "hit\n";
  ws_.Write("a.txt", many);
  const std::string capped = Text({{"regex", "hit"}}, 25);
  EXPECT_TRUE(capped.starts_with("Found 25 matches.\n"));
  EXPECT_TRUE(capped.ends_with(fmt::format("{}/a.txt:L25: hit\n\nNote: Results limited to 25 matches. Use more specific "
                                           "patterns or file filters to narrow down the search.",
                                           ws_.Root())));
  auto [code, message] = CodeOf(Call(*Tool(), ws_.Ctx(), {{"regex", "("}}));
  EXPECT_EQ(code, 40400);
  EXPECT_TRUE(message.starts_with("invalid regex pattern: ")) << message;
  auto empty = CodeOf(Call(*Tool(), ws_.Ctx(), {{"regex", ""}}));
  EXPECT_EQ(empty, (std::pair<int64_t, std::string>{-1, "regex cannot be empty"}));
  auto badGlob = CodeOf(Call(*Tool(), ws_.Ctx(), {{"regex", "hit"}, {"include_pattern", "[a"}}));
  EXPECT_EQ(badGlob.first, -1);
  EXPECT_TRUE(badGlob.second.starts_with("error walking directory: invalid include pattern")) << badGlob.second;
}

TEST(GrepScanFile, LinesAcrossPieces) {
  kemor::testing::TempDir dir("scan");
  class Contains : public PatternMatcher {
   public:
    bool Matches(std::string_view line) const override { return line.find("K") != std::string_view::npos; }
  } k;
  // a line straddling the 4096-byte pieces keeps its number
  std::string text = std::string(4090, 'a') + "\n" + std::string(10, 'b') + "K\n" + "c\nK";
  auto hits = searchInFile(dir.Write("f", text), k);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].lineNum, 2);
  EXPECT_EQ((*hits)[0].content, std::string(10, 'b') + "K");
  EXPECT_EQ((*hits)[1].lineNum, 4);
  EXPECT_FALSE(searchInFile(dir.File("missing"), k).has_value());
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
