// Every grammar compiled into the build loads into the runtime and parses realistic code cleanly.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_xml(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_powershell(void);
const TSLanguage* tree_sitter_vue(void);
}

namespace kemor::smoke {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct QueryDeleter {
  void operator()(TSQuery* q) const { ts_query_delete(q); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// Depth-first: the first ERROR or MISSING node as "type@row:col", and whether a node of `want` exists.
void Walk(TSNode node, const std::string& want, std::string& bad, bool& found) {
  std::string type = ts_node_type(node);
  if (type == want) found = true;
  if (bad.empty() && (ts_node_is_error(node) || ts_node_is_missing(node))) {
    TSPoint p = ts_node_start_point(node);
    bad = (ts_node_is_missing(node) ? "MISSING " : "") + type + "@" + std::to_string(p.row + 1) + ":" +
          std::to_string(p.column + 1);
  }
  for (uint32_t i = 0; i < ts_node_child_count(node); ++i) Walk(ts_node_child(node, i), want, bad, found);
}

struct GrammarCase {
  const char* name;
  const TSLanguage* (*language)();
  const char* root;       // type of the root node
  const char* want_node;  // a node type the sample must produce
  const char* source;
};

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, ParsesSampleWithoutErrors) {
  const GrammarCase& c = GetParam();
  const TSLanguage* lang = c.language();
  ASSERT_NE(lang, nullptr);
  uint32_t version = ts_language_abi_version(lang);
  EXPECT_GE(version, static_cast<uint32_t>(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION));
  EXPECT_LE(version, static_cast<uint32_t>(TREE_SITTER_LANGUAGE_VERSION));

  Parser parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), lang)) << c.name << " grammar ABI " << version;
  std::string src = c.source;
  Tree tree(ts_parser_parse_string(parser.get(), nullptr, src.data(), static_cast<uint32_t>(src.size())));
  ASSERT_NE(tree, nullptr);
  TSNode root = ts_tree_root_node(tree.get());
  EXPECT_STREQ(ts_node_type(root), c.root);
  std::string bad;
  bool found = false;
  Walk(root, c.want_node, bad, found);
  EXPECT_EQ(bad, "") << "tree: " << std::unique_ptr<char, decltype(&free)>(ts_node_string(root), free).get();
  EXPECT_FALSE(ts_node_has_error(root));
  EXPECT_TRUE(found) << "no " << c.want_node << " node";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, Grammar,
    ::testing::Values(
        GrammarCase{"c", tree_sitter_c, "translation_unit", "function_definition",
                    "#include <stdio.h>\n"
                    "struct point { int x, y; };\n"
                    "static int sum(const int *v, size_t n) {\n"
                    "  int s = 0;\n"
                    "  for (size_t i = 0; i < n; i++) s += v[i];\n"
                    "  return s;\n"
                    "}\n"},
        GrammarCase{"cpp", tree_sitter_cpp, "translation_unit", "template_declaration",
                    "#include <vector>\n"
                    "namespace app {\n"
                    "template <typename T>\n"
                    "class Stack {\n"
                    " public:\n"
                    "  void push(T v) { items_.push_back(std::move(v)); }\n"
                    "  auto size() const -> std::size_t { return items_.size(); }\n"
                    " private:\n"
                    "  std::vector<T> items_;\n"
                    "};\n"
                    "}  // namespace app\n"},
        GrammarCase{"c_sharp", tree_sitter_c_sharp, "compilation_unit", "method_declaration",
                    "using System;\n"
                    "namespace App {\n"
                    "  public class Greeter {\n"
                    "    public string Name { get; set; }\n"
                    "    public async Task<string> GreetAsync(int n) {\n"
                    "      var s = $\"Hello {Name} #{n}\";\n"
                    "      return await Task.FromResult(s);\n"
                    "    }\n"
                    "  }\n"
                    "}\n"},
        GrammarCase{"go", tree_sitter_go, "source_file", "method_declaration",
                    "package store\n\n"
                    "import \"fmt\"\n\n"
                    "type Store struct{ items map[string]int }\n\n"
                    "func (s *Store) Get(key string) (int, error) {\n"
                    "\tv, ok := s.items[key]\n"
                    "\tif !ok {\n"
                    "\t\treturn 0, fmt.Errorf(\"missing %q\", key)\n"
                    "\t}\n"
                    "\treturn v, nil\n"
                    "}\n"},
        GrammarCase{"java", tree_sitter_java, "program", "method_declaration",
                    "package app;\n"
                    "import java.util.List;\n"
                    "public class Main {\n"
                    "  @Override\n"
                    "  public String toString() { return \"Main\"; }\n"
                    "  static int total(List<Integer> xs) {\n"
                    "    return xs.stream().mapToInt(Integer::intValue).sum();\n"
                    "  }\n"
                    "}\n"},
        GrammarCase{"javascript", tree_sitter_javascript, "program", "arrow_function",
                    "import { readFile } from 'fs/promises';\n"
                    "export async function load(path) {\n"
                    "  const text = await readFile(path, 'utf8');\n"
                    "  return text.split('\\n').map((line) => line.trim()).filter(Boolean);\n"
                    "}\n"},
        GrammarCase{"typescript", tree_sitter_typescript, "program", "interface_declaration",
                    "interface User { id: number; name?: string }\n"
                    "export function byId<T extends User>(users: T[], id: number): T | undefined {\n"
                    "  return users.find((u) => u.id === id);\n"
                    "}\n"},
        GrammarCase{"tsx", tree_sitter_tsx, "program", "jsx_element",
                    "type Props = { title: string };\n"
                    "export const Header = ({ title }: Props) => (\n"
                    "  <header className=\"top\"><h1>{title}</h1></header>\n"
                    ");\n"},
        GrammarCase{"kotlin", tree_sitter_kotlin, "source_file", "class_declaration",
                    "package app\n\n"
                    "data class User(val id: Int, val name: String)\n\n"
                    "fun greet(users: List<User>): String {\n"
                    "    return users.joinToString(\", \") { \"Hi ${it.name}\" }\n"
                    "}\n"},
        GrammarCase{"python", tree_sitter_python, "module", "function_definition",
                    "import os\n\n"
                    "class Loader:\n"
                    "    def __init__(self, root):\n"
                    "        self.root = root\n\n"
                    "    def files(self):\n"
                    "        return [f for f in os.listdir(self.root) if f.endswith('.py')]\n"},
        GrammarCase{"sql", tree_sitter_sql, "program", "join",
                    "SELECT u.id, count(o.id) AS orders\n"
                    "FROM users u LEFT JOIN orders o ON o.user_id = u.id\n"
                    "WHERE u.active = TRUE\n"
                    "GROUP BY u.id\n"
                    "ORDER BY orders DESC;\n"},
        GrammarCase{"xml", tree_sitter_xml, "document", "element",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<project>\n"
                    "  <modelVersion>4.0.0</modelVersion>\n"
                    "  <dependencies><dependency scope=\"test\"><artifactId>junit</artifactId></dependency>"
                    "</dependencies>\n"
                    "</project>\n"},
        GrammarCase{"bash", tree_sitter_bash, "program", "function_definition",
                    "#!/usr/bin/env bash\n"
                    "set -euo pipefail\n"
                    "build() {\n"
                    "  local dir=\"${1:-build}\"\n"
                    "  if [ ! -d \"$dir\" ]; then mkdir -p \"$dir\"; fi\n"
                    "  for f in src/*.c; do echo \"$f\"; done | sort > \"$dir/list\"\n"
                    "}\n"
                    "build \"$@\"\n"},
        GrammarCase{"powershell", tree_sitter_powershell, "program", "function_statement",
                    "function Get-Total {\n"
                    "  param([int[]]$Values)\n"
                    "  $sum = 0\n"
                    "  foreach ($v in $Values) { $sum += $v }\n"
                    "  return $sum\n"
                    "}\n"
                    "Get-Total -Values 1,2,3 | Write-Output\n"},
        GrammarCase{"vue", tree_sitter_vue, "component", "script_element",
                    "<template>\n"
                    "  <div class=\"greeting\">{{ message }}</div>\n"
                    "</template>\n\n"
                    "<script>\n"
                    "export default { data() { return { message: 'hi' } } }\n"
                    "</script>\n\n"
                    "<style scoped>\n"
                    ".greeting { color: red; }\n"
                    "</style>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The runtime reports syntax errors; without this the checks above could not fail.
TEST(TreeSitter, BrokenSourceHasErrorNode) {
  Parser parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_python()));
  std::string src = "def f(:\n    return )\n";
  Tree tree(ts_parser_parse_string(parser.get(), nullptr, src.data(), static_cast<uint32_t>(src.size())));
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
}

