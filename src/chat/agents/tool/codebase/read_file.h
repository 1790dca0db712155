#pragma once
// read_file: the numbered text of a file or of a range of its lines, from the editor's buffer for a sampled
// share of calls and otherwise from disk, and images as data for vision models. The first form fits the
// range between a minimum and a maximum line count and clips long selections; the second returns exactly
// the range and refuses selections longer than a character limit.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::file {
struct FileInfo;
}
namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}

namespace kemor::chat::agents::tool::codebase {

namespace kit = ::kemor::agent_graph::tool;

inline constexpr int kReadFileMinLineCount = 200;
inline constexpr int kReadFileDefaultMaxLineCount = 300;
inline constexpr size_t kReadFileClipChars = 100000;
inline constexpr int kDefaultDependencyTokenLimit = 500;
inline constexpr const char* kInvocationScenarioWiki = "dizuvedu";

struct ReadFileConfig {
  std::string WorkspacePath;
  int MaxLineCount = 0;
  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexer;  // for dependencies
  int DependencyTokenLimit = 0;
  std::string InvocationScenario;
  std::string RequestId;
  bool ReadFromIde = false;
};

struct ReadFileRequest {
  std::string FilePath;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  bool ViewDependencies = false;
  bool ReadEntireFile = false;
  KEMOR_FIELDS(io("file_path", s.FilePath); io("start_line", s.StartLine); io("end_line", s.EndLine);
               io("view_dependencies", s.ViewDependencies); io("read_entire_file", s.ReadEntireFile);)
};
KEMOR_RECORD(ReadFileRequest);

struct ReadFileResponse {
  std::string Path;
  std::string FileContent;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  int64_t TotalLineCount = 0;
  bool IsEntire = false;
  std::string Dependencies;
  std::string Message;
  bool IsImage = false;
  std::string ImageBase64;
  std::string ImageMIMEType;
  KEMOR_FIELDS(io("path", s.Path); io("fileContent", s.FileContent); io("startLine", s.StartLine);
               io("endLine", s.EndLine); io("totalLineCount", s.TotalLineCount); io("isEntire", s.IsEntire);
               io("dependencies", s.Dependencies); io("message", s.Message); io("isImage", s.IsImage);
               io("imageBase64", s.ImageBase64); io("imageMimeType", s.ImageMIMEType);)
};
KEMOR_RECORD(ReadFileResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileTool(const ReadFileConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileToolFormIde(ReadFileConfig config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileToolFormIdeV2(ReadFileConfig config);

// First form's range: (start, end, message).
std::tuple<int64_t, int64_t, std::string> getLineRange(int64_t startLine, int64_t endLine, int64_t total, int minCount,
                                                       int maxCount, bool readEntire);
std::string truncateDependencies(const std::string& text, int tokenLimit);

// A text file from disk as UTF-8; a missing file is answered with similar or same-named files. Unified
// errors 30403, 30404 and 40400.
base::Result<std::string> readFileContent(const base::Context& ctx, const std::string& workspacePath,
                                          const std::string& filePath);
std::vector<std::string> getSimilarFileList(const std::vector<file::FileInfo>& entries, const std::string& fileName);
// 1 - edit distance / longer length, both over code points; 1 for two empty texts.
double calculateSimilarity(std::string_view a, std::string_view b);
// An image scaled to at most 2000 pixels a side, base64-encoded with its MIME type.
base::Result<std::shared_ptr<ReadFileResponse>> readImageFile(const std::string& filePath);

}  // namespace kemor::chat::agents::tool::codebase
