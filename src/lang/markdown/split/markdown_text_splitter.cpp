#include "lang/markdown/split/markdown_text_splitter.h"

#include <fmt/format.h>

#include <map>

#include "codesplitter/splitter/common/recursive_character.h"
#include "lang/markdown/split/tokens.h"
#include "util/rag/rag.h"

namespace kemor::lang::markdown::split {

Option WithChunkSize(int chunkSize) {
  return [chunkSize](Options& o) { o.ChunkSize = chunkSize; };
}
Option WithChunkOverlap(int chunkOverlap) {
  return [chunkOverlap](Options& o) { o.ChunkOverlap = chunkOverlap; };
}
Option WithSeparators(std::vector<std::string> separators) {
  return [separators = std::move(separators)](Options& o) { o.Separators = separators; };
}
Option WithTokenizer(std::shared_ptr<const tokenizer::TikToken> tokenizer) {
  return [tokenizer = std::move(tokenizer)](Options& o) { o.Tokenizer = tokenizer; };
}
Option WithCodeBlocks(bool on) {
  return [on](Options& o) { o.CodeBlocks = on; };
}
Option WithReferenceLinks(bool on) {
  return [on](Options& o) { o.ReferenceLinks = on; };
}

namespace {

Options BuildMdOptions(const std::vector<Option>& opts) {
  Options o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

}  // namespace

base::Result<std::vector<ChunkFeature>> RecursiveCharacter::SplitText(std::string_view text) const {
  ::kemor::codesplitter::splitter::common::RecursiveCharacter rc;
  rc.Separators = Separators;
  rc.ChunkSize = ChunkSize;
  rc.ChunkOverlap = ChunkOverlap;
  auto tok = Tokenizer;
  rc.LenFunc = [tok](std::string_view s) { return tok->Tokenize(s); };
  rc.KeepSeparator = false;
  rc.TrimWhiteSpace = true;
  rc.RecurseWithAll = true;
  rc.WarnLongChunk = true;
  auto pieces = rc.SplitText(text, Separators);
  if (!pieces) return base::Fail(pieces.error());
  std::vector<ChunkFeature> out;
  out.reserve(pieces->size());
  for (auto& p : *pieces) out.push_back(ChunkFeature{std::move(p), "", {}});
  return out;
}

std::shared_ptr<RecursiveCharacter> NewRecursiveCharacter(const std::vector<Option>& opts) {
  const Options o = BuildMdOptions(opts);
  auto r = std::make_shared<RecursiveCharacter>();
  r->Separators = o.Separators;
  r->ChunkSize = o.ChunkSize;
  r->ChunkOverlap = o.ChunkOverlap;
  r->Tokenizer = o.Tokenizer;
  return r;
}

MarkdownTextSplitter::MarkdownTextSplitter(const Options& o)
    : ChunkSize(o.ChunkSize),
      ChunkOverlap(o.ChunkOverlap),
      SecondSplitter(o.SecondSplitter),
      CodeBlocks(o.CodeBlocks),
      ReferenceLinks(o.ReferenceLinks),
      Tokenizer(o.Tokenizer ? o.Tokenizer : std::make_shared<tokenizer::SimpleTokenizer>()) {
  if (!SecondSplitter) {
    SecondSplitter = NewRecursiveCharacter({WithChunkSize(ChunkSize), WithChunkOverlap(ChunkOverlap),
                                            WithTokenizer(Tokenizer), WithSeparators({"\n\n", "\n", " "})});
  }
}

std::shared_ptr<MarkdownTextSplitter> NewMarkdownTextSplitter(const std::vector<Option>& opts) {
  return std::make_shared<MarkdownTextSplitter>(BuildMdOptions(opts));
}

namespace {

bool HasPair(TokKind k, TokKind* close) {
  switch (k) {
    case TokKind::HeadingOpen: *close = TokKind::HeadingClose; return true;
    case TokKind::BulletListOpen: *close = TokKind::BulletListClose; return true;
    case TokKind::OrderedListOpen: *close = TokKind::OrderedListClose; return true;
    case TokKind::ParagraphOpen: *close = TokKind::ParagraphClose; return true;
    case TokKind::BlockquoteOpen: *close = TokKind::BlockquoteClose; return true;
    case TokKind::ListItemOpen: *close = TokKind::ListItemClose; return true;
    case TokKind::TableOpen: *close = TokKind::TableClose; return true;
    case TokKind::TheadOpen: *close = TokKind::TheadClose; return true;
    case TokKind::TbodyOpen: *close = TokKind::TbodyClose; return true;
    default: return false;
  }
}

std::string formatWithIndent(std::string_view value, std::string_view mark) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t nl = value.find('\n', start);
    out.append(mark);
    if (nl == std::string_view::npos) {
      out.append(value.substr(start));
      break;
    }
    out.append(value.substr(start, nl - start));
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

int getLevelFromHeader(std::string_view line) {
  if (line.empty() || line.front() != '#') return 0;
  return static_cast<int>(std::count(line.begin(), line.end(), '#'));
}

std::string tableRowInMarkdown(const std::vector<std::string>& row) {
  if (row.empty()) return "";
  std::string out;
  for (const auto& cell : row) out += "| " + cell + " ";
  out += "|";
  return out;
}

// One splitting pass over a token list (the document, or the inside of a list or a quote).
struct markdownContext {
  int startAt = 0;
  int endAt = 0;
  int preStartAt = 0;
  int preEndAt = 0;
  int offset = 0;
  std::map<int, int>* startEndMap = nullptr;
  const std::vector<MdToken>* allTokens = nullptr;
  std::string hTitle;
  bool hTitlePrepended = false;
  bool orderedList = false;
  bool bulletList = false;
  int listOrder = 0;
  int indentLevel = 0;
  std::vector<ChunkFeature> chunks;
  std::string curSnippet;
  int chunkSize = 0;
  int chunkOverlap = 0;
  const TextSplitter* secondSplitter = nullptr;
  bool renderCodeBlocks = false;
  bool useInlineContent = false;
  const tokenizer::TikToken* tokenizer = nullptr;
  std::vector<std::string> headerStack;

