// The Markdown text splitter over the token stream.
#include "lang/markdown/split/markdown_text_splitter.h"

#include <gtest/gtest.h>

#include "util/rag/rag.h"

namespace kemor::lang::markdown::split {
namespace {

std::vector<ChunkFeature> SplitMd(const std::string& md, std::vector<Option> opts = {}) {
  auto s = NewMarkdownTextSplitter(opts);
  auto r = s->SplitText(md);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::vector<ChunkFeature>{});
}

TEST(MarkdownTextSplitter, HeadingAndTwoParagraphsMakeOneChunk) {
  const auto chunks = SplitMd("# A\n\nfirst para\n\nsecond para\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].Chunk, "# A\nfirst para\nsecond para");
  EXPECT_EQ(chunks[0].TitleFeature, "# A");
  EXPECT_EQ(chunks[0].Position.StartOffset, 0u);
  EXPECT_EQ(chunks[0].Position.StartLine, 0u);
  EXPECT_EQ(chunks[0].Position.EndLine, 4u);
}

TEST(MarkdownTextSplitter, HeaderStackReplacesSameLevel) {
  const auto chunks = SplitMd("# A\n\n## B\n\n### C\n\nunder c\n\n## D\n\nunder d\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].TitleFeature, "# A\n## B\n### C");
  EXPECT_EQ(chunks[1].TitleFeature, "# A\n## D");
  EXPECT_EQ(chunks[1].Chunk, "# A\n## D\nunder d");
}

TEST(MarkdownTextSplitter, EmptyDocumentAndHtmlBlocks) {
  EXPECT_TRUE(SplitMd("").empty());
  const auto chunks = SplitMd("<div>\nraw\n</div>\n\ntext\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].Chunk, "text");
}

TEST(MarkdownTextSplitter, CodeBlocksOnlyWhenAsked) {
  const std::string md = "intro\n\n```go\nx := 1\n```\n\n    indented\n";
  EXPECT_EQ(SplitMd(md)[0].Chunk, "intro");
  EXPECT_EQ(SplitMd(md, {WithCodeBlocks(true)})[0].Chunk, "intro\n\n```go\nx := 1\n```\n\n\n    indented\n    ");
}

TEST(MarkdownTextSplitter, InlineRenderingAndNestedLists) {
  const std::string md = "Some **bold** and *em* with `code`, [link](http://x \"T\") and ![img](p.png).\n\n"
                         "- one\n  - inner\n- two\n\n1. first\n2. second\n";
  const auto raw = SplitMd(md);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_NE(raw[0].Chunk.find("[link](http://x \"T\")"), std::string::npos);  // raw content
  const auto rendered = SplitMd(md, {WithReferenceLinks(true)});
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_EQ(rendered[0].Chunk,
            "Some **bold** and *em* with `code`, [link](http://x \"T\") and ![img](p.png).\n"
            "- one\n  - inner\n- two\n1. first\n2. second");
}

TEST(MarkdownTextSplitter, LongTablesRepeatTheirHeader) {
  std::string md = "| k | v |\n|---|---|\n";
  for (int i = 0; i < 40; ++i) md += "| key" + std::to_string(i) + " | value number " + std::to_string(i) + " |\n";
  const auto chunks = SplitMd(md, {WithChunkSize(40), WithChunkOverlap(4)});
  ASSERT_GT(chunks.size(), 2u);
  for (const auto& c : chunks) EXPECT_EQ(c.Chunk.rfind("| k | v |\n| --- | --- |", 0), 0u) << c.Chunk;
  const auto headOnly = SplitMd("text\n\n| a | b |\n|---|---|\n");
  ASSERT_EQ(headOnly.size(), 1u);
  EXPECT_EQ(headOnly[0].Chunk, "text\n| a | b |\n| --- | --- |");
}

TEST(MarkdownTextSplitter, LargeParagraphGoesToTheSecondSplitter) {
  std::string para;
  for (int i = 0; i < 200; ++i) para += "word" + std::to_string(i) + " ";
  const auto chunks = SplitMd("# T\n\n" + para + "\n", {WithChunkSize(50), WithChunkOverlap(5)});
  ASSERT_GT(chunks.size(), 2u);
  for (const auto& c : chunks) {
    EXPECT_EQ(c.Chunk.rfind("# T\n", 0), 0u);
    EXPECT_EQ(c.Position.StartLine, 0u);
    EXPECT_EQ(c.Position.EndOffset, 0u);
  }
}

TEST(MarkdownTextSplitter, CodeChunks) {
  auto s = NewMarkdownTextSplitter({});
  ASSERT_TRUE(s->Parse("docs/a.md", "# A\n\nbody\n").has_value());
  auto r = s->GetChunks();
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Chunks.size(), 1u);
  const auto& c = r->Chunks[0];
  EXPECT_EQ(c.Id, util::rag::GetChunkId("docs/a.md", "# A\nbody"));
  EXPECT_EQ(c.Type, "file");
  EXPECT_EQ(c.Language, "markdown");
  EXPECT_EQ(c.IndexFocus, "# A");
  EXPECT_EQ(c.FileName, "a.md");
}

}  // namespace
}  // namespace kemor::lang::markdown::split
