#include "lang/indexer/rag/chunking.h"

#include <fmt/format.h>

#include "codesplitter/splitter/common/options.h"
#include "codesplitter/splitter/splitter.h"
#include "common/logging/logging.h"
#include "definition/records.h"
#include "encrypt/encrypt.h"
#include "lang/indexer/misc/misc_splitter.h"
#include "lang/markdown/split/markdown_text_splitter.h"
#include "lang/markdown/tokenizer/tokenizer.h"
#include "lang/xml/split/xml_splitter.h"
#include "util/language.h"
#include "util/rag/rag.h"

namespace kemor::lang::indexer::rag {
namespace {

const std::map<std::string, ChatSplitterBuilder>& langChatSplitters() {
  static const std::map<std::string, ChatSplitterBuilder> table = {
      {"xml", [](const std::string& workspace) -> std::shared_ptr<CodeSplitter> {
         return ::kemor::lang::xml::split::NewXmlCodeSplitter(workspace);
       }},
      {"markdown", [](const std::string&) -> std::shared_ptr<CodeSplitter> {
         namespace md = ::kemor::lang::markdown::split;
         return md::NewMarkdownTextSplitter({md::WithChunkSize(500), md::WithChunkOverlap(50), md::WithCodeBlocks(true),
                                             md::WithReferenceLinks(true),
                                             md::WithTokenizer(std::make_shared<::kemor::lang::markdown::tokenizer::SimpleTokenizer>())});
       }},
  };
  return table;
}

// The extension of a path with its dot: from the last "." when no "/" follows it.
std::string DottedExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (path.find('/', dot) != std::string_view::npos) return "";
  return std::string(path.substr(dot));
}

std::string LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Closes the splitter on every way out.
template <class S>
struct CloseOnExit {
  std::shared_ptr<S> s;
  ~CloseOnExit() {
    if (s) s->Close();
  }
};

}  // namespace

bool isNeedFilterContent(std::string_view content) {
  if (content.size() - 20 > 299980) return true;  // below 20 wraps around
  size_t lines = 1;
  size_t start = 0;
  while (true) {
    const size_t nl = content.find('\n', start);
    const size_t end = nl == std::string_view::npos ? content.size() : nl;
    if (end - start > 2048) return true;
    if (nl == std::string_view::npos) break;
    ++lines;
    start = nl + 1;
  }
  return lines <= 2;
}

base::Result<SplitResult> SplitCodeChunksByIndexType(const std::string& indexType, const std::string& workspace,
                                                     const std::string& filePath, std::string_view code) {
  if (indexType == "chat" || indexType == "memory") return SplitChatChunks(workspace, filePath, code, kChatChunkSize);
  if (indexType == "completion") return SplitCompletionChunks(workspace, filePath, code);
  return base::Fail(::kemor::definition::ErrNotSupportIndexType);
}

std::shared_ptr<CodeSplitter> GetChatCodeSplitter(const std::string& workspace, const std::string& filePath, int chunkSize) {
  const std::string language = ::kemor::util::GetLanguageByFilePath(filePath);
  if (language == "xml" || language == "markdown") {
    const auto& table = langChatSplitters();
    if (auto it = table.find(language); it != table.end()) return it->second(workspace);
  }
  auto misc = misc::NewMiscCodeSplitter();
  misc->WithChunkSize(chunkSize).WithStartLine(0);
  return misc;
}

