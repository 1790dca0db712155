#include "util/syntax_tree.h"

#include <algorithm>

namespace kemor::util {

namespace {

bool IsRootType(std::string_view t) { return t == "program" || t == "module" || t == "source_file"; }

bool In(std::string_view t, const std::vector<std::string>& types) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

template <bool Named>
void Walk(TSNode node, const TraversalHandler& handler) {
  if (ts_node_is_null(node)) return;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    int r = handler(n);
    if (r == kTraverseStop) return;
    if (r == kTraverseSkipChildren) continue;
    uint32_t count = Named ? ts_node_named_child_count(n) : ts_node_child_count(n);
    for (uint32_t i = count; i > 0; --i) stack.push_back(Named ? ts_node_named_child(n, i - 1) : ts_node_child(n, i - 1));
  }
}

}  // namespace

std::string_view NodeType(TSNode n) { return ts_node_is_null(n) ? std::string_view() : std::string_view(ts_node_type(n)); }

std::string_view NodeText(std::string_view code, TSNode n) {
  if (ts_node_is_null(n)) return {};
  uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > code.size() || e > code.size() || s > e) return {};
  return code.substr(s, e - s);
}

void TraverseNode(TSNode node, const TraversalHandler& handler) { Walk<true>(node, handler); }
void TraverseSymbolNode(TSNode node, const TraversalHandler& handler) { Walk<false>(node, handler); }

NodeList GetAllParentByType(TSNode node, const std::vector<std::string>& nodeTypes) {
  NodeList out;
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p) && !IsRootType(NodeType(p)); p = ts_node_parent(p)) {
    for (const auto& t : nodeTypes) {
      if (NodeType(p) == t) out.push_back(p);
    }
  }
  return out;
}

TSNode GetParentUntilType(TSNode node, const std::vector<std::string>& types) {
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p) && !IsRootType(NodeType(p)); p = ts_node_parent(p)) {
    if (In(NodeType(p), types)) return p;
  }
  return NullNode();
}

TSNode GetParentUntilTypeLimit(TSNode node, const std::vector<std::string>& types, int limit) {
  int missed = 0;
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p) && !IsRootType(NodeType(p)); p = ts_node_parent(p)) {
    if (In(NodeType(p), types)) return p;
    if (++missed > limit) break;
  }
  return NullNode();
}

TSNode GetParentWithIgnoreType(TSNode node, const std::vector<std::string>& ignoreTypes) {
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p); p = ts_node_parent(p)) {
    std::string_view t = NodeType(p);
    if (IsRootType(t) || t == "compilation_unit") break;
    if (!In(t, ignoreTypes)) return p;
  }
  return NullNode();
}

bool CheckInNodeRowRange(TSNode node, uint32_t row) {
  return ts_node_start_point(node).row <= row && row <= ts_node_end_point(node).row;
}

bool CheckInNodeRange(TSNode node, uint32_t row, uint32_t column) {
  TSPoint s = ts_node_start_point(node), e = ts_node_end_point(node);
  return s.row <= row && row <= e.row && s.column <= column && column <= e.column;
}

bool CheckPosInNode(TSNode node, uint32_t row, uint32_t column) {
  TSPoint s = ts_node_start_point(node), e = ts_node_end_point(node);
  if (row < s.row || row > e.row) return false;
  if (row == s.row && column < s.column) return false;
  if (row == e.row && column > e.column) return false;
  return true;
}

TSNode GetNodeAtPosition(TSNode node, uint32_t row, uint32_t column, bool mustNoChild) {
  TSNode found = NullNode();
  TraverseNode(node, [&](TSNode n) {
    if (!CheckInNodeRange(n, row, column)) return kTraverseContinue;
    if (mustNoChild && ts_node_named_child_count(n) > 0) return kTraverseContinue;
    found = n;
    return kTraverseStop;
  });
  return found;
}

TSNode GetNodeAtPositionPlus(TSNode node, uint32_t row, uint32_t column, bool mustNoChild) {
  TSNode n = GetNodeAtPosition(node, row, column, mustNoChild);
  if (!ts_node_is_null(n)) return n;
  TSPoint p{row, column};
  return ts_node_named_descendant_for_point_range(node, p, p);
}

TSNode GetNodeAtPositionWithHandler(TSNode node, uint32_t row, uint32_t column, bool mustNoChild,
                                    const std::function<bool(TSNode)>& handler,
                                    const std::function<std::pair<bool, int>(TSNode)>& filter) {
  TSNode found = NullNode(), prev = NullNode();
  TraverseNode(node, [&](TSNode n) {
    if (filter) {
      auto [skip, code] = filter(n);
      if (skip) return code;
    }
    if (row < ts_node_start_point(n).row) {
      found = prev;
      return kTraverseStop;
    }
    if (handler && !handler(n)) return kTraverseStop;
    bool hasChildren = ts_node_named_child_count(n) > 0;
    if (!CheckInNodeRange(n, row, column)) {
      if (!(mustNoChild && hasChildren)) prev = n;
      return kTraverseContinue;
    }
    if (mustNoChild && hasChildren) return kTraverseContinue;
    found = n;
    return kTraverseStop;
  });
  return ts_node_is_null(found) ? prev : found;
}

