#include "util/syntax_text.h"

#include "util/syntax_tree.h"
#include "util/text_helpers.h"

namespace kemor::util {

const std::unordered_map<std::string, bool> ExcludeHeaderNodeTypes = {
    {"class_body", true},         {"block", true},
    {"interface_body", true},     {"enum_body", true},
    {"constructor_body", true},   {"statement_block", true},
    {";", true},                  {"object", true},
    {"field_declaration_list", true}, {"parenthesized_expression", true},
    {"compound_statement", true}, {"enumerator_list", true},
    {"comment", true},            {"declaration_list", true},
    {"enum_member_declaration_list", true}, {"if_directive", true},
    {"else_directive", true},     {"endif_directive", true},
    {"elif_directive", true},     {"annotation_type_body", true},
    {"function_body", true},      {"enum_class_body", true},
};

namespace {

bool IsAnnotationType(std::string_view t) { return t == "marker_annotation" || t == "attribute_list" || t == "annotation"; }
bool IsCommentNode(TSNode n) {
  std::string_view t = NodeType(n);
  return t == "block_comment" || t == "line_comment" || t == "comment";
}

std::string Cut(std::string_view code, uint32_t from, uint32_t to) {
  if (from > to || to > code.size()) return "";
  return std::string(code.substr(from, to - from));
}

// Moves start back to the beginning of its line; offset 0 is never examined.
uint32_t LineStart(std::string_view code, uint32_t start) {
  for (uint32_t k = std::min<uint32_t>(start, code.empty() ? 0 : static_cast<uint32_t>(code.size() - 1)); k >= 1; --k) {
    if (code[k] == '\n') return k + 1;
  }
  return start;
}

}  // namespace

HeaderRange GetNodeHeaderRange(TSNode node, bool ignoreAnnotation,
                               const std::unordered_map<std::string, bool>* externalExcludeNodeTypes) {
  HeaderRange r;
  bool first = true;
  TraverseSymbolNode(node, [&](TSNode n) {
    std::string t(NodeType(n));
    if (ExcludeHeaderNodeTypes.count(t)) return kTraverseSkipChildren;
    if (externalExcludeNodeTypes) {
      auto it = externalExcludeNodeTypes->find(t);
      if (it != externalExcludeNodeTypes->end() && it->second) return kTraverseSkipChildren;
    }
    if (ignoreAnnotation && IsAnnotationType(t)) return kTraverseSkipChildren;
    if (ts_node_eq(n, node) || t == "modifiers" || ts_node_child_count(n) > 0) return kTraverseContinue;
    TSPoint sp = ts_node_start_point(n);
    if (r.maxEndPoint.row != 0 && sp.row != r.maxEndPoint.row && sp.row != r.maxEndPoint.row + 1) {
      return kTraverseContinue;
    }
    if (first || ts_node_start_byte(n) < r.minStartByte) {
      r.minStartByte = ts_node_start_byte(n);
      r.minStartPoint = sp;
      first = false;
    }
    if (r.maxEndByte == 0 || ts_node_end_byte(n) > r.maxEndByte) {
      r.maxEndByte = ts_node_end_byte(n);
      r.maxEndPoint = ts_node_end_point(n);
    }
    return kTraverseContinue;
  });
  return r;
}

std::string GetNodeHeaderCode(std::string_view code, TSNode node, bool ignoreAnnotation) {
  auto r = GetNodeHeaderRange(node, ignoreAnnotation, nullptr);
  return Cut(code, r.minStartByte, r.maxEndByte);
}

std::string GetNodeHeaderCodeExt(std::string_view code, TSNode node, bool ignoreAnnotation,
                                 const std::vector<std::string>& externalExcludeNodeTypes) {
  std::unordered_map<std::string, bool> ex;
  for (const auto& t : externalExcludeNodeTypes) ex[t] = true;
  auto r = GetNodeHeaderRange(node, ignoreAnnotation, &ex);
  return Cut(code, r.minStartByte, r.maxEndByte);
}

std::string GetNodeHeaderCodeWithIndent(std::string_view code, TSNode node, bool ignoreAnnotation) {
  auto r = GetNodeHeaderRange(node, ignoreAnnotation, nullptr);
  return Cut(code, LineStart(code, r.minStartByte), r.maxEndByte);
}

std::string GetNodeHeaderRangeByField(std::string_view code, TSNode node) {
  uint32_t n = ts_node_child_count(node);
  bool any = false;
  uint32_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* f = ts_node_field_name_for_child(node, i);
    if (f && std::string_view(f) == "body") continue;
    TSNode c = ts_node_child(node, i);
    if (!any || ts_node_start_byte(c) < lo) lo = ts_node_start_byte(c);
    if (!any || ts_node_end_byte(c) > hi) hi = ts_node_end_byte(c);
    any = true;
  }
  return any ? Cut(code, lo, hi) : "";
}

void TraversePrevComments(TSNode node, const std::function<void(TSNode)>& action) {
  TSNode cur = node;
  uint32_t nodeRow = ts_node_start_point(node).row;
  for (int round = 0; round < 5; ++round) {
    TSNode prev = ts_node_prev_sibling(cur);
    if (ts_node_is_null(prev) || !IsCommentNode(prev) ||
        ts_node_end_point(prev).row + 1 != ts_node_start_point(cur).row) {
      return;
    }
    action(prev);
    if (static_cast<int64_t>(nodeRow) - ts_node_start_point(prev).row >= 4) return;
    cur = prev;
  }
}

