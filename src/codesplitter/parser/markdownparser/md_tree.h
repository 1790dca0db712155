#pragma once
// A CommonMark (GitHub flavoured) block and inline tree with source positions, copied out of the
// parser so that no parser type leaks into users.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::codesplitter::parser::markdownparser {

enum class MdKind {
  Document, Heading, Paragraph, BlockQuote, List, Item, FencedCode, IndentedCode, HtmlBlock, ThematicBreak,
  Table, TableHeader, TableRow, TableCell, OtherBlock,
  Text, SoftBreak, LineBreak, Code, HtmlInline, Emph, Strong, Strikethrough, Link, Image, OtherInline,
};

struct MdTreeNode {
  MdKind Kind = MdKind::OtherBlock;
  bool Block = true;
  // The parser's positions: lines and byte columns counted from 1; 0 where it records none.
  int StartLine = 0;
  int StartColumn = 0;
  int EndLine = 0;
  int EndColumn = 0;
  std::string Literal;  // text, code, HTML and code block contents
  int Level = 0;        // heading level
  std::string Info;     // fence info string
  std::string Url;
  std::string Title;
  bool Ordered = false;
  int FenceLength = 0;
  int FenceOffset = 0;
  char FenceChar = 0;
  std::vector<MdTreeNode> Children;
};

struct MdTreeOptions {
  bool Tables = true;
  bool Strikethrough = true;
  bool Autolink = false;
  bool TaskList = false;
};

MdTreeNode ParseMdTree(std::string_view source, const MdTreeOptions& options);

// Byte offsets of line starts: line i (from 0) starts at Starts[i].
struct LineTable {
  explicit LineTable(std::string_view source);
  size_t Offset(int line1, int column1) const;  // a parser position as a byte offset, clamped to the source
  size_t LineStart(int line1) const;
  size_t LineEnd(int line1) const;  // after the line feed (or the source end)
  size_t Lines() const { return Starts.size(); }
  std::vector<size_t> Starts;
  size_t Size = 0;
};

}  // namespace kemor::codesplitter::parser::markdownparser