  const MdToken& tok(int i) const { return (*allTokens)[static_cast<size_t>(offset + i)]; }
  int size(std::string_view s) const { return tokenizer->Tokenize(s); }

  int indexOfCloseTag(int i) const {
    TokKind close;
    if (!HasPair(tok(i).Kind, &close)) return i;
    const TokKind open = tok(i).Kind;
    int depth = 0;
    for (int k = i + 1; k < endAt; ++k) {
      if (tok(k).Kind == open) {
        ++depth;
      } else if (tok(k).Kind == close) {
        if (depth == 0) return k;
        --depth;
      }
    }
    return endAt;
  }

  int enter() {
    const int c = indexOfCloseTag(startAt);
    (*startEndMap)[c + offset] = startAt + offset;
    return c;
  }

  markdownContext sub(int open, int close) const {
    markdownContext s;
    s.offset = offset + open + 1;
    s.endAt = std::max(0, close - open - 1);
    s.startEndMap = startEndMap;
    s.allTokens = allTokens;
    s.hTitlePrepended = hTitlePrepended;
    s.orderedList = orderedList;
    s.bulletList = bulletList;
    s.listOrder = listOrder;
    s.indentLevel = indentLevel;
    s.chunkSize = chunkSize;
    s.chunkOverlap = chunkOverlap;
    s.secondSplitter = secondSplitter;
    s.tokenizer = tokenizer;
    return s;
  }

