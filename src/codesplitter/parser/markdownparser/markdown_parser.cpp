#include "codesplitter/parser/markdownparser/markdown_parser.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "codesplitter/parser/markdownparser/md_tree.h"

namespace kemor::codesplitter::parser::markdownparser {
namespace {

using Span = std::pair<size_t, size_t>;

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// What the block tree is read through: the source, its lines and each node's segment span.
struct MdSource {
  std::string_view Src;
  LineTable Lines;
  explicit MdSource(std::string_view src) : Src(src), Lines(src) {}

  // calculateLineNumber through the line table.
  uint32_t LineOf(size_t pos) const {
    if (pos == 0) return 0;
    if (pos >= Src.size()) return static_cast<uint32_t>(Lines.Starts.size() - 1);
    auto it = std::upper_bound(Lines.Starts.begin(), Lines.Starts.end(), pos);
    return static_cast<uint32_t>(it - Lines.Starts.begin() - 1);
  }

  // The end of line line1's text, without the line break and trailing white space, not before from.
  size_t TrimmedLineEnd(int line1, size_t from) const {
    size_t e = Lines.LineEnd(line1);
    while (e > from && IsBlankByte(Src[e - 1])) --e;
    return e;
  }

  std::optional<Span> HeadingSpan(const MdTreeNode& n) const {
    const size_t lineStart = Lines.LineStart(n.StartLine);
    size_t i = lineStart;
    const size_t lineEnd = Lines.LineEnd(n.StartLine);
    while (i < lineEnd && Src[i] == ' ') ++i;
    if (i < lineEnd && Src[i] == '#') {  // ATX: the text between the marks
      while (i < lineEnd && Src[i] == '#') ++i;
      while (i < lineEnd && (Src[i] == ' ' || Src[i] == '\t')) ++i;
      size_t e = TrimmedLineEnd(n.StartLine, i);
      size_t h = e;
      while (h > i && Src[h - 1] == '#') --h;
      if (h < e && (h == i || Src[h - 1] == ' ' || Src[h - 1] == '\t')) {
        e = h;
        while (e > i && (Src[e - 1] == ' ' || Src[e - 1] == '\t')) --e;
      }
      return Span{i, e};
    }
    // Setext: the text lines above the underline.
    const size_t s = std::max(Lines.Offset(n.StartLine, n.StartColumn), i);
    const int last = std::max(n.StartLine, n.EndLine - 1);
    return Span{s, TrimmedLineEnd(last, s)};
  }

