#include "util/syntax_text.h"

#include <gtest/gtest.h>

#include "ts_parse.h"
#include "util/syntax_checks.h"
#include "util/syntax_tree.h"

namespace kemor::util {
namespace {

using testing::Parsed;

TEST(SyntaxText, JavaHeaders) {
  Parsed p(tree_sitter_java(),
           "class A {\n  @Override\n  public int m(int a,\n      int b) {\n    return a;\n  }\n\n  void n(int a\n\n  ) {}\n}\n");
  auto methods = FindNodesByType(p.root(), "method_declaration");
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(GetNodeHeaderCode(p.code(), methods[0], false), "@Override\n  public int m(int a,\n      int b)");
  EXPECT_EQ(GetNodeHeaderCode(p.code(), methods[0], true), "public int m(int a,\n      int b)");
  EXPECT_EQ(GetNodeHeaderCodeWithIndent(p.code(), methods[0], true), "  public int m(int a,\n      int b)");
  EXPECT_EQ(GetJavaNodeHeaderCode(p.code(), methods[0], false), "  public int m(int a,\n      int b)");
  EXPECT_EQ(GetNodeHeaderCodeExt(p.code(), methods[0], true, {"formal_parameters"}), "public int m");
  // A blank line between header tokens ends the header.
  EXPECT_EQ(GetNodeHeaderCode(p.code(), methods[1], false), "void n(int a");
  EXPECT_EQ(GetNodeHeaderRangeByField(p.code(), methods[1]), "void n(int a\n\n  )");
  TSNode cls = FindFirstNodeByType(p.root(), "class_declaration");
  EXPECT_EQ(GetNodeHeaderCode(p.code(), cls, false), "class A");
  auto zero = GetNodeHeaderRange(FindFirstNodeByType(p.root(), "block"), false, nullptr);
  EXPECT_EQ(zero.maxEndByte, 0u);
  EXPECT_EQ(zero.minStartByte, 0u);
}

TEST(SyntaxText, CommentsAboveNodes) {
  Parsed c(tree_sitter_c(), "// far\n\n// one\n// two\nint f(void) { return 0; }\n");
  TSNode fn = FindFirstNodeByType(c.root(), "function_definition");
  EXPECT_EQ(GetNodeCode(c.code(), fn, false, true), "// one\n// two\nint f(void) { return 0; }");
  EXPECT_EQ(GetNodeCode(c.code(), fn, false, false), "int f(void) { return 0; }");
  auto lr = GetPrevCommentLineRange(fn);
  EXPECT_EQ(lr, (LineRange{2, 3}));
  auto orng = GetPrevCommentRange(fn);
  EXPECT_EQ(c.code().substr(orng.StartOffset, orng.EndOffset - orng.StartOffset), "// one\n// two");

  std::string six;
  for (int i = 0; i < 6; ++i) six += "// c" + std::to_string(i) + "\n";
  Parsed s(tree_sitter_c(), six + "int g;\n");
  TSNode decl = FindFirstNodeByType(s.root(), "declaration");
  std::vector<std::string> seen;
  TraversePrevComments(decl, [&](TSNode n) { seen.push_back(s.Text(n)); });
  EXPECT_EQ(seen, (std::vector<std::string>{"// c5", "// c4", "// c3", "// c2"}));
  EXPECT_EQ(GetPrevCommentRange(decl).StartOffset, 0u);
  EXPECT_EQ(GetPrevCommentLineRange(decl), (LineRange{0, 5}));
  // A comment only on row 0 reads as no comment in the line form.
  Parsed r0(tree_sitter_c(), "// top\nint h;\n");
  EXPECT_EQ(GetPrevCommentLineRange(FindFirstNodeByType(r0.root(), "declaration")), (LineRange{0, 0}));
}

TEST(SyntaxText, WholeLines) {
  Parsed p(tree_sitter_c(), "  int a;\n  int b;\n");
  auto decls = FindNodesByType(p.root(), "declaration");
  ASSERT_EQ(decls.size(), 2u);
  EXPECT_EQ(GetNodeCode(p.code(), decls[0], true, false), "int a;");  // row 0 keeps its own start
  EXPECT_EQ(GetNodeCode(p.code(), decls[1], true, false), "  int b;");
}

TEST(SyntaxText, FunctionWindow) {
  struct Case {
    uint32_t row, start, end, ctx, wantStart, wantEnd;
    bool err;
  } cases[] = {
      {5, 4, 20, 3, 4, 10, false}, {18, 4, 20, 3, 15, 20, false}, {2, 4, 20, 3, 4, 20, true},
      {10, 4, 20, 3, 7, 13, false}, {21, 4, 20, 3, 4, 20, true},  {4, 4, 5, 3, 4, 5, false},
  };
  for (const auto& c : cases) {
    auto [range, st] = GetContextInFunctionArea(c.row, c.start, c.end, c.ctx);
    EXPECT_EQ(range.first, c.wantStart) << c.row;
    EXPECT_EQ(range.second, c.wantEnd) << c.row;
    EXPECT_EQ(!st.has_value(), c.err) << c.row;
    if (!st) {
      EXPECT_EQ(st.error().String(), "cursor not in function area");
    }
  }
}

TEST(SyntaxText, IndentationAndCaretIdentifier) {
  struct Ind {
    const char* code;
    const char* type;
    int n;
  } inds[] = {
      {"def f():\n    \"\"\"doc\n    x = 1\n", " ", 4},
      {"class A:\n\t  pass\n", "\t", 1},
      {"a\nb\n", "", 0},
      {"x\n  // comment\n   y\n", " ", 3},
  };
  for (const auto& c : inds) {
    auto [t, n] = InspectIndentation(c.code);
    EXPECT_EQ(t, c.type) << c.code;
    EXPECT_EQ(n, c.n) << c.code;
  }
  struct Caret {
    std::string content;
    int row, col;
    std::string want;
  } carets[] = {
      {"x = self.items.get(", 0, 19, "self.items.get("},
      {"p->next", 0, 7, "p->next"},
      {"std::vec", 0, 8, "std::vec"},
      {"a = 3.5", 0, 7, ""},
      {"obj.", 0, 4, "obj."},
      {"123abc", 0, 6, ""},
      {"a\n  é.b", 1, 5, ".b"},  // columns count characters
      {"abc", 1, 0, ""},
      {"abc", 0, 9, ""},
      {"   ", 0, 2, ""},
      {"abc", -1, 0, ""},
  };
  for (const auto& c : carets) EXPECT_EQ(GetIdentifierByCaret(c.content, c.row, c.col, U""), c.want) << c.content;
  EXPECT_EQ(GetIdentifierByCaret("x = é.b", 0, 7, U"é"), "é.b");
}

TEST(SyntaxText, QueryTemplate) {
  std::string q = BuildQueryTemplate({"translation_unit", "ERROR"}, {"((namespace_definition (declaration_list %s)))"},
                                     {"(declaration) @decl"});
  EXPECT_EQ(q,
            "(\n    (translation_unit (declaration) @decl)\n)\n"
            "(\n    (ERROR (declaration) @decl)\n)\n"
            "((namespace_definition (declaration_list (declaration) @decl)))\n");
  EXPECT_EQ(BuildQueryTemplate({}, {"(a %s)", "(b %s)"}, {"x"}), "(a x)\n(b (a x))\n");
}

TEST(SyntaxChecks, JavaHelpers) {
  Parsed p(tree_sitter_java(), "import java.util.*;\nimport static java.lang.Math.max;\nimport a.B;\nclass X {}\n");
  auto imports = FindNodesByType(p.root(), "import_declaration");
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(GetJavaImportContent(p.code(), imports[0]), "java.util.*");
  EXPECT_EQ(GetJavaImportContent(p.code(), imports[1]), "java.lang.Math.max");
  EXPECT_EQ(GetJavaImportContent(p.code(), imports[2]), "a.B");
  struct Name {
    const char* in;
    const char* out;
  } names[] = {{"java.util.List", "List"}, {"java.util.*", ""}, {"List", "List"}, {".List", ".List"}, {"a.b.", ""}};
  for (const auto& n : names) EXPECT_EQ(GetJavaClassName(n.in), n.out) << n.in;
  EXPECT_TRUE(IsJavaClassDefaultMethod("void rewait()"));
  EXPECT_FALSE(IsJavaClassDefaultMethod("void run()"));
  EXPECT_TRUE(IsJavaDataBean("@DataX class A"));
  EXPECT_FALSE(IsJavaDataBean("@Entity class A"));
}

TEST(SyntaxChecks, CaretAfterPythonBlock) {
  Parsed p(tree_sitter_python(), "def f():\n    return 1\nx\n");
  TSNode fn = FindFirstNodeByType(p.root(), "function_definition");
  std::string text = p.Text(fn);
  EXPECT_TRUE(CaretNearPythonNode(text, fn, 2, 4));
  EXPECT_TRUE(CaretNearPythonNode(text, fn, 2, 9));
  EXPECT_FALSE(CaretNearPythonNode(text, fn, 2, 3));
  EXPECT_FALSE(CaretNearPythonNode(text, fn, 1, 4));
}

TEST(SyntaxChecks, BracketBalance) {
  struct Case {
    const char* lang;
    std::string text;
    bool want;
  } cases[] = {
      {"java", "class A { String s = \"}\"; char c = '{'; // }\n /* { */ }", true},
      {"java", "class A { String s = \"\\\"}\"; }", true},
      {"java", "class A { void m() { }", false},
      {"java", "class A ( }", false},
      {"javascript", "const s = '}'; {", false},  // strings are code here
      {"javascript", "const r = /\\//; f(1)", true},
      {"javascript", "f(1 // )\n)", true},
      {"javascript", "f( /* ) */ )", true},
      {"javascript", "f( /* ) ", false},
      {"python", "def f(a):\n    return [a]  # ]", true},
      {"python", "x = 1 #", false},
      {"python", "def f():\n    \"\"\"doc (\"\"\"\n    return 1\n", true},
      {"python", "x = '(' + \"[\"", true},
      {"python", "f(", false},
      {"xml", "<a>(x)</a>", true},
      {"xml", "<a><!-- ( --></a>", false},
      {"xml", "<a><!-- x </a>", false},
      {"vue", "<template><div>{{ a }}</div></template>\n<script lang=\"ts\">\nexport default { data() { return {} }\n</script>", false},
      {"vue", "<template><!-- { --><p>{{x}}</p></template>\n<script>\n// {\nexport default {}\n</script>\n<style>/* { */ a { }</style>", true},
      {"vue", "<script>\n/* unterminated", false},
      {"go", "func f( {", true},  // other languages always balance
  };
  for (const auto& c : cases) EXPECT_EQ(IsBracketsBalanced(c.text, c.lang, "{"), c.want) << c.lang << ": " << c.text;
  // A rewrite without braces is accepted whatever the file holds.
  EXPECT_TRUE(IsBracketsBalanced("f((", "java", "x = 1;"));
}

}  // namespace
}  // namespace kemor::util