  std::string splitInline(const MdToken& inl) const {
    if (useInlineContent || inl.Children.empty()) return inl.Content;
    std::string out;
    const MdToken* link = nullptr;
    for (const auto& c : inl.Children) {
      switch (c.Kind) {
        case TokKind::Text: case TokKind::HtmlInline: out += c.Content; break;
        case TokKind::Softbreak: out += "\n"; break;
        case TokKind::Hardbreak: out += "\\\n"; break;
        case TokKind::StrongOpen: case TokKind::StrongClose: out += "**"; break;
        case TokKind::EmOpen: case TokKind::EmClose: out += "*"; break;
        case TokKind::SOpen: case TokKind::SClose: out += "~~"; break;
        case TokKind::CodeInline: out += "`" + c.Content + "`"; break;
        case TokKind::LinkOpen: out += "["; link = &c; break;
        case TokKind::LinkClose:
          if (link == nullptr || link->Href.empty()) {
            out += "]()";
          } else if (link->Title.empty()) {
            out += fmt::format("]({})", link->Href);
          } else {
            out += "](" + link->Href + " \"" + link->Title + "\")";
          }
          break;
        case TokKind::Image: {
          std::string label;
          for (const auto& l : c.Children) {
            if (l.Kind == TokKind::Text) label += l.Content;
          }
          if (c.Title.empty()) {
            out += fmt::format("![{}]({})", label, c.Href);
          } else {
            out += "![" + label + "](" + c.Href + " \"" + c.Title + "\")";
          }
          break;
        }
        default: break;
      }
    }
    return out;
  }

  void joinSnippet(const std::string& s) {
    if (curSnippet.empty()) {
      curSnippet = s;
      return;
    }
    if (size(curSnippet) + size(s) < chunkSize) {
      curSnippet += "\n" + s;
      return;
    }
    applyToChunks();
    curSnippet = s;
  }

  void applyToChunks() {
    if (curSnippet.empty()) return;
    std::vector<ChunkFeature> made;
    if (size(curSnippet) > chunkSize + chunkOverlap) {
      if (auto r = secondSplitter->SplitText(curSnippet)) made = std::move(*r);
    } else {
      ChunkPosition p;
      const int n = static_cast<int>(allTokens->size());
      const int s = preStartAt + offset;
      if (s < 0 || s >= n) {
        p = {0, static_cast<uint32_t>(curSnippet.size()), 1, 1};
      } else {
        const MdToken& first = (*allTokens)[static_cast<size_t>(s)];
        const int firstLine = first.HasMap ? first.MapFirst : 0;
        const int firstEnd = first.HasMap ? first.MapEnd : 0;
        int last = firstEnd - 1 >= firstLine ? firstEnd - 1 : firstEnd;
        const int e = startAt + offset - 1;
        if (e >= 0 && e < n) {
          const MdToken& et = (*allTokens)[static_cast<size_t>(e)];
          if (et.HasMap && et.MapEnd - 1 >= firstLine) {
            last = std::max(et.MapEnd - 1, last);
          } else {
            auto it = startEndMap->find(e);
            const int o = it == startEndMap->end() ? 0 : it->second;
            if (o >= 0 && o < n) {
              const MdToken& ot = (*allTokens)[static_cast<size_t>(o)];
              if (ot.HasMap && ot.MapEnd - 1 >= firstLine) last = std::max(ot.MapEnd - 1, last);
            }
          }
        }
        p = {static_cast<uint32_t>(s), static_cast<uint32_t>(e), static_cast<uint32_t>(firstLine), static_cast<uint32_t>(last)};
      }
      made.push_back(ChunkFeature{curSnippet, "", p});
    }
    preStartAt = startAt;
    preEndAt = startAt;
    std::string prefix;
    for (size_t i = 0; i < headerStack.size(); ++i) {
      if (i > 0) prefix += "\n";
      prefix += headerStack[i];
    }
    for (auto& c : made) {
      if (c.Chunk.empty()) continue;
      hTitlePrepended = true;
      std::string text = std::move(c.Chunk);
      if (!hTitle.empty() && curSnippet.find(hTitle) == std::string::npos) text = prefix + "\n" + text;
      chunks.push_back(ChunkFeature{std::move(text), prefix, c.Position});
    }
    curSnippet.clear();
  }