TSNode FindFirstNodeByType(TSNode node, std::string_view nodeType) {
  TSNode found = NullNode();
  TraverseNode(node, [&](TSNode n) {
    if (NodeType(n) != nodeType) return kTraverseContinue;
    found = n;
    return kTraverseStop;
  });
  return found;
}

NodeList FindNodesByType(TSNode node, std::string_view nodeType) {
  NodeList out;
  TraverseNode(node, [&](TSNode n) {
    if (NodeType(n) != nodeType) return kTraverseContinue;
    out.push_back(n);
    return kTraverseSkipChildren;
  });
  return out;
}

NodeList FindNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes) {
  NodeList out;
  TraverseNode(node, [&](TSNode n) {
    if (In(NodeType(n), nodeTypes)) out.push_back(n);
    return kTraverseContinue;
  });
  return out;
}

NodeList FindAndSkipNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes) {
  NodeList out;
  TraverseNode(node, [&](TSNode n) {
    if (!In(NodeType(n), nodeTypes)) return kTraverseContinue;
    out.push_back(n);
    return kTraverseSkipChildren;
  });
  return out;
}

TSNode FindFirstChildNodeByType(TSNode node, std::string_view nodeType) {
  if (ts_node_is_null(node)) return NullNode();
  for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
    TSNode c = ts_node_named_child(node, i);
    if (NodeType(c) == nodeType) return c;
  }
  return NullNode();
}

NodeList FindFirstChildNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes) {
  NodeList out;
  if (ts_node_is_null(node)) return out;
  for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
    TSNode c = ts_node_named_child(node, i);
    for (const auto& t : nodeTypes) {
      if (NodeType(c) == t) out.push_back(c);
    }
  }
  return out;
}

TSNode FindFirstChildNodeByTypes(TSNode node, const std::vector<std::string>& nodeTypes) {
  if (ts_node_is_null(node)) return NullNode();
  for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
    TSNode c = ts_node_named_child(node, i);
    if (In(NodeType(c), nodeTypes)) return c;
  }
  return NullNode();
}

NodeList GetChildNodesByIgnoreTypes(TSNode node, const std::vector<std::string>& nodeTypes) {
  NodeList out;
  if (ts_node_is_null(node)) return out;
  for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
    TSNode c = ts_node_named_child(node, i);
    if (!In(NodeType(c), nodeTypes)) out.push_back(c);
  }
  return out;
}

NodeList GetNodesByTypesInArray(const NodeList& nodes, const std::vector<std::string>& types) {
  NodeList out;
  for (TSNode n : nodes) {
    if (In(NodeType(n), types)) out.push_back(n);
  }
  return out;
}

NodeList GetNodesByFieldName(TSNode node, std::string_view fieldName) {
  NodeList out;
  if (ts_node_is_null(node)) return out;
  TSTreeCursor cur = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cur)) {
    do {
      const char* f = ts_tree_cursor_current_field_name(&cur);
      if (f && fieldName == f) out.push_back(ts_tree_cursor_current_node(&cur));
    } while (ts_tree_cursor_goto_next_sibling(&cur));
  }
  ts_tree_cursor_delete(&cur);
  return out;
}

namespace {
TSNode ChildByField(TSNode n, const std::string& field) {
  return ts_node_child_by_field_name(n, field.data(), static_cast<uint32_t>(field.size()));
}
}  // namespace

TSNode FindNodeByLoopFieldNames(TSNode node, std::string_view targetNodeType, const std::vector<std::string>& fieldNames) {
  TSNode cur = node;
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& f : fieldNames) {
      TSNode c = ChildByField(cur, f);
      if (ts_node_is_null(c)) continue;
      if (NodeType(c) == targetNodeType) return c;
      cur = c;
      moved = true;
    }
  }
  return NullNode();
}

TSNode FindNodesByLoopFieldNames(TSNode node, const std::vector<std::string>& targetNodeTypes,
                                 const std::vector<std::string>& extCheckChildTypes,
                                 const std::vector<std::string>& fieldNames) {
  TSNode cur = node;
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& f : fieldNames) {
      TSNode c = ChildByField(cur, f);
      if (!ts_node_is_null(c)) {
        if (In(NodeType(c), targetNodeTypes)) return c;
        cur = c;
        moved = true;
        continue;
      }
      for (const auto& t : extCheckChildTypes) {
        TSNode e = FindFirstChildNodeByType(cur, t);
        if (ts_node_is_null(e)) continue;
        if (In(NodeType(e), targetNodeTypes)) return e;
        cur = e;
        moved = true;
      }
    }
  }
  return NullNode();
}

}  // namespace kemor::util
