#include "util/syntax_tree.h"

#include <gtest/gtest.h>

#include "ts_parse.h"

namespace kemor::util {
namespace {

using testing::Parsed;

std::vector<std::string> Types(const NodeList& l) {
  std::vector<std::string> out;
  for (TSNode n : l) out.emplace_back(NodeType(n));
  return out;
}

const char* kNested = R"(class Outer {
  void m() {
    class Inner {}
  }
}
)";

TEST(SyntaxTree, WalksInDocumentOrderAndObeysHandlerCodes) {
  Parsed p(tree_sitter_java(), "class A { int x; void m() {} }");
  std::vector<std::string> named, all;
  TraverseNode(p.root(), [&](TSNode n) { return named.emplace_back(NodeType(n)), 0; });
  TraverseSymbolNode(p.root(), [&](TSNode n) { return all.emplace_back(NodeType(n)), 0; });
  EXPECT_EQ(named, (std::vector<std::string>{"program", "class_declaration", "identifier", "class_body", "field_declaration",
                                             "integral_type", "variable_declarator", "identifier", "method_declaration",
                                             "void_type", "identifier", "formal_parameters", "block"}));
  EXPECT_GT(all.size(), named.size());
  EXPECT_EQ(all[2], "class");  // anonymous keyword tokens are visited
  int calls = 0;
  TraverseNode(p.root(), [&](TSNode) { return ++calls, kTraverseSkipChildren; });
  EXPECT_EQ(calls, 1);
  std::vector<std::string> seen;
  TraverseNode(p.root(), [&](TSNode n) {
    seen.emplace_back(NodeType(n));
    return NodeType(n) == "field_declaration" ? kTraverseStop : kTraverseContinue;
  });
  EXPECT_EQ(seen.back(), "field_declaration");
  EXPECT_EQ(seen.size(), 5u);
  TraverseNode(NullNode(), [&](TSNode) { return ADD_FAILURE(), 0; });
}

TEST(SyntaxTree, Finders) {
  Parsed p(tree_sitter_java(), kNested);
  EXPECT_EQ(FindNodesByType(p.root(), "class_declaration").size(), 1u);
  auto both = FindNodesByTypes(p.root(), {"class_declaration"});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(p.Text(ts_node_child_by_field_name(both[1], "name", 4)), "Inner");
  EXPECT_EQ(FindAndSkipNodesByTypes(p.root(), {"class_declaration", "method_declaration"}).size(), 1u);
  EXPECT_EQ(Types(FindNodesByTypes(p.root(), {"method_declaration", "class_body"})),
            (std::vector<std::string>{"class_body", "method_declaration", "class_body"}));
  EXPECT_EQ(p.Text(FindFirstNodeByType(p.root(), "identifier")), "Outer");
  EXPECT_TRUE(IsNullNode(FindFirstNodeByType(p.root(), "nothing")));
  EXPECT_TRUE(IsNullNode(FindFirstNodeByType(NullNode(), "identifier")));
  EXPECT_TRUE(FindNodesByType(NullNode(), "x").empty());

  TSNode cls = FindFirstNodeByType(p.root(), "class_declaration");
  EXPECT_EQ(NodeType(FindFirstChildNodeByType(cls, "class_body")), "class_body");
  EXPECT_TRUE(IsNullNode(FindFirstChildNodeByType(cls, "method_declaration")));  // not a direct child
  EXPECT_EQ(Types(FindFirstChildNodesByTypes(cls, {"class_body", "identifier", "class_body"})),
            (std::vector<std::string>{"identifier", "class_body", "class_body"}));
  EXPECT_EQ(NodeType(FindFirstChildNodeByTypes(cls, {"class_body", "identifier"})), "identifier");
  EXPECT_EQ(Types(GetChildNodesByIgnoreTypes(cls, {"identifier"})), (std::vector<std::string>{"class_body"}));
  EXPECT_EQ(Types(GetNodesByTypesInArray({cls, FindFirstChildNodeByType(cls, "identifier")}, {"identifier"})),
            (std::vector<std::string>{"identifier"}));
  auto names = GetNodesByFieldName(cls, "name");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(p.Text(names[0]), "Outer");
  EXPECT_TRUE(GetNodesByFieldName(names[0], "name").empty());
}

TEST(SyntaxTree, Ancestors) {
  Parsed p(tree_sitter_java(), kNested);
  TSNode inner = FindNodesByTypes(p.root(), {"class_declaration"})[1];
  TSNode innerName = FindFirstChildNodeByType(inner, "identifier");
  EXPECT_EQ(Types(GetAllParentByType(innerName, {"class_declaration", "class_body"})),
            (std::vector<std::string>{"class_declaration", "class_body", "class_declaration"}));
  EXPECT_EQ(GetAllParentByType(innerName, {"class_declaration", "class_declaration"}).size(), 4u);
  EXPECT_EQ(NodeType(GetParentUntilType(innerName, {"method_declaration"})), "method_declaration");
  TSNode outer = FindFirstNodeByType(p.root(), "class_declaration");
  EXPECT_TRUE(IsNullNode(GetParentUntilType(outer, {"program"})));  // root types are never returned
  // inner name -> class_declaration -> block -> method_declaration
  EXPECT_TRUE(IsNullNode(GetParentUntilTypeLimit(innerName, {"block"}, 0)));
  EXPECT_EQ(NodeType(GetParentUntilTypeLimit(innerName, {"block"}, 1)), "block");
  EXPECT_TRUE(IsNullNode(GetParentUntilTypeLimit(innerName, {"method_declaration"}, 1)));
  EXPECT_EQ(NodeType(GetParentUntilTypeLimit(innerName, {"method_declaration"}, 2)), "method_declaration");
  EXPECT_EQ(NodeType(GetParentWithIgnoreType(innerName, {})), "class_declaration");
  EXPECT_EQ(NodeType(GetParentWithIgnoreType(innerName, {"class_declaration", "block"})), "method_declaration");
  EXPECT_TRUE(IsNullNode(GetParentWithIgnoreType(outer, {})));
}

