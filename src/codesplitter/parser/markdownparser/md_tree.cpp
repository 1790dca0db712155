#include "codesplitter/parser/markdownparser/md_tree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace kemor::codesplitter::parser::markdownparser {
namespace {

void RegisterCmarkExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

MdKind KindOf(cmark_node* n, bool* block) {
  *block = true;
  const char* type = cmark_node_get_type_string(n);
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_DOCUMENT: return MdKind::Document;
    case CMARK_NODE_HEADING: return MdKind::Heading;
    case CMARK_NODE_PARAGRAPH: return MdKind::Paragraph;
    case CMARK_NODE_BLOCK_QUOTE: return MdKind::BlockQuote;
    case CMARK_NODE_LIST: return MdKind::List;
    case CMARK_NODE_ITEM: return MdKind::Item;
    case CMARK_NODE_CODE_BLOCK: {
      int length = 0;
      int offset = 0;
      char ch = 0;
      return cmark_node_get_fenced(n, &length, &offset, &ch) ? MdKind::FencedCode : MdKind::IndentedCode;
    }
    case CMARK_NODE_HTML_BLOCK: return MdKind::HtmlBlock;
    case CMARK_NODE_THEMATIC_BREAK: return MdKind::ThematicBreak;
    case CMARK_NODE_TEXT: *block = false; return MdKind::Text;
    case CMARK_NODE_SOFTBREAK: *block = false; return MdKind::SoftBreak;
    case CMARK_NODE_LINEBREAK: *block = false; return MdKind::LineBreak;
    case CMARK_NODE_CODE: *block = false; return MdKind::Code;
    case CMARK_NODE_HTML_INLINE: *block = false; return MdKind::HtmlInline;
    case CMARK_NODE_EMPH: *block = false; return MdKind::Emph;
    case CMARK_NODE_STRONG: *block = false; return MdKind::Strong;
    case CMARK_NODE_LINK: *block = false; return MdKind::Link;
    case CMARK_NODE_IMAGE: *block = false; return MdKind::Image;
    default: break;
  }
  if (type != nullptr) {
    if (std::strcmp(type, "table") == 0) return MdKind::Table;
    if (std::strcmp(type, "table_header") == 0) return MdKind::TableHeader;
    if (std::strcmp(type, "table_row") == 0) return MdKind::TableRow;
    if (std::strcmp(type, "table_cell") == 0) return MdKind::TableCell;
    if (std::strcmp(type, "strikethrough") == 0) {
      *block = false;
      return MdKind::Strikethrough;
    }
  }
  *block = (cmark_node_get_type(n) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
  return *block ? MdKind::OtherBlock : MdKind::OtherInline;
}

std::string Str(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// Deeper nesting is dropped: the walks over the tree stop at depth 50 anyway, and a hostile file must
// not exhaust the stack.
constexpr int kMaxTreeDepth = 200;

MdTreeNode Copy(cmark_node* n, int depth) {
  MdTreeNode out;
  out.Kind = KindOf(n, &out.Block);
  out.StartLine = cmark_node_get_start_line(n);
  out.StartColumn = cmark_node_get_start_column(n);
  out.EndLine = cmark_node_get_end_line(n);
  out.EndColumn = cmark_node_get_end_column(n);
  switch (out.Kind) {
    case MdKind::Text: case MdKind::Code: case MdKind::HtmlInline: case MdKind::HtmlBlock: case MdKind::IndentedCode:
      out.Literal = Str(cmark_node_get_literal(n));
      break;
    case MdKind::FencedCode: {
      out.Literal = Str(cmark_node_get_literal(n));
      out.Info = Str(cmark_node_get_fence_info(n));
      int length = 0;
      int offset = 0;
      char ch = 0;
      cmark_node_get_fenced(n, &length, &offset, &ch);
      out.FenceLength = length;
      out.FenceOffset = offset;
      out.FenceChar = ch;
      break;
    }
    case MdKind::Heading: out.Level = cmark_node_get_heading_level(n); break;
    case MdKind::List: out.Ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST; break;
    case MdKind::Link: case MdKind::Image:
      out.Url = Str(cmark_node_get_url(n));
      out.Title = Str(cmark_node_get_title(n));
      break;
    default: break;
  }
  if (depth >= kMaxTreeDepth) return out;
  for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c)) {
    out.Children.push_back(Copy(c, depth + 1));
  }
  return out;
}

}  // namespace

MdTreeNode ParseMdTree(std::string_view source, const MdTreeOptions& options) {
  RegisterCmarkExtensions();
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
  auto attach = [&](bool on, const char* name) {
    if (!on) return;
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  };
  attach(options.Tables, "table");
  attach(options.Strikethrough, "strikethrough");
  attach(options.Autolink, "autolink");
  attach(options.TaskList, "tasklist");
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(cmark_parser_finish(parser.get()), cmark_node_free);
  if (!doc) return MdTreeNode{MdKind::Document};
  return Copy(doc.get(), 0);
}

LineTable::LineTable(std::string_view source) : Size(source.size()) {
  Starts.push_back(0);
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n') Starts.push_back(i + 1);
  }
}

size_t LineTable::LineStart(int line1) const {
  if (line1 < 1) return 0;
  if (static_cast<size_t>(line1) > Starts.size()) return Size;
  return Starts[static_cast<size_t>(line1) - 1];
}

size_t LineTable::LineEnd(int line1) const {
  if (line1 < 1) return 0;
  if (static_cast<size_t>(line1) >= Starts.size()) return Size;
  return Starts[static_cast<size_t>(line1)];
}

size_t LineTable::Offset(int line1, int column1) const {
  const size_t o = LineStart(line1) + static_cast<size_t>(column1 > 0 ? column1 - 1 : 0);
  return o > Size ? Size : o;
}

}  // namespace kemor::codesplitter::parser::markdownparser
