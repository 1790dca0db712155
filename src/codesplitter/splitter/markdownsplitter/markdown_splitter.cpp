#include "codesplitter/splitter/markdownsplitter/markdown_splitter.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>

#include "codesplitter/helper/token.h"
#include "codesplitter/splitter/miscsplitter/misc_splitter.h"
#include "codesplitter/util/util.h"

namespace kemor::codesplitter::splitter::markdownsplitter {
namespace {

std::string TrimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0;
  size_t e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

using HeadingStack = std::vector<std::shared_ptr<MdNode>>;

std::string getCurrentHeadingText(const HeadingStack& stack, int level) {
  if (level < 0 || static_cast<size_t>(level) >= stack.size() || !stack[static_cast<size_t>(level)]) return "";
  return TrimSpace(stack[static_cast<size_t>(level)]->Text);
}

std::vector<std::string> getHeadingTexts(const HeadingStack& stack, int level) {
  std::vector<std::string> out;
  for (size_t i = 0; i < stack.size() && static_cast<int>(i) <= level; ++i) {
    if (stack[i]) out.push_back(TrimSpace(stack[i]->Text));
  }
  return out;
}

void TakeEndOf(definition::ChunkPosition& into, const definition::ChunkPosition& from) {
  into.EndOffset = from.EndOffset;
  into.EndLine = from.EndLine;
}

}  // namespace

MarkdownSplitter::MarkdownSplitter(std::string workspacePath, const common::Options& o)
    : WorkspacePath(std::move(workspacePath)),
      StartLine(o.StartLine),
      MarkdownParser(std::make_shared<parser::markdownparser::MarkdownParser>(WorkspacePath)),
      Options(o) {
  Common.ChunkSize = o.ChunkSize;
  Common.ChunkOverlap = o.ChunkOverlap;
  Common.LenFunc = o.LenFunc;
}

std::shared_ptr<MarkdownSplitter> NewMarkdownSplitter(const std::string& workspacePath,
                                                      const std::vector<common::Option>& opts) {
  return std::make_shared<MarkdownSplitter>(workspacePath, common::BuildOptions(opts));
}

base::Status MarkdownSplitter::Parse(const std::string& filePath, const std::string& code) {
  MarkdownParser->Parse(code);
  Common.FilePath = filePath;
  Common.Code = code;
  return base::Ok();
}

int MarkdownSplitter::Tokens(std::string_view text) const {
  return Common.LenFunc ? Common.LenFunc(text) : helper::GetTokenCountWithSimpleAsciiTokenizer(text);
}

int MarkdownSplitter::Limit() const { return static_cast<int>(static_cast<double>(Common.ChunkSize) * 1.2); }

base::Result<definition::SplitResult> MarkdownSplitter::applyDownGradeSplitter() const {
  common::Options o = common::BuildOptions({common::WithChunkSize(Options.ChunkSize), common::WithChunkOverlap(Options.ChunkOverlap)});
  o.LenFunc = Options.LenFunc;
  auto line = miscsplitter::NewMiscCodeSplitter(o);
  (void)line->Parse(Common.FilePath, Common.Code);
  return line->GetChunks();
}

base::Result<std::vector<definition::Chunk>> MarkdownSplitter::applyDownGradeSplitterForChunk(const SemanticChunk& chunk,
                                                                                            bool keepOriginChunkPosition) const {
  common::Options o = common::BuildOptions({common::WithChunkSize(Options.ChunkSize), common::WithChunkOverlap(Options.ChunkOverlap)});
  o.LenFunc = Options.LenFunc;
  o.StartLine = chunk.StartLine;
  o.StartOffset = chunk.StartOffset;
  auto line = miscsplitter::NewMiscCodeSplitter(o);
  (void)line->Parse(Common.FilePath, chunk.Content);
  auto result = line->GetChunks();
  if (!result) return base::Fail(result.error());
  const std::string fileName = util::BaseName(Common.FilePath);
  for (auto& c : result->Chunks) {
    c.FileName = fileName;
    c.FilePath = Common.FilePath;
    if (keepOriginChunkPosition) static_cast<definition::ChunkPosition&>(c) = chunk;
  }
  return std::move(result->Chunks);
}

std::vector<std::shared_ptr<MdNode>> MarkdownSplitter::simpleSemanticMerge() const {
  std::vector<std::shared_ptr<MdNode>> out;
  for (const auto& block : MarkdownParser->Nodes) {
    const auto& t = block->NodeType;
    const bool joins = t == "table" || t == "list" || t == "fencedCodeBlock" || t == "codeBlock";
    if (joins && !out.empty() && out.back()->NodeType == "paragraph") {
      const auto& para = out.back();
      auto merged = std::make_shared<MdNode>();
      merged->NodeType = t;
      merged->Text = para->Text + "\n" + block->Text;
      merged->ChunkPosition = para->ChunkPosition;
      if (block->ChunkPosition.EndOffset > para->ChunkPosition.EndOffset) TakeEndOf(merged->ChunkPosition, block->ChunkPosition);
      out.back() = std::move(merged);
      continue;
    }
    out.push_back(block);
  }
  return out;
}

base::Result<std::vector<SemanticChunk>> MarkdownSplitter::headingSemanticMerge(
    const std::vector<std::shared_ptr<MdNode>>& blocks) const {
  const int limit = Limit();
  std::vector<SemanticChunk> result;
  std::optional<SemanticChunk> current;
  HeadingStack stack;
  int level = 0;

  auto buildNew = [&](size_t idx) {
    SemanticChunk c;
    c.HeadingLevel = level;
    c.HeadingTexts = getHeadingTexts(stack, level);
    if (idx >= blocks.size()) return c;
    const auto& b = blocks[idx];
    c.Content = b->Text;
    c.Nodes.push_back(b);
    static_cast<definition::ChunkPosition&>(c) = b->ChunkPosition;
    for (size_t k = idx; k-- > 0 && blocks[k]->NodeType == "heading";) {
      c.StartOffset = blocks[k]->ChunkPosition.StartOffset;
      c.StartLine = blocks[k]->ChunkPosition.StartLine;
    }
    return c;
  };
  auto validate = [&](const SemanticChunk& chunk, const MdNode& block, const std::string& headingText) {
    if (Tokens(chunk.Content + "\n" + block.Text) > limit) return false;
    if (level < chunk.HeadingLevel) return false;
    const auto hl = static_cast<size_t>(chunk.HeadingLevel);
    const std::string chunkHeading = hl < chunk.HeadingTexts.size() ? TrimSpace(chunk.HeadingTexts[hl]) : "";
    if (chunk.HeadingLevel >= 2 && !EqualFold(chunkHeading, headingText)) return false;
    if (block.NodeType == "paragraph" || block.NodeType == "normalText") return TrimSpace(block.Text).size() > 10;
    return true;
  };
  auto start = [&](size_t idx) -> base::Status {
    const auto& b = blocks[idx];
    const std::vector<std::string> headings = getHeadingTexts(stack, level);
    if (Tokens(Join(headings, "\n") + "\n" + b->Text) <= limit) {
      current = buildNew(idx);
      return base::Ok();
    }
    current.reset();
    const auto& t = b->NodeType;
    const bool keep = t == "list" || t == "fencedCodeBlock" || t == "codeBlock" || t == "htmlBlock" || t == "table";
    SemanticChunk cut;
    cut.Content = b->Text;
    static_cast<definition::ChunkPosition&>(cut) = b->ChunkPosition;
    for (size_t k = idx; k-- > 0 && blocks[k]->NodeType == "heading";) {
      const auto& h = blocks[k]->ChunkPosition;
      cut.Content = blocks[k]->Text + "\n" + cut.Content;
      const bool headingLater = h.EndOffset > cut.EndOffset;
      cut.StartOffset = h.StartOffset;
      cut.StartLine = h.StartLine;
      if (headingLater) TakeEndOf(cut, h);
    }
    auto pieces = applyDownGradeSplitterForChunk(cut, keep);
    if (!pieces) return base::Fail(pieces.error());
    for (auto& p : *pieces) {
      SemanticChunk s;
      s.Content = std::move(p.Content);
      static_cast<definition::ChunkPosition&>(s) = p;
      s.HeadingLevel = level;
      s.HeadingTexts = headings;
      s.IsSplitedNode = true;
      result.push_back(std::move(s));
    }
    return base::Ok();
  };

  for (size_t idx = 0; idx < blocks.size(); ++idx) {
    const auto& b = blocks[idx];
    if (b->NodeType == "heading") {
      stack.resize(static_cast<size_t>(b->HeadingLevel) + 1);
      stack[static_cast<size_t>(b->HeadingLevel)] = b;
      level = b->HeadingLevel;
      if (current) {
        result.push_back(std::move(*current));
        current.reset();
      }
      continue;
    }
    if (current) {
      if (validate(*current, *b, getCurrentHeadingText(stack, level))) {
        current->Nodes.push_back(b);
        current->Content.append("\n");
        current->Content.append(b->Text);
        if (b->ChunkPosition.EndOffset > current->EndOffset) TakeEndOf(*current, b->ChunkPosition);
        continue;
      }
      result.push_back(std::move(*current));
      current.reset();
    }
    if (auto st = start(idx); !st) return base::Fail(st.error());
  }
  if (current) result.push_back(std::move(*current));
  return result;
}

namespace {

SemanticChunk tryMergeSemanticChunks(const SemanticChunk& first, const SemanticChunk& second,
                                     const std::vector<std::string>& preChunkHeading) {
  SemanticChunk out;
  out.Nodes = first.Nodes;
  out.Nodes.insert(out.Nodes.end(), second.Nodes.begin(), second.Nodes.end());
  std::optional<std::pair<size_t, size_t>> shared;
  for (size_t i = preChunkHeading.size(); i-- > 0 && !shared;) {
    for (size_t j = second.HeadingTexts.size(); j-- > 0;) {
      if (EqualFold(preChunkHeading[i], second.HeadingTexts[j])) {
        shared = std::make_pair(i, j);
        break;
      }
    }
  }
  std::vector<std::string> insert;
  if (!shared) {
    insert = second.HeadingTexts;
  } else {
    const auto [i, j] = *shared;
    if (i + 1 < preChunkHeading.size() && j + 1 < second.HeadingTexts.size() &&
        !EqualFold(preChunkHeading[i + 1], second.HeadingTexts[j + 1])) {
      insert.assign(second.HeadingTexts.begin() + static_cast<std::ptrdiff_t>(j) + 1, second.HeadingTexts.end());
    }
  }
  if (second.Content.empty()) {
    out.Content = first.Content;
  } else if (first.Content.empty()) {
    out.Content = second.Content;
  } else if (!insert.empty()) {
    out.Content = first.Content + "\n\n" + Join(insert, "\n") + "\n" + second.Content;
  } else {
    out.Content = first.Content + "\n" + second.Content;
  }
  static_cast<definition::ChunkPosition&>(out) = first;
  if (second.EndOffset > first.EndOffset) TakeEndOf(out, second);
  out.HeadingLevel = first.HeadingLevel;
  out.HeadingTexts = first.HeadingTexts;
  out.IsSplitedNode = first.IsSplitedNode;
  return out;
}

}  // namespace

std::vector<SemanticChunk> MarkdownSplitter::sizedBaseMerge(const std::vector<SemanticChunk>& chunks) const {
  if (chunks.size() < 2) return chunks;
  const int limit = Limit();
  std::vector<SemanticChunk> out;
  size_t i = 0;
  while (i < chunks.size()) {
    SemanticChunk current = chunks[i];
    if (i + 1 == chunks.size()) {
      out.push_back(std::move(current));
      break;
    }
    if (!current.HeadingTexts.empty()) current.Content = Join(current.HeadingTexts, "\n") + "\n" + current.Content;
    if (current.IsSplitedNode) {
      out.push_back(std::move(current));
      ++i;
      continue;
    }
    std::vector<std::string> preChunkHeading = current.HeadingTexts;
    bool done = false;
    for (size_t j = i + 1; j < chunks.size(); ++j) {
      SemanticChunk merged = tryMergeSemanticChunks(current, chunks[j], preChunkHeading);
      if (Tokens(merged.Content) > limit) {
        out.push_back(std::move(current));
        i = j;
        break;
      }
      current = std::move(merged);
      preChunkHeading = chunks[j].HeadingTexts;
      if (j + 1 == chunks.size()) {
        out.push_back(std::move(current));
        done = true;
      }
    }
    if (done) break;
  }
  return out;
}

base::Result<definition::SplitResult> MarkdownSplitter::GetChunks() {
  if (MarkdownParser->Nodes.empty()) return definition::SplitResult{};
  if (Common.LenFunc) {
    for (const auto& n : MarkdownParser->Nodes) {
      if (n->NodeType == "heading" && Tokens(n->Text) >= Common.ChunkSize / 2) return applyDownGradeSplitter();
    }
  }
  const auto blocks = simpleSemanticMerge();
  auto chunks = headingSemanticMerge(blocks);
  if (!chunks) return applyDownGradeSplitter();
  const auto merged = sizedBaseMerge(*chunks);
  const int limit = Limit();
  definition::SplitResult result;
  const std::string fileName = util::BaseName(Common.FilePath);
  for (const auto& m : merged) {
    if (Tokens(m.Content) > limit) {
      auto pieces = applyDownGradeSplitterForChunk(m, false);
      if (!pieces) return base::Fail(pieces.error());
      for (auto& p : *pieces) result.Chunks.push_back(std::move(p));
      continue;
    }
    definition::Chunk c;
    c.Id = util::GetChunkId(Common.FilePath, m.Content);
    c.FileName = fileName;
    c.FilePath = Common.FilePath;
    c.Content = m.Content;
    c.Focus = Join(m.HeadingTexts, "\n");
    static_cast<definition::ChunkPosition&>(c) = m;
    result.Chunks.push_back(std::move(c));
  }
  return result;
}

}  // namespace kemor::codesplitter::splitter::markdownsplitter
