#pragma once
// A Markdown document as a flat token stream with source line maps and inline children, read off the
// CommonMark tree (tables and strikethrough on).
#include <string>
#include <string_view>
#include <vector>

namespace kemor::lang::markdown::split {

enum class TokKind {
  ParagraphOpen, ParagraphClose, HeadingOpen, HeadingClose, Inline, Hr, Fence, CodeBlock, HtmlBlock,
  BulletListOpen, BulletListClose, OrderedListOpen, OrderedListClose, ListItemOpen, ListItemClose,
  BlockquoteOpen, BlockquoteClose, TableOpen, TableClose, TheadOpen, TheadClose, TbodyOpen, TbodyClose,
  TrOpen, TrClose, ThOpen, ThClose, TdOpen, TdClose,
  Text, Softbreak, Hardbreak, StrongOpen, StrongClose, EmOpen, EmClose, SOpen, SClose, CodeInline,
  LinkOpen, LinkClose, Image, HtmlInline,
};

struct MdToken {
  TokKind Kind = TokKind::Text;
  int Level = 0;         // heading level
  bool HasMap = false;   // the source lines of block tokens
  int MapFirst = 0;      // first line, from 0
  int MapEnd = 0;        // the line after the last
  std::string Content;   // inline raw text, code, HTML
  std::string Info;      // fence info string
  std::string Href;      // link target, image source
  std::string Title;
  std::vector<MdToken> Children;  // of inline tokens and images
};

std::vector<MdToken> TokenizeMarkdown(std::string_view source);

}  // namespace kemor::lang::markdown::split
