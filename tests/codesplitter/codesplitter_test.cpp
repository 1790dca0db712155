// The code splitter: language table, chunk id and options, the line splitter, the Markdown block parser
// and semantic splitter, and the entry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codesplitter/definition/chunk.h"
#include "codesplitter/parser/markdownparser/markdown_parser.h"
#include "codesplitter/splitter/common/recursive_character.h"
#include "codesplitter/splitter/markdownsplitter/markdown_splitter.h"
#include "codesplitter/splitter/miscsplitter/misc_splitter.h"
#include "codesplitter/splitter/miscsplitter/position.h"
#include "codesplitter/splitter/splitter.h"
#include "codesplitter/util/util.h"
#include "support/golden.h"

namespace kemor::codesplitter {
namespace {

using Json = nlohmann::ordered_json;
using splitter::common::Option;
using splitter::common::WithChunkOverlap;
using splitter::common::WithChunkSize;

TEST(CodeSplitterLanguage, BySuffixThenByName) {
  struct Case {
    const char* path;
    const char* language;
    const char* extension;
  } cases[] = {
      {"src/App.TSX", "typescript", "TSX"}, {"NOTES.MD", "markdown", "MD"},   {"x.pl", "perl", "pl"},
      {"a/GNUmakefile", "makefile", ""},    {"Dockerfile", "dockerfile", ""}, {"README", "plainText", ""},
      {"untitled-1", "untitled", ""},       {"data.parquet", "parquet", "parquet"}, {"dir/a.", "", ""},
      {"", "", ""},                         {"Report.CSVX", "csvx", "CSVX"},  {"a.vm", "velocity", "vm"},
      {"x.FTL", "freeMarker", "FTL"},       {"d.v1/readme", "plainText", ""}, {"lib/x.h", "c/c++", "h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::GetLanguageByFilePath(c.path, false), c.language) << c.path;
    EXPECT_EQ(util::FileExtension(c.path), c.extension) << c.path;
  }
  EXPECT_EQ(util::GetLanguageByFilePath("data.parquet", true), "others");
}

TEST(CodeSplitterChunkId, Sha256OfPathThenContent) {
  const std::string id = util::GetChunkId("a.go", "b");
  EXPECT_EQ(id, "0fdc7109913a0e4db2926b6ffb3ceccfdf9e3d90a925c228527e6f6e79e10fb8");
  EXPECT_EQ(util::GetChunkId("a.g", "ob"), id);  // no separator between the two
  EXPECT_NE(util::GetChunkId("a.go", "c"), id);
  EXPECT_NE(util::GetChunkId("b.go", "b"), id);
}

TEST(CodeSplitterFind, AgreesWithStringFind) {
  // Needles placed across the sixteen-byte blocks of the scan and at the very end of the text.
  std::string text(70, 'a');
  text[15] = '\n';
  text[16] = '\n';
  text[31] = 'x';
  text[47] = '\n';
  text[48] = 'y';
  text.replace(64, 6, "\n\nend\n");
  const std::string_view t(text);
  struct Case {
    std::string_view needle;
    size_t from;
  } cases[] = {
      {"\n\n", 0}, {"\n\n", 16}, {"\n\n", 17}, {"\ny", 0},   {"xa", 0},     {"ax", 0},
      {"end\n", 0}, {"d\n", 0},    {"\n", 48},   {"", 70},     {"", 71},      {"\n\n", 71},
      {"zz", 0},    {"aaaa", 60},  {"aa", 68},    {"nd\n", 66}, {"\n\nend\n", 60},
      {std::string_view(text), 0}, {t.substr(1), 0}, {t.substr(1), 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::Find(t, c.needle, c.from), t.find(c.needle, c.from)) << c.needle << " from " << c.from;
  }
  // Every start of every short needle that occurs.
  for (size_t at = 0; at + 3 <= text.size(); ++at) {
    const std::string_view needle = t.substr(at, 3);
    for (size_t from : {size_t{0}, at, at + 1}) {
      EXPECT_EQ(util::Find(t, needle, from), t.find(needle, from)) << at << " from " << from;
    }
  }
}

TEST(CodeSplitterOptions, LaterOptionWinsAndDefaultsStay) {
  const auto o = splitter::common::BuildOptions({WithChunkSize(300), WithChunkSize(200)});
  EXPECT_EQ(o.ChunkSize, 200);
  EXPECT_EQ(o.ChunkOverlap, 50);
  EXPECT_TRUE(o.KeepSeparator);
  EXPECT_EQ(o.Separators, (std::vector<std::string>{"\n\n", "\n"}));
  EXPECT_EQ(o.LenFunc(std::string(1803, 'x')), 601);
}

TEST(CodeSplitterChunk, PositionKeysStandInTheChunk) {
  definition::Chunk c;
  c.Id = "i";
  c.Content = "x";
  c.StartOffset = 1;
  c.EndOffset = 2;
  c.StartLine = 3;
  c.EndLine = 4;
  Json j;
  to_json(j, c);
  EXPECT_EQ(j, Json::parse(R"({"id":"i","file_name":"","file_path":"","content":"x","language":"","file_extension":"",)"
                           R"("focus":"","start_offset":1,"end_offset":2,"start_line":3,"end_line":4})"));
}

TEST(ChunkPositionFromLine, SearchFromLine) {
  const std::string text = "ab\ncd\nab\ncd\n";
  struct Case {
    std::string chunk;
    uint32_t from;
    definition::ChunkPosition want;
  } cases[] = {
      {"ab", 0, {0, 2, 0, 0}},       {"ab", 1, {6, 8, 2, 2}},   {"cd\nab", 0, {3, 8, 1, 2}},
      {"zz", 0, {0, 0, 0, 0}},       {"ab", 4, {0, 0, 0, 0}},   {"ab", 9, {0, 0, 0, 0}},
      {"cd\n", 3, {9, 12, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitter::miscsplitter::GetChunkPositionFromLine(c.chunk, text, c.from), c.want) << c.chunk << " " << c.from;
  }
}

definition::SplitResult LineSplit(const std::string& code, std::vector<Option> opts = {}) {
  auto s = splitter::miscsplitter::NewMiscCodeSplitter(opts);
  EXPECT_TRUE(s->Parse("dir/f.txt", code).has_value());
  auto r = s->GetChunks();
  EXPECT_TRUE(r.has_value());
  return r.value_or(definition::SplitResult{});
}

TEST(LineSplitter, EdgeCases) {
  EXPECT_TRUE(LineSplit("").Chunks.empty());

  const std::string oneLine(5000, 'q');
  auto whole = LineSplit(oneLine);
  ASSERT_EQ(whole.Chunks.size(), 1u);
  EXPECT_EQ(whole.Chunks[0].Content, oneLine);
  EXPECT_EQ(whole.Chunks[0].EndOffset, 5000u);

  // Two identical paragraphs too large to merge get their own places.
  const std::string para(1000, 'p');
  const std::string twice = para + "\n\n" + para;
  auto two = LineSplit(twice);
  ASSERT_EQ(two.Chunks.size(), 2u);
  EXPECT_EQ(two.Chunks[0].StartOffset, 0u);
  EXPECT_EQ(two.Chunks[1].Content, para);  // found after the first piece's start line
  EXPECT_EQ(two.Chunks[1].StartOffset, 1002u);
  EXPECT_EQ(two.Chunks[1].StartLine, 2u);
  EXPECT_EQ(two.Chunks[1].EndLine, 2u);
  EXPECT_EQ(two.Chunks[0].Id, util::GetChunkId("dir/f.txt", para));
  EXPECT_EQ(two.Chunks[0].FileName, "f.txt");

  // A splitter for a part of a file shifts every position.
  auto shifted = LineSplit("a\nb\n", {splitter::common::WithStartLine(40), splitter::common::WithStartOffset(1000)});
  ASSERT_EQ(shifted.Chunks.size(), 1u);
  EXPECT_EQ(shifted.Chunks[0].StartLine, 40u);
  EXPECT_EQ(shifted.Chunks[0].EndLine, 41u);
  EXPECT_EQ(shifted.Chunks[0].StartOffset, 1000u);
  EXPECT_EQ(shifted.Chunks[0].EndOffset, 1003u);
}

TEST(LineSplitter, ChunksCutTheirContentOutOfTheText) {
  std::string code;
  for (int i = 0; i < 400; ++i) code += "line " + std::to_string(i) + (i % 7 == 0 ? "\n\n" : "\n");
  auto r = LineSplit(code);
  ASSERT_GT(r.Chunks.size(), 2u);
  for (const auto& c : r.Chunks) {
    EXPECT_EQ(code.substr(c.StartOffset, c.EndOffset - c.StartOffset), c.Content) << c.StartOffset;
    EXPECT_LE(c.Content.size() / 3, 600u);
  }
}

TEST(LineSplitter, OverlapRemovalFromSixBytes) {
  splitter::miscsplitter::MiscCodeSplitter s(splitter::common::BuildOptions({}));
  auto merge = [&](const std::string& a, const std::string& b, int overlap) {
    splitter::miscsplitter::ChunkWithPosition x;
    x.Content = a;
    x.StartOffset = 1;
    x.StartLine = 1;
    splitter::miscsplitter::ChunkWithPosition y;
    y.Content = b;
    y.EndOffset = 9;
    y.EndLine = 9;
    auto m = s.mergeChunksWithOverlapRemovalAndPosition(x, y, overlap);
    EXPECT_EQ(m.StartOffset, 1u);
    EXPECT_EQ(m.EndLine, 9u);
    return m.Content;
  };
  EXPECT_EQ(merge("hello world", "world!", 50), "hello worldworld!");     // 5 shared bytes: below 6
  EXPECT_EQ(merge("hello, world", ", world!", 50), "hello, world!");  // 7 shared bytes removed
  EXPECT_EQ(merge("hello, world", ", world!", 0), "hello, world, world!");
  EXPECT_EQ(merge("xxabcdef", "abcdefyy", 1), "xxabcdefyy");           // overlap 1: 6 bytes looked at
  EXPECT_EQ(merge("xabcdefg", "abcdefgy", 1), "xabcdefgabcdefgy");     // 7 shared bytes: beyond 6
}

TEST(RecursiveCharacterSplitter, MergesWithOverlapAndRecurses) {
  auto rc = splitter::common::NewRecursiveCharacter({WithChunkSize(4), WithChunkOverlap(1)});
  rc.LenFunc = [](std::string_view s) { return static_cast<int>(s.size()); };
  rc.KeepSeparator = false;
  auto got = rc.SplitText("ab\ncd\nef\n\ngh", rc.Separators);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"ab", "cd", "ef", "gh"}));
  EXPECT_EQ(splitter::common::joinDocs({"\n a", "b \n"}, "-"), " a-b ");
  EXPECT_EQ(splitter::common::joinDocs({"\n a", "b \n"}, "-", true), "a-b");
}

Json NodesJson(const std::vector<std::shared_ptr<parser::markdownparser::MdNode>>& nodes) {
  Json out = Json::array();
  for (const auto& n : nodes) {
    out.push_back({{"type", n->NodeType}, {"level", n->HeadingLevel}, {"text", n->Text},
                   {"start_offset", n->ChunkPosition.StartOffset}, {"end_offset", n->ChunkPosition.EndOffset},
                   {"start_line", n->ChunkPosition.StartLine}, {"end_line", n->ChunkPosition.EndLine}});
  }
  return out;
}

TEST(MarkdownBlockParser, GoldenBlocks) {
  const std::string md = testing::ReadTestFile("codesplitter/fixtures/guide.md");
  ASSERT_FALSE(md.empty());
  parser::markdownparser::MarkdownParser p("/w");
  p.Parse(md);
  testing::ExpectGolden("codesplitter/fixtures/guide_blocks.json", NodesJson(p.Nodes));
}

TEST(MarkdownBlockParser, SmallDocuments) {
  struct Case {
    const char* name;
    std::string md;
    Json want;
  } cases[] = {
      {"empty", "", Json::array()},
      {"heading then text", "# T\n\ntext\n",
       Json::parse(R"([{"type":"heading","level":1,"text":"# T","start_offset":0,"end_offset":3,"start_line":0,"end_line":0},
                       {"type":"paragraph","level":0,"text":"text","start_offset":5,"end_offset":10,"start_line":2,"end_line":3}])")},
      {"two lists with different markers are one",
       "intro\n\n- a\n- b\n\n* c\n",
       Json::parse(R"([{"type":"paragraph","level":0,"text":"intro","start_offset":0,"end_offset":5,"start_line":0,"end_line":0},
                       {"type":"list","level":0,"text":"- a\n- b\n\n* c","start_offset":7,"end_offset":20,"start_line":2,"end_line":6}])")},
      {"fence closing at the end keeps its marks", "text\n\n```go\nx\n```",
       Json::parse(R"([{"type":"paragraph","level":0,"text":"text","start_offset":0,"end_offset":4,"start_line":0,"end_line":0},
                       {"type":"fencedCodeBlock","level":0,"text":"```go\nx\n```","start_offset":6,"end_offset":17,"start_line":2,"end_line":4}])")},
      {"thematic break between blocks is normal text", "a\n\n---\n\nb\n",
       Json::parse(R"([{"type":"paragraph","level":0,"text":"a","start_offset":0,"end_offset":1,"start_line":0,"end_line":0},
                       {"type":"normalText","level":0,"text":"\n---\n\n","start_offset":2,"end_offset":8,"start_line":1,"end_line":3},
                       {"type":"paragraph","level":0,"text":"b","start_offset":8,"end_offset":10,"start_line":4,"end_line":5}])")},
  };
  for (const auto& c : cases) {
    parser::markdownparser::MarkdownParser p("");
    p.Parse(c.md);
    EXPECT_EQ(NodesJson(p.Nodes), c.want) << c.name << "\n" << NodesJson(p.Nodes).dump(2);
  }
}

Json ChunksJson(const definition::SplitResult& r) {
  Json out = Json::array();
  for (const auto& c : r.Chunks) {
    Json j;
    to_json(j, c);
    out.push_back(std::move(j));
  }
  return out;
}

TEST(MarkdownSplitter, GoldenChunksWithHeadingFocus) {
  const std::string md = testing::ReadTestFile("codesplitter/fixtures/guide.md");
  // Small chunks so that the headings' sections stay apart.
  auto r = splitter::SplitFile("/w", "docs/guide.md", md, {WithChunkSize(40), WithChunkOverlap(4)});
  ASSERT_TRUE(r.has_value());
  testing::ExpectGolden("codesplitter/fixtures/guide_split.json", ChunksJson(*r));
  auto whole = splitter::SplitFile("/w", "docs/guide.md", md, {});
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->Chunks.size(), 1u);  // the default size holds the whole guide
  EXPECT_EQ(whole->Chunks[0].Focus, "# A1 Guide");
}

