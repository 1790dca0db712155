#include "util/rag/rag.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <thread>

#include "support/test_util.h"
#include "../ts_parse.h"
#include "base/clock.h"
#include "util/syntax_tree.h"

namespace kemor::util::rag {
namespace {

namespace fs = std::filesystem;
using util::testing::Parsed;
using kemor::testing::TempDir;

TEST(Rag, ChunkIds) {
  EXPECT_EQ(GetChunkId("a.go", "x"), GetChunkId("a.gox", ""));
  EXPECT_EQ(GetChunkId("", "a.gox"), GetChunkId("a.g", "ox"));
  EXPECT_EQ(GetChunkId("", ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetChatChunkId("a", "bc"), GetChatChunkId("ab", "c"));
  EXPECT_EQ(GetChatChunkId("", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Rag, ChunkIdsAgreeAcrossThreads) {
  // Each thread digests with its own context; MD5 and SHA-256 alternate on every one.
  const std::string md5Abc = "900150983cd24fb0d6963f7d28e17f72";
  const std::string sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (GetChunkId("a", "bc") != md5Abc) ++wrong[t];
        if (GetChatChunkId("ab", "c") != sha256Abc) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Rag, CodeWindows) {
  std::string code = "l0\nl1\nl2\nimport a\n\nl5\nl6\nl7\nl8\n";
  auto [chunk, st] = GetCodeChunkByLimit(code, 5, 2, 3);
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(chunk, (std::vector<std::string>{"import a\nl5\nl6\nl7"}));  // lines 3 to 7, the blank one dropped
  EXPECT_TRUE(GetCodeChunkByLimit("import a\n\nfrom b import c\n", 1, 5, 5).first.empty());
  EXPECT_EQ(GetCodeChunkByLimit("#include <x.h>\n", 0, 0, 1).first, (std::vector<std::string>{"#include <x.h>"}));
  EXPECT_TRUE(GetCodeChunkByLimit("include x\n", 0, 0, 1).first.empty());
  EXPECT_EQ(GetCodeChunkByLimit("a\nb", 0, 10, 100).first, (std::vector<std::string>{"a\nb"}));

  struct Tok {
    std::string code;
    int limit;
    std::string out;
    int total;
  } toks[] = {
      {"\n\nabcdefghi", 0, "\n", 0},
      {"abc\nabcdef", 1, "abc", 1},
      {"abc\nabcdef", 3, "abc\nabcdef", 3},
      {"", 5, "", 0},
  };
  for (const auto& t : toks) {
    auto [out, total] = GetContentByLimitTokenSimple(t.code, t.limit);
    EXPECT_EQ(out, t.out) << t.code;
    EXPECT_EQ(total, t.total) << t.code;
  }
}

TEST(Rag, FileLines) {
  TempDir t;
  std::string f = t.Write("f.txt", "zero\r\none\ntwo\nthree");
  struct Case {
    uint32_t a, b;
    std::string want;
  } cases[] = {{0, 0, "zero"}, {1, 2, "one\ntwo"}, {2, 99, "two\nthree"}, {9, 12, ""}, {2, 1, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetFileContentByLine(f, c.a, c.b).value(), c.want) << c.a << "-" << c.b;
  std::string longLine(5 * 1024 * 1024, 'x');
  std::string g = t.Write("g.txt", "a\n" + longLine + "\nb\n");
  EXPECT_EQ(GetFileContentByLine(g, 1, 1).value(), longLine);
  auto missing = GetFileContentByLine(t.File("none"), 1, 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().String().rfind("an error occurred while opening the file, filepath: " + t.File("none") +
                                               ", start line:1, end line:2, err: ",
                                           0),
            0u);
}

TEST(Rag, RepairsDottedPaths) {
  TempDir t;
  t.Write("com/acme/Foo.java", "");
  t.Write("a.b/C.java", "");
  EXPECT_EQ(RepairFilepath(t.File("com/acme/Foo.java")), (std::pair{t.File("com/acme/Foo.java"), true}));
  EXPECT_EQ(RepairFilepath(t.File("com.acme.Foo.java")), (std::pair{t.File("com/acme/Foo.java"), true}));
  EXPECT_EQ(RepairFilepath(t.File("nothing.here.java")), (std::pair{t.File("nothing.here.java"), false}));
}

TEST(Rag, SyntaxHelpers) {
  Parsed p(tree_sitter_javascript(), "// a\n// b\nx;\n/* c */\nfunction f() {\n    if (x) {\n      y();\n    }\n}\n");
  TSNode fn = FindFirstNodeByType(p.root(), "function_declaration");
  auto comments = GetComment(fn, {"comment"});
  ASSERT_EQ(comments.size(), 1u);  // the statement in between ends the run
  EXPECT_EQ(p.Text(comments[0]), "/* c */");
  TSNode stmt = FindFirstNodeByType(p.root(), "expression_statement");
  EXPECT_EQ(GetComment(stmt, {"comment"}).size(), 2u);
  TSNode call = FindFirstNodeByType(p.root(), "call_expression");
  EXPECT_EQ(NodeType(GetParentByType(call, {"if_statement", "function_declaration"})), "if_statement");
  EXPECT_TRUE(ts_node_is_null(GetParentByType(call, {"class_declaration"})));
  EXPECT_EQ(NodeType(GetChildByType(fn, {"function", "identifier"})), "function");  // anonymous children count
  EXPECT_EQ(FindNewIndent(p.code(), FindFirstNodeByType(p.root(), "if_statement")), "    ");
  EXPECT_EQ(FindNewIndent(p.code(), FindFirstNodeByType(p.root(), "comment")), "");
  EXPECT_EQ(FindNewIndent("ab", call), "");  // code shorter than the offset

  auto d = NewDefinitionNode(fn, std::nullopt, std::nullopt);
  EXPECT_TRUE(ts_node_eq(d.MainBlock(), fn));
  EXPECT_TRUE(ts_node_is_null(d.Body()));
  EXPECT_TRUE(d.Comments().empty());
  EXPECT_EQ(MapValuesToArray({{"a", d}, {"b", DefinitionNode()}}).size(), 2u);
  EXPECT_TRUE(ContainsType({"a", "b"}, "b"));
  EXPECT_FALSE(ContainsType({}, "b"));
}

void Age(const std::string& p, std::chrono::hours age) {
  auto when = std::chrono::system_clock::to_time_t(base::Now() - age);
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST(Rag, IndexFolderCleanup) {
  TempDir t;
  t.Write("idx/v1/p/x", "");
  t.Write("idx/v2/p/x", "");
  t.Write("idx/file", "");
  ASSERT_TRUE(ClearIndexDir(t.File("idx"), "v2").has_value());
  EXPECT_FALSE(fs::exists(t.File("idx/v1")));
  EXPECT_TRUE(fs::exists(t.File("idx/v2/p/x")));
  EXPECT_TRUE(fs::exists(t.File("idx/file")));
  EXPECT_FALSE(ClearIndexDir(t.File("missing"), "v").has_value());

  const auto day = std::chrono::hours(24);
  const auto maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(180 * day);
  // 12 folders, only one old: only that one goes.
  for (int i = 0; i < 12; ++i) {
    t.Write("a/v/p" + std::to_string(i) + "/x", "");
    Age(t.File("a/v/p" + std::to_string(i)), (i == 7 ? 200 : i) * day);
  }
  ASSERT_TRUE(CleanupOldIndexDirs(t.File("a"), "v", 10, maxAge).has_value());
  EXPECT_FALSE(fs::exists(t.File("a/v/p7")));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.File("a/v")), fs::directory_iterator()), 11);
  // 12 folders, all old: the 2 oldest go.
  for (int i = 0; i < 12; ++i) {
    t.Write("b/v/p" + std::to_string(i) + "/x", "");
    Age(t.File("b/v/p" + std::to_string(i)), (300 + i) * day);
  }
  ASSERT_TRUE(CleanupOldIndexDirs(t.File("b"), "v", 10, maxAge).has_value());
  EXPECT_FALSE(fs::exists(t.File("b/v/p11")));
  EXPECT_FALSE(fs::exists(t.File("b/v/p10")));
  EXPECT_TRUE(fs::exists(t.File("b/v/p9")));
  EXPECT_TRUE(CleanupOldIndexDirs(t.File("none"), "v", 10, maxAge).has_value());
}

}  // namespace
}  // namespace kemor::util::rag
