#pragma once
// A Markdown file as a flat list of its top-level blocks, with "normalText" blocks for the text between
// them, each with its text, byte offsets and lines.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codesplitter/definition/chunk.h"

namespace kemor::codesplitter::parser::markdownparser {

struct MdTreeNode;

struct MdNode {
  std::string NodeType;  // "heading", "paragraph", "list", "fencedCodeBlock", "codeBlock", "htmlBlock", "table", "normalText"
  int HeadingLevel = 0;
  std::string Text;
  definition::ChunkPosition ChunkPosition;
};

class MarkdownParser {
 public:
  explicit MarkdownParser(std::string workspacePath) : WorkspacePath(std::move(workspacePath)) {}
  // Parses source and appends its blocks to Nodes.
  void Parse(std::string_view source);
  void ParseNode(const MdTreeNode& document, std::string_view source);

  std::string WorkspacePath;
  std::vector<std::shared_ptr<MdNode>> Nodes;
};

// lineOf(position): the line feeds before position (all of them at or past the end; 0 at or before 0).
uint32_t calculateLineNumber(std::string_view source, long position);

}  // namespace kemor::codesplitter::parser::markdownparser