std::string GetNodeCode(std::string_view code, TSNode node, bool requireWholeLine, bool withBlockComment) {
  uint32_t start = ts_node_start_byte(node);
  if (withBlockComment) TraversePrevComments(node, [&](TSNode c) { start = ts_node_start_byte(c); });
  if (requireWholeLine) start = LineStart(code, start);
  return Cut(code, start, ts_node_end_byte(node));
}

namespace {
template <class F>
void PrevCommentBlock(TSNode node, F&& record) {
  uint32_t row = ts_node_start_point(node).row;
  for (TSNode prev = ts_node_prev_sibling(node);
       !ts_node_is_null(prev) && IsCommentNode(prev) && ts_node_end_point(prev).row + 1 == row;
       prev = ts_node_prev_sibling(prev)) {
    record(prev);
    row = ts_node_start_point(prev).row;
  }
}
}  // namespace

OffsetRange GetPrevCommentRange(TSNode node) {
  OffsetRange r;
  PrevCommentBlock(node, [&](TSNode c) {
    if (r.StartOffset == 0 && r.EndOffset == 0) r.EndOffset = ts_node_end_byte(c);
    r.StartOffset = ts_node_start_byte(c);
  });
  return r;
}

LineRange GetPrevCommentLineRange(TSNode node) {
  LineRange r;
  PrevCommentBlock(node, [&](TSNode c) {
    if (r.StartLine == 0 && r.EndLine == 0) r.EndLine = ts_node_end_point(c).row;
    r.StartLine = ts_node_start_point(c).row;
  });
  return r;
}

std::pair<std::pair<uint32_t, uint32_t>, base::Status> GetContextInFunctionArea(uint32_t row, uint32_t funcStartLine,
                                                                               uint32_t funcEndLine,
                                                                               uint32_t contextLineCount) {
  if (row < funcStartLine || row > funcEndLine) {
    return {{funcStartLine, funcEndLine}, base::Fail("cursor not in function area")};
  }
  uint32_t startLine = row >= funcStartLine + contextLineCount ? row - contextLineCount : funcStartLine;
  uint32_t endLine = std::min(funcEndLine, row + contextLineCount);
  if (row - startLine < contextLineCount) endLine = std::min(funcEndLine, startLine + 2 * contextLineCount);
  return {{startLine, endLine}, base::Ok()};
}

std::pair<std::string, int> InspectIndentation(std::string_view code) {
  static const char* kSkip[] = {"#", "//", "/*", "*", "--", "<-", "\"\"\"", "'''"};
  for (const auto& line : SplitString(code, "\n")) {
    size_t b = line.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) continue;
    std::string_view trimmed(line.data() + b, line.find_last_not_of(" \t\r\n") - b + 1);
    bool skip = false;
    for (const char* p : kSkip) skip = skip || trimmed.rfind(p, 0) == 0;
    if (skip) continue;
    char c = line[0];
    if (c != '\t' && c != ' ') continue;
    int n = 0;
    while (static_cast<size_t>(n) < line.size() && line[static_cast<size_t>(n)] == c) ++n;
    return {std::string(1, c), n};
  }
  return {"", 0};
}

std::string GetIdentifierByCaret(std::string_view content, int row, int column, const std::u32string& extraAllowedChars) {
  if (row < 0 || column < 0) return "";
  auto lines = SplitString(content, "\n");
  if (static_cast<size_t>(row) >= lines.size()) return "";
  std::u32string line = ToRunes(lines[static_cast<size_t>(row)]);
  if (static_cast<size_t>(column) > line.size()) return "";
  std::u32string prefix = line.substr(0, static_cast<size_t>(column));
  if (prefix.find_first_not_of(U" \t\r\n") == std::u32string::npos) return "";
  std::u32string out;
  for (size_t i = prefix.size(); i > 0;) {
    char32_t c = prefix[i - 1];
    bool ascii = c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_' || c == '$' || c == '.' || c == '(');
    if (ascii || extraAllowedChars.find(c) != std::u32string::npos) {
      out.insert(out.begin(), c);
      --i;
      continue;
    }
    if (i >= 2 && ((c == '>' && prefix[i - 2] == '-') || (c == ':' && prefix[i - 2] == ':'))) {
      out.insert(0, c == '>' ? U"->" : U"::");
      i -= 2;
      continue;
    }
    break;
  }
  if (!out.empty() && out[0] < 0x80 && std::isdigit(static_cast<int>(out[0]))) return "";
  return FromRunes(out);
}

std::string BuildQueryTemplate(const std::vector<std::string>& allParentTypes,
                               const std::vector<std::string>& secondTypePatterns,
                               const std::vector<std::string>& childQueryExprs) {
  std::string out;
  for (std::string expr : childQueryExprs) {
    for (const auto& parent : allParentTypes) out += "(\n    (" + parent + " " + expr + ")\n)\n";
    for (const auto& pattern : secondTypePatterns) {
      size_t p = pattern.find("%s");
      expr = p == std::string::npos ? pattern : pattern.substr(0, p) + expr + pattern.substr(p + 2);
      out += expr + "\n";
    }
  }
  return out;
}

}  // namespace kemor::util
