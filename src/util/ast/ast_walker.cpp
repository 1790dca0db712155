#include "util/ast/ast_walker.h"

#include <re2/re2.h>

#include <deque>

#include "util/collection/queue.h"

namespace kemor::util::ast {

namespace {

const RE2& PatternRe() {
  static const RE2 re(R"((\(\s*.*\s*\)))");
  return re;
}
const RE2& TokenRe() {
  static const RE2 re(R"((@?[\w\-_]+|[()?|]))");
  return re;
}

struct ParseStackNode {
  std::string Content;
  std::string Tag;
  int Type = 0;  // 0: node type, 1: opening parenthesis
};

struct queryNode {
  TSNode Node;
  std::vector<std::string> Paths;
  std::vector<TSNode> PathNodes;
};

}  // namespace

AstTreeWalker::AstTreeWalker() : rootNode_(std::make_unique<MatchNode>()) {}

std::unique_ptr<AstTreeWalker> NewAstNodeWalker() { return std::make_unique<AstTreeWalker>(); }

base::Status AstTreeWalker::CompileQuery(const std::string& queryPattern) {
  re2::StringPiece in(queryPattern);
  re2::StringPiece match;
  while (RE2::FindAndConsume(&in, PatternRe(), &match)) {
    auto nodes = parseExpression(std::string(match));
    if (!nodes) return std::unexpected(nodes.error());
    KEMOR_TRY(buildMatchTree(*nodes));
  }
  return base::Ok();
}

base::Result<std::vector<QueryPatternNode>> AstTreeWalker::parseExpression(const std::string& expr) {
  collection::Stack<ParseStackNode> stack;
  std::deque<ParseStackNode> chain;
  re2::StringPiece in(expr);
  std::string tok;
  while (RE2::FindAndConsume(&in, TokenRe(), &tok)) {
    if (tok == "(") {
      stack.Push(ParseStackNode{"", "", 1});
    } else if (tok == ")") {
      while (stack.Size() > 0) {
        ParseStackNode e = stack.Pop();
        if (e.Type == 1) break;
        chain.push_front(std::move(e));
      }
    } else if (tok[0] == '@') {
      if (!chain.empty()) chain.front().Tag = tok.substr(1);
    } else {
      stack.Push(ParseStackNode{tok, "", 0});
    }
  }
  if (chain.empty()) return base::Fail("syntax error: missing parentheses");
  std::vector<QueryPatternNode> out;
  for (auto& e : chain) out.push_back(QueryPatternNode{e.Content, e.Tag, 0});
  return out;
}

base::Status AstTreeWalker::buildMatchTree(const std::vector<QueryPatternNode>& nodes) {
  MatchNode* cur = rootNode_.get();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    int index = 0;
    if (!it->Tag.empty()) {
      auto [pos, added] = tagIndexMap_.try_emplace(it->Tag, static_cast<int>(tagIndexMap_.size()));
      index = pos->second;
    }
    auto child = cur->children.find(it->Node);
    if (child == cur->children.end()) {
      auto m = std::make_unique<MatchNode>();
      m->node = QueryPatternNode{it->Node, it->Tag, index};
      child = cur->children.emplace(it->Node, std::move(m)).first;
    } else if (!it->Tag.empty()) {
      QueryPatternNode& existing = child->second->node;
      if (existing.Tag.empty()) {
        existing.Tag = it->Tag;
        existing.ruleIndex = index;
      } else if (existing.Tag != it->Tag) {
        return base::Fail("syntax error: tag conflict:" + existing.Tag);
      }
    }
    cur = child->second.get();
  }
  cur->wholeRule = true;
  return base::Ok();
}

bool AstTreeWalker::matchPathPattern(const std::vector<std::string>& paths, const std::vector<TSNode>& pathNodes,
                                     std::vector<Capture>& captured) const {
  captured.clear();
  if (paths.empty()) return false;
  const MatchNode* cur = rootNode_.get();
  for (size_t i = paths.size(); i > 0; --i) {
    auto child = cur->children.find(paths[i - 1]);
    if (child == cur->children.end()) {
      captured.clear();
      return false;
    }
    cur = child->second.get();
    if (!cur->node.Tag.empty()) {
      captured.push_back(Capture{pathNodes[i - 1], static_cast<uint32_t>(cur->node.ruleIndex), cur->node.Tag});
    }
    if (cur->wholeRule) break;
  }
  return !captured.empty();
}

base::Status AstTreeWalker::WalkNodePattern(TSNode node, const CaptureHandler& captureHandler) const {
  if (ts_node_is_null(node)) return base::Ok();
  std::vector<queryNode> stack;
  stack.push_back(queryNode{node, {ts_node_type(node)}, {node}});
  std::vector<Capture> captured;
  while (!stack.empty()) {
    queryNode item = std::move(stack.back());
    stack.pop_back();
    if (matchPathPattern(item.Paths, item.PathNodes, captured)) {
      for (const auto& c : captured) KEMOR_TRY(captureHandler(c.Index, c.Name, c.Node));
    }
    for (uint32_t i = ts_node_named_child_count(item.Node); i > 0; --i) {
      TSNode child = ts_node_named_child(item.Node, i - 1);
      queryNode next{child, item.Paths, item.PathNodes};
      next.Paths.emplace_back(ts_node_type(child));
      next.PathNodes.push_back(child);
      stack.push_back(std::move(next));
    }
  }
  return base::Ok();
}

}  // namespace kemor::util::ast
