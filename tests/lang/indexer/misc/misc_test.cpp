// The misc splitter, its keyword text and the meta skeleton.
#include <gtest/gtest.h>

#include <algorithm>

#include "lang/indexer/misc/meta.h"
#include "lang/indexer/misc/misc_splitter.h"
#include "util/rag/rag.h"

namespace kemor::lang::indexer::misc {
namespace {

SplitResult Split(const std::string& path, const std::string& code, int chunkSize = 500, uint32_t startLine = 0) {
  auto s = NewMiscCodeSplitter();
  s->WithChunkSize(chunkSize).WithStartLine(startLine);
  EXPECT_TRUE(s->Parse(path, code).has_value());
  auto r = s->GetChunks();
  EXPECT_TRUE(r.has_value());
  return r.value_or(SplitResult{});
}

TEST(MiscCodeSplitter, EdgeCases) {
  EXPECT_TRUE(Split("a.txt", "").Chunks.empty());

  const std::string line(3000, 'z');
  auto one = Split("a.txt", line);
  ASSERT_EQ(one.Chunks.size(), 1u);
  EXPECT_EQ(one.Chunks[0].StartOffset, 0u);
  EXPECT_EQ(one.Chunks[0].EndOffset, 3000u);
  EXPECT_EQ(one.Chunks[0].EndLine, 0u);

  auto small = Split("dir/notes.txt", "just a few words\n");
  ASSERT_EQ(small.Chunks.size(), 1u);
  const auto& c = small.Chunks[0];
  EXPECT_EQ(c.Content, "just a few words");
  EXPECT_EQ(c.Id, util::rag::GetChunkId("dir/notes.txt", "just a few words"));
  EXPECT_EQ(c.Id.size(), 32u);
  EXPECT_EQ(c.Type, "file");
  EXPECT_EQ(c.FileName, "notes.txt");
  EXPECT_EQ(c.CommentStartLine, -1);
  EXPECT_EQ(c.Language, "");

  auto shifted = Split("a.txt", "l0\nl1\nl2\nl3\nl4", 500, 10);
  ASSERT_EQ(shifted.Chunks.size(), 1u);
  EXPECT_EQ(shifted.Chunks[0].StartLine, 10u);
  EXPECT_EQ(shifted.Chunks[0].EndLine, 14u);
  EXPECT_EQ(shifted.Chunks[0].StartOffset, 0u);
}

TEST(MiscCodeSplitter, ChunksLieInTheFileAndAreMergedToThreshold) {
  std::string code;
  for (int i = 0; i < 300; ++i) code += "value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n\n";
  for (int size : {499, 500}) {
    auto r = Split("calc.py", code, size);
    ASSERT_GT(r.Chunks.size(), 1u);
    for (size_t i = 0; i < r.Chunks.size(); ++i) {
      const auto& c = r.Chunks[i];
      // Positions run from the first piece's start to the last piece's end of a merged chunk.
      EXPECT_LE(c.StartOffset, c.EndOffset);
      EXPECT_LT(c.EndOffset, code.size() + 1);
      if (i + 1 < r.Chunks.size()) {
        EXPECT_GE(static_cast<int>(c.Content.size() / 3), size < 500 ? 100 : 200) << size;
      }
    }
  }
}

TEST(MiscCodeSplitter, MarkdownSeparatorsAreLiteral) {
  // "\n#{1,6} " matches only those characters; headings are cut at blank lines instead.
  std::string md;
  for (int i = 0; i < 40; ++i) md += "# Title " + std::to_string(i) + "\n\n" + std::string(120, 'w') + "\n\n";
  auto r = Split("doc.md", md);
  ASSERT_GT(r.Chunks.size(), 1u);
  std::string literal = std::string(200, 'a') + "\n#{1,6} " + std::string(1500, 'b');
  auto cut = Split("doc.md", literal);
  ASSERT_EQ(cut.Chunks.size(), 1u);  // cut at the literal separator; the small head merges into the rest
}

TEST(MiscCodeSplitter, MergeOverlapInBytesOfTokens) {
  MiscCodeSplitter s;
  ChunkWithPosition a;
  a.Content = "first part shared";
  ChunkWithPosition b;
  b.Content = "shared then more";
  // "shared" is 6 bytes = 2 tokens of 3 bytes: removed.
  EXPECT_EQ(s.mergeChunksWithOverlapRemovalAndPosition(a, b, 50).Content, "first part shared then more");
  b.Content = "ared then more";  // 4 shared bytes: not a multiple of 3 from the end, nothing removed
  EXPECT_EQ(s.mergeChunksWithOverlapRemovalAndPosition(a, b, 50).Content, "first part sharedared then more");
  b.Content = "shared then more";
  EXPECT_EQ(s.mergeChunksWithOverlapRemovalAndPosition(a, b, 0).Content, "first part sharedshared then more");
}

TEST(MiscKeywords, IndexContentBlanksKeywordsBySubstring) {
  EXPECT_EQ(MiscCodeSplitter::getIndexContent("modifier x;"), "mod ier x ");
  EXPECT_EQ(MiscCodeSplitter::getIndexContent("return a->b(c);"), "  a b c ");
}

TEST(MiscKeywords, FocusWords) {
  MiscCodeSplitter s;
  (void)s.Parse("src/app/util.go", "");
  // The comment keeps its line end only while no keyword with blanks around it follows.
  const auto words = s.extractKeywords("x := 1\n // parse reader \nAlpha := 2\nfunc Alpha() {}\nvar beta int\n");
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], "parse");
  EXPECT_EQ(words[1], "reader");
  EXPECT_EQ(words[2], "Alpha");
  EXPECT_EQ(std::count(words.begin(), words.end(), "Alpha"), 1);
  EXPECT_EQ(s.getIndexFocus({"a.b", "c"}), "a b\nc\nutil.go");
  MiscCodeSplitter index;
  (void)index.Parse("src/app/index.js", "");
  EXPECT_EQ(index.getIndexFocus({"w"}), "w\nsrc/app");
}

