#include "util/ast/ast_walker.h"

#include <gtest/gtest.h>

#include "../ts_parse.h"
#include "util/syntax_text.h"
#include "util/syntax_tree.h"

namespace kemor::util::ast {
namespace {

using util::testing::Parsed;

struct Hit {
  uint32_t index;
  std::string name;
  std::string text;
  bool operator==(const Hit&) const = default;
};

std::vector<Hit> Walk(const AstTreeWalker& w, const Parsed& p, TSNode from) {
  std::vector<Hit> hits;
  auto st = w.WalkNodePattern(from, [&](uint32_t i, const std::string& n, TSNode node) {
    hits.push_back(Hit{i, n, p.Text(node)});
    return base::Ok();
  });
  EXPECT_TRUE(st.has_value());
  return hits;
}

std::string Wrap(const std::string& pattern) { return "(\n    " + pattern + "\n)\n"; }

TEST(AstWalker, ParsesPatternsIntoChains) {
  auto nodes = AstTreeWalker::parseExpression("(source_file (var_declaration (var_spec) @global-var))");
  ASSERT_TRUE(nodes.has_value());
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[0].Node, "source_file");
  EXPECT_EQ((*nodes)[2].Node, "var_spec");
  EXPECT_EQ((*nodes)[2].Tag, "global-var");
  auto wrapped = AstTreeWalker::parseExpression("(\n  (type_declaration (type_spec (interface_type))) @interface\n)");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ((*wrapped)[0].Node, "type_declaration");
  EXPECT_EQ((*wrapped)[0].Tag, "interface");
  EXPECT_EQ((*wrapped)[2].Node, "interface_type");
  auto empty = AstTreeWalker::parseExpression("()");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().String(), "syntax error: missing parentheses");
  auto w = NewAstNodeWalker();
  EXPECT_EQ(w->CompileQuery("()").error().String(), "syntax error: missing parentheses");
}

TEST(AstWalker, CapturesOnlyInsideWrappedPatterns) {
  Parsed p(tree_sitter_c(), "int a;\nint f(void) { int b; return 0; }\n");
  auto bare = NewAstNodeWalker();
  ASSERT_TRUE(bare->CompileQuery("(declaration) @decl").has_value());
  EXPECT_TRUE(Walk(*bare, p, p.root()).empty());  // the capture is outside the one-line pattern

  auto w = NewAstNodeWalker();
  ASSERT_TRUE(w->CompileQuery(BuildQueryTemplate({"translation_unit"}, {}, {"(declaration) @decl", "(function_definition) @func"}))
                  .has_value());
  EXPECT_EQ(Walk(*w, p, p.root()), (std::vector<Hit>{{0, "decl", "int a;"}, {1, "func", "int f(void) { int b; return 0; }"}}));
  // A walk started at the declaration itself matches: the path ends at the walk's start.
  TSNode decl = FindFirstNodeByType(p.root(), "declaration");
  EXPECT_EQ(Walk(*w, p, decl), (std::vector<Hit>{{0, "decl", "int a;"}}));
}

TEST(AstWalker, TagNumbersAndConflicts) {
  auto w = NewAstNodeWalker();
  ASSERT_TRUE(w->CompileQuery(Wrap("(function_definition) @decl")).has_value());
  auto conflict = w->CompileQuery(Wrap("(function_definition) @func"));
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().String(), "syntax error: tag conflict:decl");

  // A shared node without a capture takes the number of the capture that arrives later.
  auto v = NewAstNodeWalker();
  ASSERT_TRUE(v->CompileQuery(Wrap("(first) @a") + "(\n  (translation_unit (declaration))\n)\n" +
                              Wrap("(translation_unit (declaration) @d)"))
                  .has_value());
  EXPECT_EQ(v->tagIndexMap().at("d"), 1);
  Parsed p(tree_sitter_c(), "int a;\n");
  EXPECT_EQ(Walk(*v, p, p.root()), (std::vector<Hit>{{1, "d", "int a;"}}));
}

TEST(AstWalker, GoPatterns) {
  Parsed p(tree_sitter_go(),
           "package main\n\nvar top = 1\n\ntype I interface{ M() }\n\nfunc f() {\n\tvar inner = 2\n\t_ = inner\n}\n");
  auto w = NewAstNodeWalker();
  ASSERT_TRUE(w->CompileQuery(Wrap("(source_file (var_declaration (var_spec) @global-var))") +
                              Wrap("(type_declaration (type_spec (interface_type))) @interface"))
                  .has_value());
  auto hits = Walk(*w, p, p.root());
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (Hit{0, "global-var", "top = 1"}));
  EXPECT_EQ(hits[1], (Hit{1, "interface", "type I interface{ M() }"}));
}

TEST(AstWalker, HandlerErrorEndsTheWalk) {
  Parsed p(tree_sitter_c(), "int a;\nint b;\n");
  auto w = NewAstNodeWalker();
  ASSERT_TRUE(w->CompileQuery(Wrap("(translation_unit (declaration) @decl)")).has_value());
  int calls = 0;
  auto st = w->WalkNodePattern(p.root(), [&](uint32_t, const std::string&, TSNode) {
    ++calls;
    return base::Fail("not in definition");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().String(), "not in definition");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kemor::util::ast
