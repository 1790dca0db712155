#pragma once
// Markdown documents cut along their structure from the parser's token stream: headings, paragraphs,
// lists, quotes, tables, code and rules re-rendered as Markdown, gathered into snippets of up to the
// chunk size, each chunk carrying the headings above it; a snippet still too large goes to a recursive
// character splitter.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lang/indexer/splitter.h"
#include "lang/markdown/tokenizer/tokenizer.h"

namespace kemor::lang::markdown::split {

// Offsets are token indexes (first and last token the chunk covers) except where no token is found.
struct ChunkPosition {
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
};

struct ChunkFeature {
  std::string Chunk;
  std::string TitleFeature;
  ChunkPosition Position;
};

class TextSplitter {
 public:
  virtual ~TextSplitter() = default;
  virtual base::Result<std::vector<ChunkFeature>> SplitText(std::string_view text) const = 0;
};

struct Options {
  int ChunkSize = 512;
  int ChunkOverlap = 32;
  std::vector<std::string> Separators{"\n\n", "\n", " ", ""};
  std::shared_ptr<const tokenizer::TikToken> Tokenizer = std::make_shared<tokenizer::SimpleTokenizer>();
  std::string ModelName;
  std::vector<std::string> AllowedSpecial;
  std::vector<std::string> DisallowedSpecial{"all"};
  std::shared_ptr<const TextSplitter> SecondSplitter;
  bool CodeBlocks = false;
  bool ReferenceLinks = false;
};

using Option = std::function<void(Options&)>;
Option WithChunkSize(int chunkSize);
Option WithChunkOverlap(int chunkOverlap);
Option WithSeparators(std::vector<std::string> separators);
Option WithTokenizer(std::shared_ptr<const tokenizer::TikToken> tokenizer);
Option WithCodeBlocks(bool on);
Option WithReferenceLinks(bool on);

class RecursiveCharacter final : public TextSplitter {
 public:
  std::vector<std::string> Separators;
  int ChunkSize = 0;
  int ChunkOverlap = 0;
  std::shared_ptr<const tokenizer::TikToken> Tokenizer;
  base::Result<std::vector<ChunkFeature>> SplitText(std::string_view text) const override;
};

std::shared_ptr<RecursiveCharacter> NewRecursiveCharacter(const std::vector<Option>& opts);

class MarkdownTextSplitter final : public TextSplitter, public indexer::CodeSplitter {
 public:
  explicit MarkdownTextSplitter(const Options& o);

  // Never fails.
  base::Result<std::vector<ChunkFeature>> SplitText(std::string_view text) const override;

  base::Status Parse(const std::string& filePath, const std::string& code) override;
  base::Result<indexer::SplitResult> GetChunks() override;
  void Close() override {}

  int ChunkSize = 0;
  int ChunkOverlap = 0;
  std::shared_ptr<const TextSplitter> SecondSplitter;
  bool CodeBlocks = false;
  bool ReferenceLinks = false;
  std::shared_ptr<const tokenizer::TikToken> Tokenizer;
  std::string Code;
  std::string FilePath;
  uint32_t StartLine = 0;
};

std::shared_ptr<MarkdownTextSplitter> NewMarkdownTextSplitter(const std::vector<Option>& opts);

}  // namespace kemor::lang::markdown::split