TEST(MiscKeywords, RemoveDuplicatesDropsNoise) {
  // "input" is an HTML element name, so a comment word "input" is dropped too.
  EXPECT_EQ(removeDuplicates({"h1 utf8 md5 x 42 String class div input keep", "keep again", "a-b"}),
            (std::vector<std::string>{"keep", "again"}));
}

TEST(MiscKeywords, FewKeywordsTakeTheMostFrequentWords) {
  MiscCodeSplitter s;
  (void)s.Parse("notes.txt", "");
  const auto words = s.extractKeywords("apple apple apple pear pear plum kiwi fig lime lime");
  // apple and then pear and lime (equal counts, any order) lead; five words at most come from counting.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], "apple");
  std::vector<std::string> next(words.begin() + 1, words.begin() + 3);
  std::sort(next.begin(), next.end());
  EXPECT_EQ(next, (std::vector<std::string>{"lime", "pear"}));
  EXPECT_LE(words.size(), 5u);
}

TEST(MiscKeywords, MarkupWords) {
  MiscCodeSplitter s;
  (void)s.Parse("page.html", "");
  const auto words = s.extractKeywords(R"(<div class="hero"><a href="/static/img/logo.png">Welcome home</a></div>)");
  for (const char* w : {"hero", "logo", "Welcome"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;
  }
  EXPECT_EQ(std::find(words.begin(), words.end(), "div"), words.end());
}

TEST(MiscLangMeta, Skeleton) {
  struct Case {
    const char* name;
    const char* path;
    std::string code;
    std::string want;
  } cases[] = {
      {"struct keeps fields, method keeps its header", "a.cs",
       "struct Point {\n  int x;\n  int Len() {\n    return x;\n  }\n}",
       "struct Point {\n  int x;\n  int Len() {\n  }\n}\n"},
      {"windows line ends open nothing", "a.cs", "class A {\r\n  int x;\r\n}\r\n", "class A {\r\n  int x;\r\n}\r\n"},
      {"plain-file language", "a.py", "class A {\n}\n", "class A {\n}\n"},
      {"short file", "a.cs", "{", "{"},
      {"control header dropped, parent shows an empty line", "a.java",
       "class A {\n  void doWork() {\n    x();\n  }\n}\n", "class A {\n\n}\n"},
      {"header gathers annotation and comment", "a.java",
       "int x;\n\n@Ann\n// note\nclass B {\n}\n", "@Ann\n// note\nclass B {\n}\n"},
      {"close-else-open nests in the open block", "a.c", "struct S {\n} else {\n}\n", "struct S {\n} else {\n}\n"},
  };
  for (const auto& c : cases) {
    MiscLangMeta m{{"f", c.path}, c.code};
    EXPECT_EQ(m.GetMetaPrompt(), c.want) << c.name;
    EXPECT_EQ(m.GetMetaKey(), c.path);
  }
}

}  // namespace
}  // namespace kemor::lang::indexer::misc
