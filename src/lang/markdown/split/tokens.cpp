#include "lang/markdown/split/tokens.h"

#include <algorithm>

#include "codesplitter/parser/markdownparser/md_tree.h"

namespace kemor::lang::markdown::split {
namespace {

namespace mp = ::kemor::codesplitter::parser::markdownparser;
using mp::MdKind;
using mp::MdTreeNode;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string TrimRight(std::string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s;
}

struct Emitter {
  std::string_view Src;
  mp::LineTable Lines;
  std::vector<MdToken> Out;

  explicit Emitter(std::string_view src) : Src(src), Lines(src) {}

  std::string_view Line(int line1) const {
    const size_t s = Lines.LineStart(line1);
    size_t e = Lines.LineEnd(line1);
    if (e > s && Src[e - 1] == '\n') --e;
    return Src.substr(s, e - s);
  }

  // The last source line (from 1) a block covers.
  int LastLine(const MdTreeNode& n) const {
    switch (n.Kind) {
      case MdKind::IndentedCode:
        return n.StartLine + std::max<int>(1, static_cast<int>(std::count(n.Literal.begin(), n.Literal.end(), '\n'))) - 1;
      case MdKind::ThematicBreak:
        return n.StartLine;
      case MdKind::List: case MdKind::Item: case MdKind::BlockQuote: case MdKind::Table: case MdKind::TableHeader:
      case MdKind::TableRow: {
        int last = n.StartLine;
        for (const auto& c : n.Children) {
          if (c.Block) last = std::max(last, LastLine(c));
        }
        return last;
      }
      default:
        return std::max(n.StartLine, n.EndLine);
    }
  }

  MdToken Block(TokKind kind, const MdTreeNode& n) const {
    MdToken t;
    t.Kind = kind;
    t.HasMap = true;
    t.MapFirst = std::max(0, n.StartLine - 1);
    t.MapEnd = LastLine(n);
    return t;
  }

  static MdToken Plain(TokKind kind) {
    MdToken t;
    t.Kind = kind;
    return t;
  }

  // A paragraph's lines with container marks and indentation taken off.
  std::string ParagraphRaw(const MdTreeNode& n, int quoteDepth) const {
    std::string out;
    for (int l = n.StartLine; l <= n.EndLine; ++l) {
      std::string_view line = Line(l);
      if (l == n.StartLine) {
        line.remove_prefix(std::min(line.size(), static_cast<size_t>(std::max(n.StartColumn - 1, 0))));
      } else {
        for (int q = 0; q <= quoteDepth; ++q) {
          while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
          if (q < quoteDepth && !line.empty() && line.front() == '>') line.remove_prefix(1);
        }
      }
      if (l > n.StartLine) out.push_back('\n');
      out.append(line);
    }
    return TrimRight(std::move(out));
  }

  std::string HeadingRaw(const MdTreeNode& n) const {
    std::string_view line = Line(n.StartLine);
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '#') {
      while (i < line.size() && line[i] == '#') ++i;
      std::string_view rest = line.substr(i);
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
      size_t h = rest.size();
      while (h > 0 && rest[h - 1] == '#') --h;
      if (h < rest.size() && (h == 0 || rest[h - 1] == ' ' || rest[h - 1] == '\t')) {
        rest = rest.substr(0, h);
        while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
      }
      return std::string(rest);
    }
    std::string out;
    for (int l = n.StartLine; l < std::max(n.StartLine + 1, n.EndLine); ++l) {
      std::string_view t = Line(l);
      while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
      if (l > n.StartLine) out.push_back('\n');
      out.append(t);
    }
    return TrimRight(std::move(out));
  }

  std::string CellRaw(const MdTreeNode& n) const {
    size_t s = Lines.Offset(n.StartLine, n.StartColumn);
    size_t e = std::min(Lines.Offset(n.EndLine, n.EndColumn) + 1, Src.size());
    auto cut = [](char c) { return IsBlank(c) || c == '|'; };
    while (s < e && cut(Src[s])) ++s;
    while (e > s && cut(Src[e - 1])) --e;
    return s < e ? std::string(Src.substr(s, e - s)) : std::string();
  }

  static void Inlines(const MdTreeNode& n, std::vector<MdToken>& out) {
    for (const auto& c : n.Children) {
      switch (c.Kind) {
        case MdKind::Text: { MdToken t = Plain(TokKind::Text); t.Content = c.Literal; out.push_back(std::move(t)); break; }
        case MdKind::SoftBreak: out.push_back(Plain(TokKind::Softbreak)); break;
        case MdKind::LineBreak: out.push_back(Plain(TokKind::Hardbreak)); break;
        case MdKind::Code: { MdToken t = Plain(TokKind::CodeInline); t.Content = c.Literal; out.push_back(std::move(t)); break; }
        case MdKind::HtmlInline: { MdToken t = Plain(TokKind::HtmlInline); t.Content = c.Literal; out.push_back(std::move(t)); break; }
        case MdKind::Emph: out.push_back(Plain(TokKind::EmOpen)); Inlines(c, out); out.push_back(Plain(TokKind::EmClose)); break;
        case MdKind::Strong: out.push_back(Plain(TokKind::StrongOpen)); Inlines(c, out); out.push_back(Plain(TokKind::StrongClose)); break;
        case MdKind::Strikethrough: out.push_back(Plain(TokKind::SOpen)); Inlines(c, out); out.push_back(Plain(TokKind::SClose)); break;
        case MdKind::Link: {
          MdToken t = Plain(TokKind::LinkOpen);
          t.Href = c.Url;
          t.Title = c.Title;
          out.push_back(std::move(t));
          Inlines(c, out);
          out.push_back(Plain(TokKind::LinkClose));
          break;
        }
        case MdKind::Image: {
          MdToken t = Plain(TokKind::Image);
          t.Href = c.Url;
          t.Title = c.Title;
          Inlines(c, t.Children);
          out.push_back(std::move(t));
          break;
        }
        default: Inlines(c, out); break;
      }
    }
  }