TEST(TreeSitter, QueryCapturesFunctionNames) {
  Parser parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_go()));
  std::string src =
      "package p\n"
      "func Alpha() {}\n"
      "type T struct{}\n"
      "func (t T) beta(x int) int { return x }\n"
      "func Gamma() {}\n";
  Tree tree(ts_parser_parse_string(parser.get(), nullptr, src.data(), static_cast<uint32_t>(src.size())));

  const std::string pattern =
      "(function_declaration name: (identifier) @func)\n"
      "(method_declaration name: (field_identifier) @method)\n";
  uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  std::unique_ptr<TSQuery, QueryDeleter> query(ts_query_new(
      tree_sitter_go(), pattern.data(), static_cast<uint32_t>(pattern.size()), &error_offset, &error));
  ASSERT_NE(query, nullptr) << "query error " << error << " at " << error_offset;

  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), query.get(), ts_tree_root_node(tree.get()));
  std::vector<std::string> got;
  TSQueryMatch match;
  uint32_t capture_index = 0;
  while (ts_query_cursor_next_capture(cursor.get(), &match, &capture_index)) {
    const TSQueryCapture& cap = match.captures[capture_index];
    uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(query.get(), cap.index, &len);
    uint32_t start = ts_node_start_byte(cap.node);
    uint32_t end = ts_node_end_byte(cap.node);
    got.push_back(std::string(name, len) + "=" + src.substr(start, end - start));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"func=Alpha", "method=beta", "func=Gamma"}));

  // A pattern naming a node type the grammar lacks is refused with its position.
  const std::string bad = "(no_such_node) @x";
  TSQuery* rejected =
      ts_query_new(tree_sitter_go(), bad.data(), static_cast<uint32_t>(bad.size()), &error_offset, &error);
  EXPECT_EQ(rejected, nullptr);
  EXPECT_EQ(error, TSQueryErrorNodeType);
  if (rejected != nullptr) ts_query_delete(rejected);
}

}  // namespace
}  // namespace kemor::smoke