TEST(SyntaxTree, PositionTests) {
  Parsed p(tree_sitter_java(), "class A {\n  void m() {\n    foo(1,\n 2,\n 3,\n        4);\n  }\n}\n");
  TSNode call = FindFirstNodeByType(p.root(), "method_invocation");
  ASSERT_EQ(ts_node_start_point(call).row, 2u);
  ASSERT_EQ(ts_node_start_point(call).column, 4u);
  ASSERT_EQ(ts_node_end_point(call).row, 5u);
  ASSERT_EQ(ts_node_end_point(call).column, 10u);
  struct Case {
    uint32_t row, col;
    bool rect, pos;
  } cases[] = {
      {3, 2, false, true}, {3, 12, false, true}, {2, 4, true, true},   {3, 6, true, true},
      {5, 10, true, true}, {2, 3, false, false}, {5, 11, false, false}, {6, 5, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckInNodeRange(call, c.row, c.col), c.rect) << c.row << "," << c.col;
    EXPECT_EQ(CheckPosInNode(call, c.row, c.col), c.pos) << c.row << "," << c.col;
  }
  EXPECT_TRUE(CheckInNodeRowRange(call, 4));
  EXPECT_FALSE(CheckInNodeRowRange(call, 6));
  // The class body runs from column 8 of row 0 to column 1 of row 7: no rectangle holds anything.
  TSNode body = FindFirstNodeByType(p.root(), "class_body");
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 12; ++c) EXPECT_FALSE(CheckInNodeRange(body, r, c)) << r << "," << c;
  }
}

TEST(SyntaxTree, NodeAtPosition) {
  Parsed p(tree_sitter_java(), "class A {\n  int x = foo(y);\n}\n");
  // The program and the class end on column 0 and 1: their rectangles miss column 11.
  EXPECT_EQ(NodeType(GetNodeAtPosition(p.root(), 1, 11, false)), "field_declaration");
  EXPECT_EQ(p.Text(GetNodeAtPosition(p.root(), 1, 11, true)), "foo");
  EXPECT_TRUE(IsNullNode(GetNodeAtPosition(FindFirstNodeByType(p.root(), "class_body"), 5, 0, true)));
  EXPECT_FALSE(IsNullNode(GetNodeAtPositionPlus(p.root(), 1, 14, true)));

  // Past the last node: the last node visited (with mustNoChild, the last leaf).
  TSNode last = GetNodeAtPositionWithHandler(p.root(), 1, 40, true, nullptr, nullptr);
  EXPECT_EQ(p.Text(last), "y");
  // The handler can stop the walk; the previous node is the answer.
  int visits = 0;
  TSNode stopped = GetNodeAtPositionWithHandler(
      p.root(), 1, 40, true, [&](TSNode n) { return ++visits, NodeType(n) != "field_declaration"; }, nullptr);
  EXPECT_EQ(p.Text(stopped), "A");
  // A filter that skips the class body's children.
  TSNode filtered = GetNodeAtPositionWithHandler(
      p.root(), 1, 40, true, nullptr,
      [](TSNode n) { return NodeType(n) == "class_body" ? std::pair{true, kTraverseSkipChildren} : std::pair{false, 0}; });
  EXPECT_EQ(p.Text(filtered), "A");
  // A caret row before a node ends the walk with the previous node.
  Parsed q(tree_sitter_java(), "class A {}\n\n\nclass B {}\n");
  EXPECT_EQ(q.Text(GetNodeAtPositionWithHandler(q.root(), 1, 0, true, nullptr, nullptr)), "{}");
}

TEST(SyntaxTree, FieldNameChains) {
  Parsed p(tree_sitter_java(), "class A { void m() { a.b().c(); } }");
  TSNode outer = FindFirstNodeByType(p.root(), "method_invocation");
  EXPECT_EQ(p.Text(FindNodeByLoopFieldNames(outer, "identifier", {"object"})), "a");
  EXPECT_EQ(p.Text(FindNodeByLoopFieldNames(outer, "identifier", {"name"})), "c");
  EXPECT_TRUE(IsNullNode(FindNodeByLoopFieldNames(outer, "string_literal", {"object"})));
  EXPECT_EQ(p.Text(FindNodesByLoopFieldNames(outer, {"identifier"}, {}, {"object"})), "a");
  // Without the field, the child types are tried.
  TSNode method = FindFirstNodeByType(p.root(), "method_declaration");
  EXPECT_EQ(NodeType(FindNodesByLoopFieldNames(method, {"expression_statement"}, {"block", "expression_statement"},
                                               {"nothing"})),
            "expression_statement");
  EXPECT_TRUE(IsNullNode(FindNodesByLoopFieldNames(method, {"expression_statement"}, {}, {"nothing"})));
}

}  // namespace
}  // namespace kemor::util
