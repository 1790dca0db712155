#include "chat/tools/commandparser/walk.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "chat/tools/commandparser/parser.h"

namespace kemor::chat::tools::commandparser {

namespace {

std::string cwText(TSNode n, std::string_view src) {
  uint32_t b = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (b > src.size() || e > src.size() || e < b) return {};
  return std::string(src.substr(b, e - b));
}

std::string cwEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

void cwPrintTree(TSNode n, std::string_view src, const std::string& prefix, bool last) {
  TSPoint p = ts_node_start_point(n);
  std::fprintf(stderr, "%s%s%s [%u:%u] \"%s\"\n", prefix.c_str(), prefix.empty() ? "" : (last ? "└─" : "├─"),
               ts_node_type(n), p.row + 1, p.column + 1, cwEscape(cwText(n, src)).c_str());
  std::string child = prefix.empty() ? "  " : prefix + (last ? "  " : "│ ");
  uint32_t count = ts_node_child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    if (ts_node_is_null(c)) continue;
    cwPrintTree(c, src, child, i + 1 == count);
  }
}

std::string cwLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

base::Result<std::vector<CommandLine>> WalkCommands(const WalkRules& rules, std::string_view source, bool verbose) {
  std::unique_ptr<TSParser, void (*)(TSParser*)> parser(ts_parser_new(), ts_parser_delete);
  if (!ts_parser_set_language(parser.get(), rules.language)) return base::Fail(base::Errorf("failed to set language"));
  std::unique_ptr<TSTree, void (*)(TSTree*)> tree(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())), ts_tree_delete);
  if (!tree) return base::Fail(base::Errorf("failed to parse source: tree is nil"));
  TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_is_null(root)) return base::Fail(base::Errorf("failed to get root node"));
  if (verbose && rules.printTree) cwPrintTree(root, source, "", true);

  std::vector<CommandLine> out;
  CommandLine open;
  auto close = [&] {
    if (!open.name.empty()) out.push_back(open);
    open = CommandLine{};
  };
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::unique_ptr<TSTreeCursor, void (*)(TSTreeCursor*)> cursorGuard(&cursor, ts_tree_cursor_delete);
  while (true) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    std::string_view kind = ts_node_type(node);
    // An error node, or a token the parser had to make up, means the line did not parse.
    if (kind == "ERROR" || ts_node_is_missing(node)) return base::Fail(base::Errorf("failed to parse source code"));
    std::string text = cwText(node, source);
    if (verbose) std::fprintf(stderr, " kind: %s  text: %s\n", ts_node_type(node), text.c_str());
    if (kind == "command_name") {
      std::string name = text;
      if (rules.stripDotSlash && name.rfind("./", 0) == 0) name.erase(0, 2);
      // every command name starts a command of its own, also one repeating the previous name
      close();
      open.name = name;
      TSNode parent = ts_node_parent(node);
      if (!ts_node_is_null(parent)) open.text = cwText(parent, source);
    } else if (rules.elements && kind == "command_elements") {
      open.elements = text;
    } else if (std::find(rules.argumentKinds.begin(), rules.argumentKinds.end(), kind) != rules.argumentKinds.end()) {
      open.args.push_back(text);
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    if (ts_tree_cursor_goto_next_sibling(&cursor)) continue;
    bool more = false;
    while (ts_tree_cursor_goto_parent(&cursor)) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        more = true;
        break;
      }
    }
    if (!more) break;
  }
  close();
  if (rules.dropNameArg) {
    for (auto& c : out) {
      if (!c.args.empty() && c.args.front() == c.name) c.args.erase(c.args.begin());
    }
  }
  return out;
}

std::vector<std::string> SubCommandTexts(const WalkRules& rules, const CommandLine& command) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < command.args.size(); ++i) {
    std::string lower = cwLower(command.args[i]);
    if (std::find(rules.subCommandOptions.begin(), rules.subCommandOptions.end(), lower) == rules.subCommandOptions.end()) {
      continue;
    }
    std::string next = Unquote(command.args[i + 1]);
    if (!next.empty()) out.push_back(next);
  }
  for (auto& t : ProcessWrapperCommands(command.name, command.args, command.text)) out.push_back(std::move(t));
  return out;
}

base::Result<std::vector<CommandLine>> ExtractWithNesting(const WalkRules& rules, std::string_view source, bool verbose,
                                                          int depth) {
  auto found = WalkCommands(rules, source, verbose);
  if (!found) return found;
  std::vector<CommandLine> out;
  for (auto& command : *found) {
    auto nested = SubCommandTexts(rules, command);
    out.push_back(std::move(command));
    for (const auto& text : nested) {
      if (depth + 1 > kMaxNesting) {
        return base::Fail(base::Errorf("command nesting deeper than {}", kMaxNesting));
      }
      auto inner = ExtractWithNesting(rules, text, verbose, depth + 1);
      if (!inner) return base::Fail(base::Errorf("failed to parse nested command: {}", inner.error().String()));
      for (auto& c : *inner) out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace kemor::chat::tools::commandparser