  void onMDHeader() {
    const int c = enter();
    if (startAt + 1 < endAt && tok(startAt + 1).Kind == TokKind::Inline) {
      applyToChunks();
      const int level = tok(startAt).Level;
      hTitle = fmt::format("{} {}", std::string(static_cast<size_t>(level), '#'), splitInline(tok(startAt + 1)));
      hTitlePrepended = false;
      const int lastLevel = headerStack.empty() ? 0 : getLevelFromHeader(headerStack.back());
      if (lastLevel < level) {
        headerStack.push_back(hTitle);
      } else {
        const int lineLevel = getLevelFromHeader(hTitle);
        for (size_t i = 0; i < headerStack.size(); ++i) {
          if (getLevelFromHeader(headerStack[i]) == lineLevel) {
            headerStack.resize(i + 1);
            headerStack[i] = hTitle;
            break;
          }
        }
      }
    }
    startAt = c + 1;
  }

  void onMDParagraph() {
    const int c = enter();
    if (startAt + 1 < endAt && tok(startAt + 1).Kind == TokKind::Inline) joinSnippet(splitInline(tok(startAt + 1)));
    startAt = c + 1;
  }

  void onMDQuote() {
    const int c = enter();
    markdownContext s = sub(startAt, c);
    auto inner = s.splitText();
    for (const auto& ch : inner) joinSnippet(formatWithIndent(ch.Chunk, "> "));
    applyToChunks();
    startAt = c + 1;
  }

  void onMDList() {
    const int c = enter();
    ++indentLevel;
    markdownContext s = sub(startAt, c);
    s.hTitle = hTitle;
    auto inner = s.splitText();
    for (const auto& ch : inner) joinSnippet(s.indentLevel > 1 ? formatWithIndent(ch.Chunk, "  ") : ch.Chunk);
    --indentLevel;
    startAt = c + 1;
  }

  void onMDListItemParagraph(int i) {
    if (i + 1 >= endAt || tok(i + 1).Kind != TokKind::Inline) return;
    std::string line = splitInline(tok(i + 1));
    if (orderedList) {
      ++listOrder;
      line = fmt::format("{}. {}", listOrder, line);
    } else if (bulletList) {
      line = "- " + line;
    }
    joinSnippet(line);
    hTitle.clear();
  }

  void onMDListItem() {
    const int c = enter();
    int i = startAt + 1;
    while (i < c) {
      const TokKind k = tok(i).Kind;
      if (k == TokKind::BulletListOpen || k == TokKind::OrderedListOpen) {
        orderedList = k == TokKind::OrderedListOpen;
        bulletList = !orderedList;
        if (orderedList) listOrder = 0;
        startAt = i;
        onMDList();
        i = startAt;
      } else if (k == TokKind::ParagraphOpen) {
        onMDListItemParagraph(i);
        const int pc = indexOfCloseTag(i);
        i = pc + 1;
      } else {
        ++i;
      }
    }
    applyToChunks();
    startAt = c + 1;
  }

  void onMDTable() {
    const int c = enter();
    if (startAt + 1 < endAt && tok(startAt + 1).Kind == TokKind::TheadOpen) {
      std::vector<std::string> header;
      int i = startAt + 2;
      for (; i < c && tok(i).Kind != TokKind::TheadClose; ++i) {
        if (tok(i).Kind == TokKind::ThOpen && i + 1 < c && tok(i + 1).Kind == TokKind::Inline) header.push_back(tok(i + 1).Content);
      }
      std::vector<std::vector<std::string>> rows;
      ++i;  // after the head
      if (i < c && tok(i).Kind == TokKind::TbodyOpen) ++i;
      while (i < endAt && tok(i).Kind == TokKind::TrOpen) {
        std::vector<std::string> row;
        ++i;
        for (; i < endAt && tok(i).Kind != TokKind::TrClose; ++i) {
          if (tok(i).Kind == TokKind::TdOpen && i + 1 < endAt && tok(i + 1).Kind == TokKind::Inline) row.push_back(tok(i + 1).Content);
        }
        ++i;
        rows.push_back(std::move(row));
      }
      splitTableRows(std::move(header), std::move(rows));
    }
    applyToChunks();
    startAt = c + 1;
  }

