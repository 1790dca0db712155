#pragma once
// Language-neutral navigation over tree-sitter syntax trees: walks in document order, finders by
// node type, ancestor climbs, position tests and field-name chains. A null TSNode stands for an
// absent node. Rows and columns are tree-sitter points (zero-based, columns in bytes).

#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemor::util {

using NodeList = std::vector<TSNode>;
// 1 stops the walk; 2 skips the node's children; anything else goes on into them.
using TraversalHandler = std::function<int(TSNode)>;

inline constexpr int kTraverseContinue = 0;
inline constexpr int kTraverseStop = 1;
inline constexpr int kTraverseSkipChildren = 2;

inline bool IsNullNode(TSNode n) { return ts_node_is_null(n); }
inline TSNode NullNode() { return TSNode{}; }
// The node's type; "" for a null node.
std::string_view NodeType(TSNode n);
// The node's bytes within the source it was parsed from.
std::string_view NodeText(std::string_view code, TSNode n);
inline bool SameNode(TSNode a, TSNode b) { return ts_node_eq(a, b); }

// Pre-order walks with an explicit stack: named nodes only / every node.
void TraverseNode(TSNode node, const TraversalHandler& handler);
void TraverseSymbolNode(TSNode node, const TraversalHandler& handler);

// Ancestor walks stop at a null parent or at "program", "module" or "source_file" (never returned).
NodeList GetAllParentByType(TSNode node, const std::vector<std::string>& nodeTypes);
TSNode GetParentUntilType(TSNode node, const std::vector<std::string>& types);
TSNode GetParentUntilTypeLimit(TSNode node, const std::vector<std::string>& types, int limit);
// Also stops at "compilation_unit".
TSNode GetParentWithIgnoreType(TSNode node, const std::vector<std::string>& ignoreTypes);

bool CheckInNodeRowRange(TSNode node, uint32_t row);
// A rectangle test: rows and columns compared separately.
bool CheckInNodeRange(TSNode node, uint32_t row, uint32_t column);
// A positional test between the start and end points, both included.
bool CheckPosInNode(TSNode node, uint32_t row, uint32_t column);

TSNode GetNodeAtPosition(TSNode node, uint32_t row, uint32_t column, bool mustNoChild);
TSNode GetNodeAtPositionPlus(TSNode node, uint32_t row, uint32_t column, bool mustNoChild);
// filter answers {skip, code}: with skip set, code decides the walk for that node.
TSNode GetNodeAtPositionWithHandler(TSNode node, uint32_t row, uint32_t column, bool mustNoChild,
                                    const std::function<bool(TSNode)>& handler,
                                    const std::function<std::pair<bool, int>(TSNode)>& filter);

TSNode FindFirstNodeByType(TSNode node, std::string_view nodeType);
// All matches, not looking inside a match.
NodeList FindNodesByType(TSNode node, std::string_view nodeType);
// All matches, nested ones included.
NodeList FindNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes);
// Outermost matches only.
NodeList FindAndSkipNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes);
TSNode FindFirstChildNodeByType(TSNode node, std::string_view nodeType);
NodeList FindFirstChildNodesByTypes(TSNode node, const std::vector<std::string>& nodeTypes);
TSNode FindFirstChildNodeByTypes(TSNode node, const std::vector<std::string>& nodeTypes);
NodeList GetChildNodesByIgnoreTypes(TSNode node, const std::vector<std::string>& nodeTypes);
NodeList GetNodesByTypesInArray(const NodeList& nodes, const std::vector<std::string>& types);
NodeList GetNodesByFieldName(TSNode node, std::string_view fieldName);
TSNode FindNodeByLoopFieldNames(TSNode node, std::string_view targetNodeType, const std::vector<std::string>& fieldNames);
TSNode FindNodesByLoopFieldNames(TSNode node, const std::vector<std::string>& targetNodeTypes,
                                 const std::vector<std::string>& extCheckChildTypes,
                                 const std::vector<std::string>& fieldNames);

}  // namespace kemor::util
