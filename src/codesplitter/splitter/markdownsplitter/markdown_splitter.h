#pragma once
// Markdown files cut along their headings and blocks: an introducing paragraph kept with its table, list
// or code, blocks grouped under their headings, neighbours merged while they fit 1.2 x the chunk size;
// every chunk's Focus is the chain of headings above it.
#include <memory>
#include <string>
#include <vector>

#include "codesplitter/parser/markdownparser/markdown_parser.h"
#include "codesplitter/splitter/common/options.h"

namespace kemor::codesplitter::splitter::markdownsplitter {

using parser::markdownparser::MdNode;

struct SemanticChunk : definition::ChunkPosition {
  std::string Content;
  std::vector<std::shared_ptr<MdNode>> Nodes;
  int HeadingLevel = 0;
  std::vector<std::string> HeadingTexts;
  bool IsSplitedNode = false;
};

class MarkdownSplitter final : public common::Splitter {
 public:
  MarkdownSplitter(std::string workspacePath, const common::Options& o);

  base::Status Parse(const std::string& filePath, const std::string& code) override;
  base::Result<definition::SplitResult> GetChunks() override;

  std::vector<std::shared_ptr<MdNode>> simpleSemanticMerge() const;
  base::Result<std::vector<SemanticChunk>> headingSemanticMerge(const std::vector<std::shared_ptr<MdNode>>& blocks) const;
  std::vector<SemanticChunk> sizedBaseMerge(const std::vector<SemanticChunk>& chunks) const;

  common::SplitterCommonData Common;
  std::string WorkspacePath;
  uint32_t StartLine = 0;
  std::shared_ptr<parser::markdownparser::MarkdownParser> MarkdownParser;
  common::Options Options;

 private:
  int Tokens(std::string_view text) const;
  int Limit() const;
  base::Result<definition::SplitResult> applyDownGradeSplitter() const;
  base::Result<std::vector<definition::Chunk>> applyDownGradeSplitterForChunk(const SemanticChunk& chunk,
                                                                             bool keepOriginChunkPosition) const;
};

std::shared_ptr<MarkdownSplitter> NewMarkdownSplitter(const std::string& workspacePath, const std::vector<common::Option>& opts);

}  // namespace kemor::codesplitter::splitter::markdownsplitter
