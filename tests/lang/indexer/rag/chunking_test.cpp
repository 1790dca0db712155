// Chat and completion chunking through the engines' entry, and the engine records.
#include "lang/indexer/rag/chunking.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "definition/records.h"
#include "lang/indexer/rag/contracts.h"
#include "support/golden.h"
#include "util/rag/rag.h"

namespace kemor::lang::indexer::rag {
namespace {

using Json = nlohmann::ordered_json;

TEST(FilterContent, SizesLinesAndLineLength) {
  auto lines = [](size_t n, size_t width) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string(width, 'x') + (i + 1 < n ? "\n" : "");
    return s;
  };
  struct Case {
    const char* name;
    std::string content;
    bool filtered;
  } cases[] = {
      {"19 bytes", "ab\ncd\nefghijklmnopq", true},
      {"20 bytes", "ab\ncd\nefghijklmnopqr", false},
      {"300,000 bytes", lines(300, 999) + std::string(300000 - lines(300, 999).size(), 'y'), false},
      {"300,001 bytes", lines(300, 999) + std::string(300001 - lines(300, 999).size(), 'y'), true},
      {"one line", std::string(100, 'a'), true},
      {"two lines", std::string(50, 'a') + "\n" + std::string(49, 'b'), true},
      {"three lines", lines(3, 30), false},
      {"a line of 2,048 bytes", lines(3, 10) + "\n" + std::string(2048, 'l'), false},
      {"a line of 2,049 bytes", lines(3, 10) + "\n" + std::string(2049, 'l'), true},
      {"empty", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isNeedFilterContent(c.content), c.filtered) << c.name;
}

TEST(ChunkingEntry, IndexTypes) {
  const std::string code = "package a\n\nfunc A() {}\n";
  auto bad = SplitCodeChunksByIndexType("Chat", "/w", "a.go", code);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(::kemor::definition::ErrNotSupportIndexType));
  EXPECT_EQ(bad.error().Message(), "not support index type");
  auto chat = SplitCodeChunksByIndexType("chat", "/w", "a.go", code);
  auto memory = SplitCodeChunksByIndexType("memory", "/w", "a.go", code);
  ASSERT_TRUE(chat.has_value());
  ASSERT_TRUE(memory.has_value());
  ASSERT_EQ(chat->Chunks.size(), 1u);
  EXPECT_EQ(chat->Chunks[0].Id, memory->Chunks[0].Id);
  for (const char* path : {"foo_test.go", "a.go", "x.unknownext", "src/tests/a.py"}) {
    auto completion = SplitCodeChunksByIndexType("completion", "/w", path, code);
    ASSERT_FALSE(completion.has_value()) << path;
    EXPECT_EQ(completion.error().Message(), "not support language") << path;
  }
}

Json ChunksJson(const SplitResult& r) {
  Json out = Json::array();
  for (const auto& c : r.Chunks) {
    Json j;
    to_json(j, c);
    out.push_back(std::move(j));
  }
  return out;
}

TEST(ChatChunks, GoFileGolden) {
  const std::string code = testing::ReadTestFile("lang/indexer/rag/fixtures/server.go");
  ASSERT_GT(code.size(), 6000u);
  const std::string path = "pkg/server/server.go";
  auto r = SplitChatChunks("/w", path, code, 500);
  ASSERT_TRUE(r.has_value());
  ASSERT_GT(r->Chunks.size(), 2u);
  for (const auto& c : r->Chunks) {
    EXPECT_EQ(code.substr(c.StartOffset, c.EndOffset - c.StartOffset), c.Content);
    // The lines cut the same text: the start line begins at or before the start offset, the end line holds the end.
    size_t lineStart = 0;
    for (uint32_t l = 0; l < c.StartLine; ++l) lineStart = code.find('\n', lineStart) + 1;
    EXPECT_LE(lineStart, c.StartOffset);
    EXPECT_EQ(c.EndLine - c.StartLine, std::count(c.Content.begin(), c.Content.end(), '\n'));
    EXPECT_EQ(c.Id, util::rag::GetChatChunkId(path, c.Content));
    EXPECT_EQ(c.Language, "go");
    EXPECT_EQ(c.FileExtension, "go");
  }
  testing::ExpectGolden("lang/indexer/rag/fixtures/server_chunks.json", ChunksJson(*r));
}

TEST(ChatChunks, LanguagesAndRoads) {
  EXPECT_TRUE(SplitChatChunks("/w", "min.js", std::string(2250, 'x'), 500)->Chunks.empty());
  auto tsx = SplitChatChunks("/w", "src/App.TSX", "export const App = () => <div/>;\n", 500);
  ASSERT_EQ(tsx->Chunks.size(), 1u);
  EXPECT_EQ(tsx->Chunks[0].Language, "typescript");
  EXPECT_EQ(tsx->Chunks[0].FileExtension, "TSX");

  const std::string xml = "<project>\n  <name>demo</name>\n</project>\n";
  for (int size : {500, 20}) {  // the registered XML splitter has its own size
    auto r = SplitChatChunks("/w", "conf/app.xml", xml, size);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Chunks.size(), 1u);
    EXPECT_EQ(r->Chunks[0].Id, util::rag::GetChatChunkId("conf/app.xml", r->Chunks[0].Content));
    EXPECT_EQ(r->Chunks[0].Id.size(), 64u);
    EXPECT_EQ(r->Chunks[0].FileExtension, ".xml");
    EXPECT_EQ(r->Chunks[0].Language, "xml");
  }