  void splitTableRows(std::vector<std::string> header, std::vector<std::vector<std::string>> rows) {
    const bool emptyHeader = std::all_of(header.begin(), header.end(), [](const auto& h) { return h.empty(); });
    if (emptyHeader && !rows.empty()) {
      header = rows.front();
      rows.erase(rows.begin());
    }
    const std::string headerText = tableRowInMarkdown(header) + "\n" +
                                   tableRowInMarkdown(std::vector<std::string>(header.size(), "---"));
    joinSnippet(headerText);
    for (const auto& row : rows) {
      const std::string rowText = tableRowInMarkdown(row);
      if (size(curSnippet + "\n" + rowText) < chunkSize) {
        joinSnippet(rowText);
      } else {
        joinSnippet(headerText + "\n" + rowText);
      }
    }
  }

  std::vector<ChunkFeature> splitText() {
    while (startAt < endAt) {
      switch (tok(startAt).Kind) {
        case TokKind::ParagraphOpen: onMDParagraph(); break;
        case TokKind::Hr: enter(); joinSnippet("\n---"); ++startAt; break;
        case TokKind::Fence:
          enter();
          if (renderCodeBlocks) joinSnippet("\n```" + tok(startAt).Info + "\n" + tok(startAt).Content + "```\n");
          ++startAt;
          break;
        case TokKind::CodeBlock:
          enter();
          if (renderCodeBlocks) joinSnippet("\n" + formatWithIndent(tok(startAt).Content, "    "));
          ++startAt;
          break;
        case TokKind::ListItemOpen: onMDListItem(); break;
        case TokKind::TableOpen: onMDTable(); break;
        case TokKind::OrderedListOpen:
          orderedList = true;
          bulletList = false;
          listOrder = 0;
          onMDList();
          break;
        case TokKind::BlockquoteOpen: onMDQuote(); break;
        case TokKind::BulletListOpen:
          orderedList = false;
          bulletList = true;
          onMDList();
          break;
        case TokKind::HeadingOpen: onMDHeader(); break;
        default: startAt = enter() + 1; break;
      }
    }
    applyToChunks();
    return std::move(chunks);
  }
};

}  // namespace

base::Result<std::vector<ChunkFeature>> MarkdownTextSplitter::SplitText(std::string_view text) const {
  const std::vector<MdToken> tokens = TokenizeMarkdown(text);
  std::map<int, int> startEndMap;
  markdownContext ctx;
  ctx.endAt = static_cast<int>(tokens.size());
  ctx.startEndMap = &startEndMap;
  ctx.allTokens = &tokens;
  ctx.chunkSize = ChunkSize;
  ctx.chunkOverlap = ChunkOverlap;
  ctx.secondSplitter = SecondSplitter.get();
  ctx.renderCodeBlocks = CodeBlocks;
  ctx.useInlineContent = !ReferenceLinks;
  ctx.tokenizer = Tokenizer.get();
  return ctx.splitText();
}

base::Status MarkdownTextSplitter::Parse(const std::string& filePath, const std::string& code) {
  FilePath = filePath;
  Code = code;
  return base::Ok();
}

base::Result<indexer::SplitResult> MarkdownTextSplitter::GetChunks() {
  auto features = SplitText(Code);
  if (!features) return base::Fail(features.error());
  indexer::SplitResult result;
  const size_t slash = FilePath.rfind('/');
  const std::string fileName = slash == std::string::npos ? FilePath : FilePath.substr(slash + 1);
  for (auto& f : *features) {
    indexer::CodeChunk c;
    c.Id = ::kemor::util::rag::GetChunkId(FilePath, f.Chunk);
    c.Content = std::move(f.Chunk);
    c.FilePath = FilePath;
    c.FileName = fileName;
    c.StartOffset = f.Position.StartOffset;
    c.EndOffset = f.Position.EndOffset;
    c.StartLine = f.Position.StartLine;
    c.EndLine = f.Position.EndLine;
    c.Type = "file";
    c.Language = "markdown";
    c.IndexFocus = std::move(f.TitleFeature);
    result.Chunks.push_back(std::move(c));
  }
  return result;
}

}  // namespace kemor::lang::markdown::split