base::Result<SplitResult> SplitChatChunks(const std::string& workspace, const std::string& filePath, std::string_view code,
                                          int chunkSize) {
  const std::string language = ::kemor::util::GetLanguageByFilePath(filePath);
  SplitResult result;
  if (language == "xml") {
    CloseOnExit<CodeSplitter> splitter{GetChatCodeSplitter(workspace, filePath, chunkSize)};
    if (auto st = splitter.s->Parse(filePath, std::string(code)); !st) return base::Fail(st.error());
    auto chunks = splitter.s->GetChunks();
    if (!chunks) return base::Fail(chunks.error());
    for (auto& c : chunks->Chunks) {
      CodeChunk chunk = std::move(c);
      chunk.Id = ::kemor::util::rag::GetChatChunkId(filePath, chunk.Content);
      chunk.Language = ::kemor::util::GetLanguageByFilePath(chunk.FilePath);
      chunk.FileExtension = DottedExtension(chunk.FilePath);
      result.Chunks.push_back(std::move(chunk));
    }
    return result;
  }
  namespace cs = ::kemor::codesplitter::splitter;
  auto split = cs::SplitFile(workspace, filePath, code, {cs::common::WithChunkSize(chunkSize),
                                                          cs::common::WithChunkOverlap(chunkSize / 10)});
  if (!split) return base::Fail(split.error());
  result.Chunks.reserve(split->Chunks.size());
  for (auto& c : split->Chunks) {
    CodeChunk chunk;
    chunk.Id = std::move(c.Id);
    chunk.Content = std::move(c.Content);
    chunk.FilePath = std::move(c.FilePath);
    chunk.FileName = std::move(c.FileName);
    chunk.StartOffset = c.StartOffset;
    chunk.EndOffset = c.EndOffset;
    chunk.StartLine = c.StartLine;
    chunk.EndLine = c.EndLine;
    chunk.IndexFocus = std::move(c.Focus);
    chunk.Language = std::move(c.Language);
    chunk.FileExtension = std::move(c.FileExtension);
    result.Chunks.push_back(std::move(chunk));
  }
  return result;
}

std::map<std::string, CompletionSplitterBuilder>& LangCompletionSplitters() {
  // The Java, Go, Python, JavaScript, TypeScript, Vue, C/C++ and C# splitters register here when they land.
  static std::map<std::string, CompletionSplitterBuilder> table;
  return table;
}

base::Result<SplitResult> SplitCompletionChunks(const std::string& /*workspace*/, const std::string& filePath,
                                                std::string_view code) {
  const std::string language = ::kemor::util::GetLanguageByFilePath(filePath);
  const auto& table = LangCompletionSplitters();
  const auto it = table.find(language);
  if (it == table.end() || !it->second) return base::Fail(::kemor::definition::ErrNotSupportLanguage);
  if (DetectCodeCategory(filePath) == "test") return base::Fail(::kemor::definition::ErrNotSupportLanguage);
  const std::string text(code);
  CloseOnExit<CompletionSplitter> splitter{it->second()};
  if (!splitter.s) return base::Fail(::kemor::definition::ErrNotSupportLanguage);
  if (auto st = splitter.s->Parse(filePath, text); !st) return base::Fail(st.error());
  auto chunks = splitter.s->GetChunks();
  if (!chunks) return base::Fail(chunks.error());
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(std::string_view(text).substr(start));
      break;
    }
    lines.push_back(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
  }
  SplitResult result;
  for (const auto& c : *chunks) {
    std::string indexContent = c.MatchContent;
    if (indexContent.empty()) {
      // Lines are read only from inside the file.
      if (c.StartLine < 0 || c.StartLine > c.EndLine + 1 || static_cast<size_t>(c.EndLine + 1) > lines.size()) {
        ::kemor::common::logging::Warnf("completion chunk out of file range, file: {}, lines {}-{} of {}", filePath,
                                        c.StartLine, c.EndLine, lines.size());
        continue;
      }
      for (int l = c.StartLine; l <= c.EndLine; ++l) {
        if (l > c.StartLine) indexContent.push_back('\n');
        indexContent.append(lines[static_cast<size_t>(l)]);
      }
    }
    CodeChunk chunk;
    chunk.Id = fmt::format("{}-{}", c.FilePath, ::kemor::encrypt::Md5EncodeBytes(c.Content));
    chunk.Content = c.Content;
    chunk.FilePath = c.FilePath;
    chunk.FileName = LastElement(c.FilePath);
    chunk.StartLine = static_cast<uint32_t>(c.StartLine);
    chunk.EndLine = static_cast<uint32_t>(c.EndLine);
    chunk.Type = "method";
    chunk.IndexContent = std::move(indexContent);
    chunk.IndexFocus = c.Focus;
    result.Chunks.push_back(std::move(chunk));
  }
  return result;
}

}  // namespace kemor::lang::indexer::rag
