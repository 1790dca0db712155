#include "codesplitter/splitter/splitter.h"

#include "codesplitter/helper/token.h"
#include "codesplitter/splitter/markdownsplitter/markdown_splitter.h"
#include "codesplitter/splitter/miscsplitter/misc_splitter.h"
#include "codesplitter/util/util.h"

namespace kemor::codesplitter::splitter {

std::shared_ptr<common::Splitter> GetCodeSplitter(const std::string& workspacePath, const std::string& filePath,
                                                  const std::vector<common::Option>& opts) {
  if (util::GetLanguageByFilePath(filePath, false) == "markdown") {
    return markdownsplitter::NewMarkdownSplitter(workspacePath, opts);
  }
  return miscsplitter::NewMiscCodeSplitter(opts);
}

base::Result<definition::SplitResult> SplitFile(const std::string& workspacePath, const std::string& filePath,
                                                std::string_view code, const std::vector<common::Option>& opts) {
  const std::string language = util::GetLanguageByFilePath(filePath, false);
  base::Result<definition::SplitResult> chunks = definition::SplitResult{};
  if (language == "markdown") {
    auto splitter = markdownsplitter::NewMarkdownSplitter(workspacePath, opts);
    if (auto st = splitter->Parse(filePath, std::string(code)); !st) return base::Fail(st.error());
    chunks = splitter->GetChunks();
  } else {
    chunks = miscsplitter::NewMiscCodeSplitter(opts)->Split(filePath, code);  // no copy of the file
  }
  if (!chunks) return base::Fail(chunks.error());
  const common::Options options = common::BuildOptions(opts);
  const int chunkSize = options.ChunkSize;
  const std::string extension = util::FileExtension(filePath);
  const int resplitLimit = static_cast<int>(static_cast<double>(chunkSize) * 1.2);
  const int dropLimit = static_cast<int>(static_cast<double>(chunkSize) * 1.5);

  // The splitters id each chunk by filePath and its content.
  std::vector<definition::Chunk> all;
  all.reserve(chunks->Chunks.size());
  for (auto& chunk : chunks->Chunks) {
    if (helper::GetTokenCountWithSimpleAsciiTokenizer(chunk.Content) > resplitLimit) {
      common::Options o = common::BuildOptions({common::WithChunkSize(options.ChunkSize),
                                                common::WithChunkOverlap(options.ChunkOverlap)});
      o.LenFunc = options.LenFunc;
      o.StartLine = chunk.StartLine;
      o.StartOffset = chunk.StartOffset;
      auto pieces = miscsplitter::NewMiscCodeSplitter(o)->Split(filePath, chunk.Content);
      if (!pieces) return base::Fail(pieces.error());
      for (auto& p : pieces->Chunks) {
        p.Language = language;
        p.FileExtension = extension;
        p.Focus = chunk.Focus;
        all.push_back(std::move(p));
      }
      continue;
    }
    chunk.Language = language;
    chunk.FileExtension = extension;
    all.push_back(std::move(chunk));
  }
  definition::SplitResult result;
  result.Chunks.reserve(all.size());
  for (auto& c : all) {
    if (c.Content.empty()) continue;
    const int estimate = helper::GetTokenCountWithSimpleAsciiTokenizer(c.Content);
    if (estimate >= dropLimit) continue;
    if (estimate >= resplitLimit && c.EndLine == c.StartLine + 1) continue;
    result.Chunks.push_back(std::move(c));
  }
  return result;
}

}  // namespace kemor::codesplitter::splitter