  std::optional<Span> SegmentSpan(const MdTreeNode& n) const {
    switch (n.Kind) {
      case MdKind::Heading: return HeadingSpan(n);
      case MdKind::Paragraph: {
        const size_t s = Lines.Offset(n.StartLine, n.StartColumn);
        size_t e = std::min(Lines.Offset(n.EndLine, n.EndColumn) + 1, Src.size());
        while (e > s && IsBlankByte(Src[e - 1])) --e;
        return Span{s, std::max(s, e)};
      }
      case MdKind::FencedCode: {
        const int first = n.StartLine + 1;
        int last = n.EndLine;
        if (n.EndLine > n.StartLine) {
          size_t k = Lines.LineStart(n.EndLine);
          const size_t end = Lines.LineEnd(n.EndLine);
          while (k < end && Src[k] == ' ') ++k;
          int run = 0;
          while (k < end && Src[k] == n.FenceChar) ++k, ++run;
          if (run >= n.FenceLength && n.FenceLength > 0) last = n.EndLine - 1;
        }
        if (last < first) return std::nullopt;
        return Span{Lines.LineStart(first), Lines.LineEnd(last)};
      }
      case MdKind::IndentedCode: {
        const int count = static_cast<int>(std::count(n.Literal.begin(), n.Literal.end(), '\n'));
        const size_t s = Lines.Offset(n.StartLine, n.StartColumn);
        return Span{s, std::max(s, Lines.LineEnd(n.StartLine + std::max(count, 1) - 1))};
      }
      case MdKind::HtmlBlock: {
        const size_t s = Lines.Offset(n.StartLine, n.StartColumn);
        return Span{s, std::max(s, Lines.LineEnd(n.EndLine))};
      }
      case MdKind::TableCell: {
        size_t s = Lines.Offset(n.StartLine, n.StartColumn);
        size_t e = std::min(Lines.Offset(n.EndLine, n.EndColumn) + 1, Src.size());
        auto trim = [](char c) { return IsBlankByte(c) || c == '|'; };
        while (s < e && trim(Src[s])) ++s;
        while (e > s && trim(Src[e - 1])) --e;
        if (s >= e) return std::nullopt;
        return Span{s, e};
      }
      default: return std::nullopt;
    }
  }
};

constexpr int kMaxWalkDepth = 50;

bool IsTextLike(const MdTreeNode& n) {
  return n.Kind == MdKind::Text || n.Kind == MdKind::Code || n.Kind == MdKind::HtmlInline;
}

Span caculateNodeOffsetsWithDepth(const MdSource& s, const MdTreeNode& n, int depth);

Span caculateNodeOffsetsFromChildren(const MdSource& s, const MdTreeNode& n, int depth, bool listWalk);

Span getListNodeOffsetsWithDepth(const MdSource& s, const MdTreeNode& n, int depth) {
  if (depth > kMaxWalkDepth) return {0, 0};
  if (auto seg = s.SegmentSpan(n)) return *seg;
  if (!n.Children.empty()) return caculateNodeOffsetsFromChildren(s, n, depth, true);
  return {0, 0};
}

Span caculateNodeOffsetsFromChildren(const MdSource& s, const MdTreeNode& n, int depth, bool listWalk) {
  size_t start = s.Src.size();
  size_t end = 0;
  bool found = false;
  for (const auto& c : n.Children) {
    const bool list = listWalk && (c.Kind == MdKind::Item || c.Kind == MdKind::List);
    const Span sp = list ? getListNodeOffsetsWithDepth(s, c, depth + 1) : caculateNodeOffsetsWithDepth(s, c, depth + 1);
    if (sp.first < sp.second) {
      found = true;
      start = std::min(start, sp.first);
      end = std::max(end, sp.second);
    }
  }
  return found ? Span{start, end} : Span{0, 0};
}

Span caculateNodeOffsetsWithDepth(const MdSource& s, const MdTreeNode& n, int depth) {
  if (depth > kMaxWalkDepth) return {0, 0};
  if (auto seg = s.SegmentSpan(n)) return *seg;
  if (IsTextLike(n)) {
    if (!n.Children.empty()) {
      if (auto seg = s.SegmentSpan(n.Children.front())) return *seg;
    }
    if (!n.Literal.empty()) {
      const size_t at = s.Src.find(n.Literal);
      if (at != std::string_view::npos) return {at, at + n.Literal.size()};
    }
    return {0, 0};
  }
  if (!n.Children.empty()) return caculateNodeOffsetsFromChildren(s, n, depth, false);
  return {0, 0};
}

std::shared_ptr<MdNode> MakeNode(const MdSource& s, const char* type, size_t start, size_t end) {
  auto node = std::make_shared<MdNode>();
  node->NodeType = type;
  node->ChunkPosition.StartOffset = static_cast<uint32_t>(start);
  node->ChunkPosition.EndOffset = static_cast<uint32_t>(end);
  node->ChunkPosition.StartLine = s.LineOf(start);
  node->ChunkPosition.EndLine = s.LineOf(end);
  node->Text = std::string(s.Src.substr(start, end > start ? end - start : 0));
  return node;
}

std::shared_ptr<MdNode> caculateCommonPosition(const MdSource& s, const MdTreeNode& n, const char* type) {
  auto seg = s.SegmentSpan(n);
  if (!seg) return nullptr;
  const size_t start = seg->first;
  const size_t end = std::min(seg->second, s.Src.size());
  return MakeNode(s, type, start, end);
}

bool ThreeAt(std::string_view src, size_t i, std::string_view what) {
  return i + 3 <= src.size() && src.substr(i, 3) == what;
}

std::shared_ptr<MdNode> ParseHeading(const MdSource& s, const MdTreeNode& n) {
  auto node = caculateCommonPosition(s, n, "heading");
  if (!node) return nullptr;
  node->HeadingLevel = n.Level;
  auto& p = node->ChunkPosition;
  size_t start = p.StartOffset;
  size_t end = p.EndOffset;
  const size_t level = static_cast<size_t>(n.Level);
  if (p.StartLine == p.EndLine) {
    const std::string prefix = std::string(level, '#') + " ";
    const size_t c = level + 1 < start ? start - level - 1 : 0;
    if (s.Src.substr(c, start - c) == prefix) start = c;
    p.StartOffset = static_cast<uint32_t>(start);
  } else {
    for (long i = static_cast<long>(start); i >= 0; --i) {
      const auto u = static_cast<size_t>(i);
      if (ThreeAt(s.Src, u, "===") || ThreeAt(s.Src, u, "---")) {
        start = u;
        p.StartOffset = static_cast<uint32_t>(u);
        p.StartLine = s.LineOf(u);
        break;
      }
    }
    for (size_t i = end + 1; i < s.Src.size(); ++i) {
      if (ThreeAt(s.Src, i, "===") || ThreeAt(s.Src, i, "---")) {
        end = i + 3;
        p.EndOffset = static_cast<uint32_t>(end);
        p.EndLine = s.LineOf(end);
        break;
      }
      if (s.Src[i] == '\n') {
        end = i;
        p.EndOffset = static_cast<uint32_t>(end);
        p.EndLine = s.LineOf(end);
        break;
      }
    }
  }
  node->Text = std::string(s.Src.substr(start, end > start ? end - start : 0));
  return node;
}

std::shared_ptr<MdNode> ParseList(const MdSource& s, const std::vector<MdTreeNode>& siblings, size_t index) {
  auto [start, end] = getListNodeOffsetsWithDepth(s, siblings[index], 0);
  if (start == end) return nullptr;
  for (size_t k = index + 1; k < siblings.size() && siblings[k].Kind == MdKind::List; ++k) {
    end = std::max(end, getListNodeOffsetsWithDepth(s, siblings[k], 0).second);
  }
  for (size_t i = start; i-- > 1;) {
    const char c = s.Src[i];
    const char before = s.Src[i - 1];
    if ((c == '*' || c == '+' || c == '-' || (c >= '0' && c <= '9')) &&
        (before == ' ' || before == '\t' || before == '\n' || before == '\r')) {
      start = i;
      break;
    }
  }
  end = std::min(end, s.Src.size());
  return MakeNode(s, "list", start, end);
}

std::shared_ptr<MdNode> ParseFencedCodeBlock(const MdSource& s, const MdTreeNode& n) {
  auto seg = s.SegmentSpan(n);
  if (!seg) return nullptr;
  size_t start = std::min(seg->first, s.Src.size());
  size_t end = std::min(seg->second, s.Src.size());
  const size_t len = s.Src.size();
  std::optional<uint32_t> openLine;
  for (size_t i = start; i-- > 2;) {
    if (i + 2 >= len) continue;
    if (ThreeAt(s.Src, i, "```")) {
      start = i;
      openLine = s.LineOf(i);
      break;
    }
  }
  auto node = std::make_shared<MdNode>();
  node->NodeType = "fencedCodeBlock";
  node->ChunkPosition.StartLine = openLine ? *openLine : s.LineOf(start);
  bool closed = false;
  for (size_t b = end; len >= 3 && b <= len - 3; ++b) {
    if (ThreeAt(s.Src, b, "```")) {
      node->ChunkPosition.EndLine = s.LineOf(b);
      end = b + 3;
      closed = true;
      break;
    }
  }
  if (!closed) node->ChunkPosition.EndLine = openLine ? 1 + *openLine : 1;
  node->ChunkPosition.StartOffset = static_cast<uint32_t>(start);
  node->ChunkPosition.EndOffset = static_cast<uint32_t>(end);
  node->Text = std::string(s.Src.substr(start, end > start ? end - start : 0));
  return node;
}

std::shared_ptr<MdNode> ParseTable(const MdSource& s, const MdTreeNode& n) {
  auto [start, end] = caculateNodeOffsetsWithDepth(s, n, 0);
  if (start == end) return nullptr;
  const uint32_t startLine = s.LineOf(start);
  const uint32_t endLine = s.LineOf(end);
  for (size_t i = start; i-- > 0;) {
    if (s.Src[i] == '|' || s.Src[i] == '\n') {
      start = i;
      break;
    }
  }
  for (size_t j = end; j + 1 <= s.Src.size() && j < s.Src.size(); ++j) {
    if (s.Src[j] == '|' || s.Src[j] == '\n') {
      end = j + 1;
      break;
    }
  }
  end = std::min(end, s.Src.size());
  auto node = std::make_shared<MdNode>();
  node->NodeType = "table";
  node->ChunkPosition = {static_cast<uint32_t>(start), static_cast<uint32_t>(end), startLine, endLine};
  node->Text = std::string(s.Src.substr(start, end > start ? end - start : 0));
  return node;
}

std::shared_ptr<MdNode> ParseNormalText(const MdSource& s, const MdNode* last, const MdNode* node) {
  if (last == nullptr || node == nullptr || s.Src.empty()) return nullptr;
  if (last->ChunkPosition.EndOffset >= s.Src.size() || node->ChunkPosition.StartOffset > s.Src.size()) return nullptr;
  const size_t start = last->ChunkPosition.EndOffset + 1;
  const size_t end = node->ChunkPosition.StartOffset;
  if (start >= end) return nullptr;
  const std::string_view text = s.Src.substr(start, end - start);
  if (std::all_of(text.begin(), text.end(), IsBlankByte)) return nullptr;
  uint32_t endLine = node->ChunkPosition.StartLine == 0 ? 0 : node->ChunkPosition.StartLine - 1;
  uint32_t startLine = last->ChunkPosition.EndLine + 1;
  if (endLine < startLine) {
    startLine = s.LineOf(start);
    endLine = s.LineOf(end - 1);
  }
  auto gap = std::make_shared<MdNode>();
  gap->NodeType = "normalText";
  gap->Text = std::string(text);
  gap->ChunkPosition = {static_cast<uint32_t>(start), static_cast<uint32_t>(end), startLine, endLine};
  return gap;
}

}  // namespace

uint32_t calculateLineNumber(std::string_view source, long position) {
  if (position <= 0) return 0;
  const auto pos = static_cast<size_t>(position);
  const std::string_view before = pos < source.size() ? source.substr(0, pos) : source;
  return static_cast<uint32_t>(std::count(before.begin(), before.end(), '\n'));
}

void MarkdownParser::Parse(std::string_view source) {
  const MdTreeNode doc = ParseMdTree(source, MdTreeOptions{true, true, true, true});
  ParseNode(doc, source);
}

void MarkdownParser::ParseNode(const MdTreeNode& document, std::string_view source) {
  const MdSource s(source);
  struct Entry {
    const MdTreeNode* Node;
    const std::vector<MdTreeNode>* Siblings;
    size_t Index;
  };
  std::deque<Entry> queue;
  const std::vector<MdTreeNode> root{};
  queue.push_back({&document, &root, 0});
  uint32_t lastEnd = 0;
  const MdNode* last = nullptr;
  std::vector<std::shared_ptr<MdNode>> made;
  while (!queue.empty()) {
    const Entry e = queue.front();
    queue.pop_front();
    const MdTreeNode& n = *e.Node;
    for (size_t i = 0; i < n.Children.size(); ++i) {
      if (n.Children[i].Block) queue.push_back({&n.Children[i], &n.Children, i});
    }
    if (!n.Block) continue;
    std::shared_ptr<MdNode> node;
    switch (n.Kind) {
      case MdKind::Heading: node = ParseHeading(s, n); break;
      case MdKind::Paragraph: node = caculateCommonPosition(s, n, "paragraph"); break;
      case MdKind::BlockQuote: node = caculateCommonPosition(s, n, "blockquote"); break;
      case MdKind::List: node = ParseList(s, *e.Siblings, e.Index); break;
      case MdKind::FencedCode: node = ParseFencedCodeBlock(s, n); break;
      case MdKind::IndentedCode: node = caculateCommonPosition(s, n, "codeBlock"); break;
      case MdKind::HtmlBlock: node = caculateCommonPosition(s, n, "htmlBlock"); break;
      case MdKind::Table: node = ParseTable(s, n); break;
      default: break;
    }
    if (!node) continue;
    if (lastEnd != 0 && lastEnd >= node->ChunkPosition.StartLine) continue;
    if (last != nullptr) {
      if (auto gap = ParseNormalText(s, last, node.get())) made.push_back(std::move(gap));
    }
    lastEnd = node->ChunkPosition.EndLine;
    last = node.get();
    made.push_back(std::move(node));
  }
  std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
    return a->ChunkPosition.StartLine < b->ChunkPosition.StartLine;
  });
  if (!made.empty()) {
    made.front()->ChunkPosition.StartOffset = 0;
    made.front()->ChunkPosition.StartLine = 0;
    made.back()->ChunkPosition.EndLine = calculateLineNumber(source, static_cast<long>(source.size()));
    made.back()->ChunkPosition.EndOffset = static_cast<uint32_t>(source.size());
  }
  for (auto& m : made) Nodes.push_back(std::move(m));
}

}  // namespace kemor::codesplitter::parser::markdownparser
