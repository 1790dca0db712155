#pragma once
// A small query engine over tree-sitter trees: patterns are chains of node types from an ancestor
// down to a descendant, with "@name" captures. All patterns of a query are compiled into one trie of
// reversed paths; a walk visits every named node once and reports the captures of the shortest
// complete pattern that ends at the node. Text predicates (#eq?, #match?) are not part of the
// syntax: their characters are dropped by the tokenizer and never match a node type.

#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::util::ast {

struct QueryPatternNode {
  std::string Node;
  std::string Tag;
  int ruleIndex = 0;
};

struct MatchNode {
  QueryPatternNode node;
  std::map<std::string, std::unique_ptr<MatchNode>, std::less<>> children;
  bool wholeRule = false;
};

struct Capture {
  TSNode Node;
  uint32_t Index = 0;
  std::string Name;
};

using CaptureHandler = std::function<base::Status(uint32_t captureNumber, const std::string& name, TSNode node)>;

class AstTreeWalker {
 public:
  AstTreeWalker();
  // Adds every pattern of the text; the first error ends compilation (earlier patterns stay).
  base::Status CompileQuery(const std::string& queryPattern);
  // Calls the handler for each capture, innermost first, while the pattern's last node is visited.
  // Returns the first error a handler returned. Safe to run concurrently once compiled.
  base::Status WalkNodePattern(TSNode node, const CaptureHandler& captureHandler) const;

  const std::map<std::string, int>& tagIndexMap() const { return tagIndexMap_; }

  // Steps, visible for tests.
  static base::Result<std::vector<QueryPatternNode>> parseExpression(const std::string& expr);
  base::Status buildMatchTree(const std::vector<QueryPatternNode>& nodes);
  bool matchPathPattern(const std::vector<std::string>& paths, const std::vector<TSNode>& pathNodes,
                        std::vector<Capture>& captured) const;

 private:
  std::unique_ptr<MatchNode> rootNode_;
  std::map<std::string, int> tagIndexMap_;
};

std::unique_ptr<AstTreeWalker> NewAstNodeWalker();

}  // namespace kemor::util::ast