TEST(MarkdownSplitter, LongHeadingSendsTheFileToTheLineSplitter) {
  const std::string md = "# " + std::string(748, 'h') + "\n\nbody text of the section\n";
  ASSERT_EQ(md.find('\n'), 750u);
  auto r = splitter::SplitFile("/w", "a.md", md, {});
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->Chunks.empty());
  for (const auto& c : r->Chunks) EXPECT_EQ(c.Focus, "");
  const std::string shorter = "# " + std::string(740, 'h') + "\n\nbody text of the section\n";
  auto kept = splitter::SplitFile("/w", "a.md", shorter, {});
  ASSERT_TRUE(kept.has_value());
  ASSERT_FALSE(kept->Chunks.empty());
  EXPECT_NE(kept->Chunks[0].Focus, "");
}

TEST(SplitFileEntry, SizesAndStamps) {
  EXPECT_TRUE(splitter::SplitFile("/w", "a.go", "", {})->Chunks.empty());
  EXPECT_TRUE(splitter::SplitFile("/w", "a.md", "", {})->Chunks.empty());
  EXPECT_TRUE(splitter::SplitFile("/w", "min.js", std::string(2250, 'm'), {})->Chunks.empty());
  auto kept = splitter::SplitFile("/w", "min.js", std::string(2249, 'm'), {});  // one line: end line is not start + 1
  ASSERT_EQ(kept->Chunks.size(), 1u);
  EXPECT_EQ(kept->Chunks[0].Language, "javascript");
  EXPECT_EQ(kept->Chunks[0].FileExtension, "js");
  EXPECT_EQ(kept->Chunks[0].Id, util::GetChunkId("min.js", std::string(2249, 'm')));
  // 1,900 bytes over two lines: estimate above the limit and end line = start line + 1 is dropped.
  const std::string twoLines = std::string(1000, 'a') + "\n" + std::string(899, 'b');
  auto cut = splitter::SplitFile("/w", "x.txt", twoLines, {});
  ASSERT_TRUE(cut.has_value());
  for (const auto& c : cut->Chunks) EXPECT_LT(c.Content.size(), 1803u);
}

}  // namespace
}  // namespace kemor::codesplitter