  void InlineOf(const MdTreeNode& n, const MdToken& parent, std::string raw) {
    MdToken t = Plain(TokKind::Inline);
    t.HasMap = parent.HasMap;
    t.MapFirst = parent.MapFirst;
    t.MapEnd = parent.MapEnd;
    t.Content = std::move(raw);
    Inlines(n, t.Children);
    Out.push_back(std::move(t));
  }

  void Wrap(TokKind open, TokKind close, const MdTreeNode& n, int quoteDepth) {
    Out.push_back(Block(open, n));
    for (const auto& c : n.Children) Emit(c, quoteDepth);
    Out.push_back(Plain(close));
  }

  void Row(const MdTreeNode& row, TokKind cellOpen, TokKind cellClose) {
    const MdToken tr = Block(TokKind::TrOpen, row);
    Out.push_back(tr);
    for (const auto& cell : row.Children) {
      MdToken open = tr;
      open.Kind = cellOpen;
      Out.push_back(open);
      InlineOf(cell, tr, CellRaw(cell));
      Out.push_back(Plain(cellClose));
    }
    Out.push_back(Plain(TokKind::TrClose));
  }

  void Emit(const MdTreeNode& n, int quoteDepth) {
    switch (n.Kind) {
      case MdKind::Document:
        for (const auto& c : n.Children) Emit(c, quoteDepth);
        break;
      case MdKind::Paragraph: {
        const MdToken open = Block(TokKind::ParagraphOpen, n);
        Out.push_back(open);
        InlineOf(n, open, ParagraphRaw(n, quoteDepth));
        Out.push_back(Plain(TokKind::ParagraphClose));
        break;
      }
      case MdKind::Heading: {
        MdToken open = Block(TokKind::HeadingOpen, n);
        open.Level = n.Level;
        Out.push_back(open);
        InlineOf(n, open, HeadingRaw(n));
        MdToken close = Plain(TokKind::HeadingClose);
        close.Level = n.Level;
        Out.push_back(close);
        break;
      }
      case MdKind::ThematicBreak: Out.push_back(Block(TokKind::Hr, n)); break;
      case MdKind::FencedCode: {
        MdToken t = Block(TokKind::Fence, n);
        t.Info = n.Info;
        t.Content = n.Literal;
        Out.push_back(std::move(t));
        break;
      }
      case MdKind::IndentedCode: {
        MdToken t = Block(TokKind::CodeBlock, n);
        t.Content = n.Literal;
        Out.push_back(std::move(t));
        break;
      }
      case MdKind::HtmlBlock: {
        MdToken t = Block(TokKind::HtmlBlock, n);
        t.Content = n.Literal;
        Out.push_back(std::move(t));
        break;
      }
      case MdKind::List:
        if (n.Ordered) {
          Wrap(TokKind::OrderedListOpen, TokKind::OrderedListClose, n, quoteDepth);
        } else {
          Wrap(TokKind::BulletListOpen, TokKind::BulletListClose, n, quoteDepth);
        }
        break;
      case MdKind::Item: Wrap(TokKind::ListItemOpen, TokKind::ListItemClose, n, quoteDepth); break;
      case MdKind::BlockQuote: Wrap(TokKind::BlockquoteOpen, TokKind::BlockquoteClose, n, quoteDepth + 1); break;
      case MdKind::Table: {
        Out.push_back(Block(TokKind::TableOpen, n));
        const MdTreeNode* head = nullptr;
        std::vector<const MdTreeNode*> rows;
        for (const auto& c : n.Children) {
          if (c.Kind == MdKind::TableHeader && head == nullptr) {
            head = &c;
          } else if (c.Kind == MdKind::TableRow) {
            rows.push_back(&c);
          }
        }
        if (head != nullptr) {
          Out.push_back(Block(TokKind::TheadOpen, *head));
          Row(*head, TokKind::ThOpen, TokKind::ThClose);
          Out.push_back(Plain(TokKind::TheadClose));
        }
        if (!rows.empty()) {
          MdToken body = Block(TokKind::TbodyOpen, *rows.front());
          body.MapEnd = LastLine(*rows.back());
          Out.push_back(body);
          for (const auto* r : rows) Row(*r, TokKind::TdOpen, TokKind::TdClose);
          Out.push_back(Plain(TokKind::TbodyClose));
        }
        Out.push_back(Plain(TokKind::TableClose));
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace

std::vector<MdToken> TokenizeMarkdown(std::string_view source) {
  const MdTreeNode doc = mp::ParseMdTree(source, mp::MdTreeOptions{true, true, false, false});
  Emitter e(source);
  e.Emit(doc, 0);
  return std::move(e.Out);
}

}  // namespace kemor::lang::markdown::split