  auto md = SplitChatChunks("/w", "docs/guide.md", "# Guide\n\nHow to read the guide, in words.\n", 500);
  ASSERT_EQ(md->Chunks.size(), 1u);
  EXPECT_EQ(md->Chunks[0].FileExtension, "md");
  EXPECT_EQ(md->Chunks[0].IndexFocus, "# Guide");
}

// A completion splitter that hands back fixed windows.
class FixedCompletionSplitter final : public CompletionSplitter {
 public:
  explicit FixedCompletionSplitter(std::vector<CompletionChunk> chunks, bool* closed) : chunks_(std::move(chunks)), closed_(closed) {}
  base::Status Parse(const std::string&, const std::string&) override { return base::Ok(); }
  base::Result<std::vector<CompletionChunk>> GetChunks() override { return chunks_; }
  base::Result<CompletionChunk> GetCursorChunk(int, int) override { return CompletionChunk{}; }
  void Close() override { *closed_ = true; }

 private:
  std::vector<CompletionChunk> chunks_;
  bool* closed_;
};

TEST(CompletionChunks, WindowsOutOfTheFileAreDropped) {
  bool closed = false;
  const std::string code = "l0\nl1\nl2\nl3\nl4\nl5";
  std::vector<CompletionChunk> windows = {
      {"body", "src/a.go", 3, 5, "", "F"},    // lines 3..5 joined
      {"body", "src/a.go", 0, 0, "match", ""},  // its own match text
      {"gone", "src/a.go", 5, 9, "", ""},     // past the end: dropped
      {"back", "src/a.go", 4, 2, "", ""},     // start past end + 1: dropped
  };
  LangCompletionSplitters()["go"] = [&] { return std::make_shared<FixedCompletionSplitter>(windows, &closed); };
  auto r = SplitCodeChunksByIndexType("completion", "/w", "src/a.go", code);
  LangCompletionSplitters().erase("go");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(closed);
  ASSERT_EQ(r->Chunks.size(), 2u);
  EXPECT_EQ(r->Chunks[0].IndexContent, "l3\nl4\nl5");
  EXPECT_EQ(r->Chunks[0].Id, "src/a.go-841a2d689ad86bd1611447453c22c6fc");  // md5("body")
  EXPECT_EQ(r->Chunks[0].Id, r->Chunks[1].Id);                              // same content, same id
  EXPECT_EQ(r->Chunks[0].Type, "method");
  EXPECT_EQ(r->Chunks[0].FileName, "a.go");
  EXPECT_EQ(r->Chunks[0].IndexFocus, "F");
  EXPECT_EQ(r->Chunks[1].IndexContent, "match");
}

TEST(EngineRecords, RetrieveChunkCarriesTheOuterScore) {
  RetrieveChunk c;
  c.CodeChunk.Id = "i";
  c.CodeChunk.Content = "x";
  c.CodeChunk.Score = 0.25;
  c.Score = 1.5;
  Json j;
  to_json(j, c);
  EXPECT_EQ(j, Json::parse(R"({"id":"i","content":"x","type":"","sources":null,"score":1.5})"));
  RetrieveChunk back;
  from_json(j, back);
  EXPECT_EQ(back.Score, 1.5);
  EXPECT_EQ(back.CodeChunk.Score, 0);
  const TextCondition weights[] = {{"content", "a", 0}, {"content", "a", -2}, {"content", "a", 3}};
  EXPECT_EQ(weights[0].Weight(), 1);
  EXPECT_EQ(weights[1].Weight(), 1);
  EXPECT_EQ(weights[2].Weight(), 3);
}

}  // namespace
}  // namespace kemor::lang::indexer::rag
