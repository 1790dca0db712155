#include "chat/agents/tool/codebase/read_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/file/credential_paths.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/rel_path.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/chains/common/context_keys.h"
#include "codebase/toolkit.h"
#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "encrypt/encrypt.h"
#include "ide/file_content.h"
#include "util/file_io.h"
#include "util/file_kind.h"
#include "util/flags.h"
#include "util/language.h"
#include "util/paths.h"
#include "util/plan_image.h"
#include "util/record_io.h"
#include "util/session/session_context.h"
#include "util/small_helpers.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace kemor::chat::agents::tool::codebase {

KEMOR_RECORD_JSON(ReadFileRequest)
KEMOR_RECORD_JSON(ReadFileResponse)

namespace fileTool = ::kemor::chat::agents::tool::file;
namespace pathx = ::kemor::util::pathx;
using fileTool::ToolError;

namespace {

constexpr double kSimilarityThreshold = 0.8;
constexpr size_t kMaxSimilarFiles = 2;
constexpr int kMaxSameNameFiles = 5;
constexpr int kImageTargetSize = 3145728;
constexpr int kImagePixelLimit = 2000;

std::string LowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool IsPermissionText(const std::string& text) {
  const std::string lower = LowerText(text);
  return lower.find("permission denied") != std::string::npos || lower.find("operation not permitted") != std::string::npos;
}

// Go's %v of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

void ReportEncoding(const std::string& path, const std::string& encoding, bool converted) {
  core::telemetry::Report("file-operate-encode", ::kemor::util::NewUUID(),
                          {{"file_path", path}, {"enc_name", encoding}, {"encode_result", converted ? "true" : "false"}});
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Lines start..end (1-based) joined with line feeds: the lines are views into one text, so this is the
// stretch of that text from the first line's start to the last line's end.
std::string_view JoinLines(const std::vector<std::string_view>& lines, int64_t start, int64_t end) {
  const std::string_view first = lines[static_cast<size_t>(start - 1)];
  const std::string_view last = lines[static_cast<size_t>(end - 1)];
  return std::string_view(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    size_t len = 0;
    out.push_back(::kemor::util::DecodeRune(s, pos, len));
    pos += len == 0 ? 1 : len;
  }
  return out;
}

struct fileReader {
  std::string workspacePath;
  int minLineCount = kReadFileMinLineCount;
  int maxLineCount = kReadFileDefaultMaxLineCount;
  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> fileIndexer;
  int dependencyTokenLimit = kDefaultDependencyTokenLimit;
  std::string invocationScenario;
  std::string RequestId;
  bool readFromIde = false;

  // The shared steps: the text's lines, or a finished response (an image), or an error.
  struct Loaded {
    std::string text;
    std::shared_ptr<ReadFileResponse> image;
  };

  base::Result<Loaded> load(const base::Context& ctx, ReadFileRequest& req) const {
    if (req.FilePath.empty()) return base::Fail(ToolError(fileTool::ToolInvalidArguments, "file path cannot be empty"));
    if (!req.FilePath.starts_with("/")) req.FilePath = pathx::Join(workspacePath, req.FilePath);
    if (auto refused = fileTool::RefuseToolRead(req.FilePath)) return base::Fail(*refused);
    if (::kemor::util::ModalSupportImageTypes.contains(::kemor::util::GetFileType(req.FilePath))) {
      auto image = readImageFile(req.FilePath);
      if (!image) return base::Fail(image.error());
      return Loaded{"", *image};
    }
    if (::kemor::util::IsDocumentOrArchiveFile(req.FilePath)) {
      return base::Fail(ToolError(fileTool::ToolInvalidArguments,
                                  "Cannot read document or archive file (PDF, Office documents, etc.)."));
    }
    const int64_t rate = ::kemor::util::Flags().GetIntConfigValue("tool.content.from_ide.rate", ::kemor::util::kFlagScopeClient, 10);
    std::mt19937 rng(std::random_device{}());
    const int draw = std::uniform_int_distribution<int>(0, 99)(rng);
    if (readFromIde && invocationScenario != kInvocationScenarioWiki && draw < rate) {
      if (auto text = ide::GetFileContent(ctx, req.FilePath, workspacePath, RequestId)) return Loaded{std::move(*text), nullptr};
    }
    auto text = readFileContent(ctx, workspacePath, req.FilePath);
    if (!text) return base::Fail(text.error());
    req.ReadEntireFile = req.StartLine <= 0 && req.EndLine <= 0;
    return Loaded{std::move(*text), nullptr};
  }

  std::string dependencies(const base::Context& ctx, const std::string& path) const {
    const std::string language = ::kemor::util::GetLanguageByFilePath(path);
    if (language != "java" && language != "go" && language != "python") return "";
    auto failed = [&](const std::string& err) {
      ::kemor::common::logging::FromContext(ctx).Errorf("failed to get file dependencies. err: {}", err);
      return std::string();
    };
    auto op = ::kemor::codebase::GetToolKits(fileIndexer.get());
    if (!op) return failed(op.error().String());
    auto result = (*op)->GetFileDependencies({workspacePath, path, language, invocationScenario});
    if (!result.Error.empty()) return failed("failed to get file dependencies: " + result.Error);
    if (result.GraphInfo.empty()) return "";
    return truncateDependencies(result.GraphInfo, dependencyTokenLimit);
  }

  static void addSessionContext(const base::Context& ctx, const std::string& path) {
    const auto* sessionId = ctx.Value(chains::common::CtxKeySessionId);
    if (sessionId == nullptr || sessionId->empty()) return;
    ::kemor::util::session::AddSessionContext(
        *sessionId, {::kemor::util::session::SessionFlowContext{std::string(::kemor::util::session::SessionFlowFileContext), path, 3.0, nullptr}},
        true);
  }

  kit::Reply<ReadFileResponse> read(const base::Context& ctx, const std::shared_ptr<ReadFileRequest>& req) const {
    if (!req) return base::Fail(ToolError(fileTool::ToolInvalidArguments, "request cannot be nil"));
    auto loaded = load(ctx, *req);
    if (!loaded) return base::Fail(loaded.error());
    if (loaded->image) return loaded->image;
    req->ReadEntireFile = req->StartLine <= 0 && req->EndLine <= 0;
    auto lines = SplitLines(loaded->text);
    const auto total = static_cast<int64_t>(lines.size());
    auto [start, end, message] =
        getLineRange(req->StartLine, req->EndLine, total, minLineCount, maxLineCount, req->ReadEntireFile);
    std::string_view content = JoinLines(lines, start, end);
    if (fileTool::CountRunes(content) > kReadFileClipChars) {
      content = fileTool::FirstRunes(content, kReadFileClipChars);
      size_t sum = 0;
      for (int64_t i = start; i <= end; ++i) {
        sum += fileTool::CountRunes(lines[static_cast<size_t>(i - 1)]) + 1;
        if (sum >= kReadFileClipChars) {
          end = i;
          break;
        }
      }
      message += "Clipped because file selection was too many characters. The last line may be cut off.\n";
    }
    message += fmt::format("Contents of {}, from line {}-{} (total {} lines)\n", req->FilePath, start, end, total);
    auto resp = std::make_shared<ReadFileResponse>();
    if (req->ViewDependencies) resp->Dependencies = dependencies(ctx, req->FilePath);
    addSessionContext(ctx, req->FilePath);
    resp->Path = req->FilePath;
    resp->FileContent = ::kemor::util::FormatContentWithLineNumbers(content, start, end);
    resp->StartLine = start;
    resp->EndLine = end;
    resp->TotalLineCount = total;
    resp->IsEntire = start == 1 && end == total;
    resp->Message = std::move(message);
    return resp;
  }

  kit::Reply<ReadFileResponse> readV2(const base::Context& ctx, const std::shared_ptr<ReadFileRequest>& req) const {
    if (!req) return base::Fail(ToolError(fileTool::ToolInvalidArguments, "request cannot be nil"));
    auto loaded = load(ctx, *req);
    if (!loaded) return base::Fail(loaded.error());
    if (loaded->image) return loaded->image;
    req->ReadEntireFile = req->StartLine <= 0 && req->EndLine <= 0;
    auto lines = SplitLines(loaded->text);
    const auto total = static_cast<int64_t>(lines.size());
    int64_t start = 1, end = total;
    if (!req->ReadEntireFile) {
      start = req->StartLine > 0 ? req->StartLine : 1;
      end = req->EndLine > 0 ? req->EndLine : std::max<int64_t>(req->EndLine + total + 1, 1);
      if (start > end) std::swap(start, end);
      start = std::max<int64_t>(std::min(start, total), 1);
      end = std::min(end, total);
    }
    std::string_view content = JoinLines(lines, start, end);
    std::string refusal;
    const size_t chars = fileTool::CountRunes(content);
    const int64_t limit = ::kemor::util::Flags().GetIntConfigValue("tool.read.file.max.read.characters", ::kemor::util::kFlagScopeClient, 100000);
    auto resp = std::make_shared<ReadFileResponse>();
    if (static_cast<int64_t>(chars) > limit) {
      refusal = fmt::format(
          "File content ({} characters) exceeds maximum allowed (100000 characters).\nThe file has {} lines. Please use "
          "start_line and end_line parameters to read shorter range, or use the 'grep_code' tool to search for specific "
          "content.",
          chars, total);
      content = refusal;
    } else {
      resp->Message = fmt::format("Contents of {}, from line {}-{} (total {} lines)\n", req->FilePath, start, end, total);
      if (req->ViewDependencies) resp->Dependencies = dependencies(ctx, req->FilePath);
    }
    addSessionContext(ctx, req->FilePath);
    resp->Path = req->FilePath;
    resp->FileContent = ::kemor::util::FormatContentWithLineNumbers(content, start, end);
    resp->StartLine = start;
    resp->EndLine = end;
    resp->TotalLineCount = total;
    resp->IsEntire = start == 1 && end == total;
    return resp;
  }
};

base::Result<std::shared_ptr<kit::ToolOutput>> ConvertReadOutput(const std::any& out, bool secondForm) {
  const auto* resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(&out);
  if (resp == nullptr || *resp == nullptr) {
    return base::Fail(base::Errorf("expected *ReadFileResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
  }
  const auto& r = **resp;
  auto o = std::make_shared<kit::ToolOutput>();
  o->RawData = *resp;
  if (r.IsImage) {
    o->Content = r.Message;
    agent_graph::definition::ChatMessagePart part;
    part.Type = agent_graph::definition::kPartTypeImageURL;
    part.ImageURL = std::make_shared<agent_graph::definition::ChatMessageImageURL>();
    part.ImageURL->URL = fmt::format("data:{};base64,{}", r.ImageMIMEType, r.ImageBase64);
    o->MultiContent.push_back(std::move(part));
    return o;
  }
  if (secondForm && r.Message.empty()) {
    o->Content = r.FileContent;
    return o;
  }
  o->Content = r.Message + "```\n" + r.FileContent + "\n```\n";
  if (!r.Dependencies.empty()) o->Content += "Dependencies:\n```mermaid\n" + r.Dependencies + "\n```\n";
  return o;
}

std::shared_ptr<kit::ToolInfo> ReadFileInfo(const ReadFileConfig& config, bool secondForm, int maxLineCount) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "read_file";
  info->ReadOnly = true;
  const bool wiki = config.InvocationScenario == kInvocationScenarioWiki;
  const std::string imageSection =
      "\n\nThis tool can also read image files: the image is returned for you to look at. Supported image formats: "
      "jpeg/jpg, png, webp.";
  std::string first = fmt::format(
      "Read the contents of a file and optionally its dependencies. The output includes the file contents, the file "
      "path and a summary of the lines read.\nNote that this call can view at most {} lines at a time and {} lines "
      "minimum.\n\nIMPORTANT: dependencies are critical when modifying the file, generating unit tests or understanding "
      "the code. Make sure you have the COMPLETE context: when the lines you read are not enough, call the tool again "
      "for the lines outside the range. Reading the entire file by giving only the path is recommended; use ranges for "
      "very large files. If the returned content exceeds {} lines, it will be truncated.",
      kReadFileDefaultMaxLineCount, kReadFileMinLineCount, maxLineCount);
  if (secondForm && !wiki) {
    info->Description =
        "Reads a file from the local filesystem. You can access any file directly by using this tool.\nAssume that a "
        "path given by the user is valid; reading a file that does not exist is allowed and returns an error.\n\nMake "
        "sure you have the COMPLETE context: when the lines you read are not enough, call the tool again for the lines "
        "outside the range. Reading the entire file by giving only the path is recommended; use start_line and end_line "
        "for very large files." +
        imageSection;
  } else {
    info->Description = secondForm ? first : first + imageSection;
  }
  auto p = std::make_shared<agent_graph::definition::Schema>();
  p->Type = "object";
  p->Properties["file_path"] = {.Type = "string", .Description = "Absolute path to the file to read. "};
  p->Properties["start_line"] = {.Type = "integer",
                                 .Description = "The line number to start reading from, 1-based. Only provide if the "
                                                "file is too large to read at once."};
  p->Properties["end_line"] = {.Type = "integer",
                               .Description = "The inclusive line number to end reading at, 1-based. Only provide if the "
                                              "file is too large to read at once."};
  if (wiki) {
    p->Properties["view_dependencies"] = {
        .Type = "boolean",
        .Description = "Whether to view the dependencies of the file. Set it when modifying code, generating tests or "
                       "when you need the imported types, interfaces or functions."};
  }
  p->Required = {"file_path"};
  info->Parameters = p;
  return info;
}

std::shared_ptr<fileReader> MakeReader(const ReadFileConfig& config) {
  auto r = std::make_shared<fileReader>();
  r->workspacePath = config.WorkspacePath;
  r->maxLineCount = config.MaxLineCount > 0 ? config.MaxLineCount : kReadFileDefaultMaxLineCount;
  r->fileIndexer = config.FileIndexer;
  r->dependencyTokenLimit = config.DependencyTokenLimit > 0 ? config.DependencyTokenLimit : kDefaultDependencyTokenLimit;
  r->invocationScenario = config.InvocationScenario;
  r->RequestId = config.RequestId;
  r->readFromIde = config.ReadFromIde;
  return r;
}

}  // namespace

std::tuple<int64_t, int64_t, std::string> getLineRange(int64_t s, int64_t e, int64_t total, int minCount, int maxCount,
                                                       bool readEntire) {
  const std::string fewer =
      "Requested to read lines {}-{}, but returning fewer lines to save tokens. Read other lines explicitly as needed.\n";
  if (readEntire) {
    if (maxCount >= total) return {1, total, ""};
    return {1, maxCount, fmt::format(fmt::runtime(fewer), 1, total)};
  }
  if (s <= 0) s = std::max<int64_t>(s + total + 1, 1);
  if (e <= 0) e = std::max<int64_t>(e + total + 1, 1);
  if (e < s) {
    if (e == 1) {
      e = s + minCount - 1;
    } else {
      std::swap(s, e);
    }
  }
  const int64_t requested = e - s + 1;
  const int64_t count = std::clamp<int64_t>(requested, minCount, maxCount);
  int64_t newStart = 0, newEnd = 0;
  if (s <= total) {
    newStart = s;
    newEnd = std::min(s + count - 1, total);
  } else {
    newEnd = total;
    newStart = std::max<int64_t>(total - count + 1, 1);
  }
  std::string message;
  if (s > total || requested < minCount) {
    message = fmt::format("Requested to read lines {}-{}, but returning lines {}-{} to give more context.\n", s, e,
                          newStart, newEnd);
  } else if (requested > maxCount) {
    message = fmt::format(fmt::runtime(fewer), s, e);
  }
  return {newStart, newEnd, message};
}

std::string truncateDependencies(const std::string& text, int tokenLimit) {
  auto tokens = [](size_t bytes) -> int64_t { return bytes > 3 ? static_cast<int64_t>(bytes / 3) : 1; };
  if (text.empty() || tokens(text.size()) <= tokenLimit) return text;
  auto lines = SplitLines(text);
  size_t keep = 1;
  size_t length = lines[0].size();
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t next = length + 1 + lines[i].size();
    if (tokens(next) > tokenLimit) break;
    length = next;
    keep = i + 1;
  }
  std::string out;
  for (size_t i = 0; i < keep; ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out + fmt::format("\n\n[... Dependency information truncated due to {} token limit ...]", tokenLimit);
}

double calculateSimilarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1;
  const std::u32string x = Runes(a), y = Runes(b);
  std::vector<size_t> prev(y.size() + 1), cur(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  const double longer = static_cast<double>(std::max(x.size(), y.size()));
  return 1.0 - static_cast<double>(prev[y.size()]) / longer;
}

std::vector<std::string> getSimilarFileList(const std::vector<file::FileInfo>& entries, const std::string& fileName) {
  std::vector<std::pair<double, std::string>> kept;
  for (const auto& e : entries) {
    double s = calculateSimilarity(e.FileName, fileName);
    if (s > kSimilarityThreshold) kept.emplace_back(s, e.Path);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < kept.size() && i < kMaxSimilarFiles; ++i) out.push_back(kept[i].second);
  return out;
}

base::Result<std::string> readFileContent(const base::Context& ctx, const std::string& workspacePath,
                                          const std::string& filePath) {
  struct stat st {};
  const bool statOk = ::stat(filePath.c_str(), &st) == 0;
  if (statOk && S_ISDIR(st.st_mode)) {
    return base::Fail(ToolError(fileTool::FileNotFound, fmt::format("Cannot read '{}': Is a directory", filePath)));
  }
  if (!::kemor::util::IsKnownTextFile(filePath)) {
    if (auto binary = ::kemor::util::IsBinaryFromPath(filePath, statOk ? &st : nullptr); binary && *binary) {
      return base::Fail(ToolError(fileTool::ToolInvalidArguments, "Cannot read binary file."));
    }
  }
  auto read = ::kemor::util::GetUtf8FileContent(filePath);
  if (!read.encoding.empty()) ReportEncoding(filePath, read.encoding, read.converted);
  if (!read.err) return std::move(read.data);
  const std::string firstError = read.err->String();
  if (IsPermissionText(firstError)) {
    return base::Fail(ToolError(fileTool::FilePermissionDenied, fmt::format("permission denied: {}", filePath)));
  }
  if (std::string normalized = ::kemor::util::NormalizePath(filePath); !normalized.empty() && normalized != filePath) {
    if (!fileTool::RefuseToolRead(normalized)) {
      auto again = ::kemor::util::GetUtf8FileContent(normalized);
      if (!again.encoding.empty()) ReportEncoding(normalized, again.encoding, again.converted);
      if (!again.err) return std::move(again.data);
    }
  }
  const std::string name = pathx::Base(filePath);
  const std::string dir = pathx::Dir(filePath);
  struct stat dirSt {};
  if (::stat(dir.c_str(), &dirSt) == 0 && ::kemor::util::IsSubPath(dir, workspacePath)) {
    if (auto rel = fileTool::RelPath(workspacePath, dir)) {
      if (auto listed = fileTool::ListDir(ctx, workspacePath, *rel)) {
        auto similar = getSimilarFileList(listed->Files, name);
        if (!similar.empty()) {
          return base::Fail(ToolError(
              fileTool::FileNotFound,
              "The file does not exist, but the following similar files are found. Ask the user if they want to read?\n " +
                  ListText(similar)));
        }
      }
    }
  }
  auto same = fileTool::SearchFile(ctx, name, workspacePath, kMaxSameNameFiles, 0);
  if (!same || same->empty()) {
    return base::Fail(ToolError(fileTool::FileNotFound, "failed to read file: " + firstError));
  }
  std::vector<std::string> paths;
  for (const auto& f : *same) paths.push_back(f.Path);
  return base::Fail(ToolError(
      fileTool::FileNotFound,
      "The file does not exist, but the following files with the same name are found. Ask the user if they want to read?\n " +
          ListText(paths)));
}

base::Result<std::shared_ptr<ReadFileResponse>> readImageFile(const std::string& filePath) {
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Fail(ToolError(fileTool::FileNotFound, fmt::format("image file not found: {}", filePath)));
    return base::Fail(ToolError(fileTool::FileNotFound,
                                fmt::format("failed to stat image file: stat {}: {}", filePath, std::strerror(errno))));
  }
  if (S_ISDIR(st.st_mode)) {
    return base::Fail(ToolError(fileTool::ToolInvalidArguments, fmt::format("cannot read image: '{}' is a directory", filePath)));
  }
  auto mime = ::kemor::util::GetImageMIMEType(filePath);
  if (!mime) {
    return base::Fail(ToolError(fileTool::ToolInvalidArguments,
                                fmt::format("failed to detect image type: {}", mime.error().String())));
  }
  if (*mime != "image/png" && *mime != "image/jpeg" && *mime != "image/webp") {
    return base::Fail(ToolError(fileTool::ToolInvalidArguments, fmt::format("unsupported image type: {}", *mime)));
  }
  auto bytes = ::kemor::util::GetFileContent(filePath);
  if (!bytes) {
    if (IsPermissionText(bytes.error().String())) {
      return base::Fail(ToolError(fileTool::FilePermissionDenied, fmt::format("permission denied: {}", filePath)));
    }
    return base::Fail(ToolError(fileTool::FileNotFound, fmt::format("failed to read image file: {}", bytes.error().String())));
  }
  auto compressed = ::kemor::util::CompressImageBytes(*bytes, kImageTargetSize, kImagePixelLimit);
  if (!compressed) {
    return base::Fail(ToolError(fileTool::ToolInternalError,
                                fmt::format("failed to compress image: {}", compressed.error().String())));
  }
  auto resp = std::make_shared<ReadFileResponse>();
  resp->Path = filePath;
  resp->IsImage = true;
  resp->ImageBase64 = encrypt::Base64Encode(*compressed);
  resp->ImageMIMEType = *mime;
  resp->Message = fmt::format("Image file: {}", filePath);
  return resp;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileTool(const ReadFileConfig& config) {
  auto reader = MakeReader(config);
  kit::InvokeFunc<ReadFileRequest, ReadFileResponse> fn = [reader](const base::Context& ctx,
                                                                   std::shared_ptr<ReadFileRequest> req) {
    return reader->read(ctx, req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) { return ConvertReadOutput(out, false); };
  return kit::NewInvokableTool<ReadFileRequest, ReadFileResponse>(ReadFileInfo(config, false, reader->maxLineCount),
                                                                  std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileToolFormIde(ReadFileConfig config) {
  config.ReadFromIde = true;
  return NewReadFileTool(config);
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewReadFileToolFormIdeV2(ReadFileConfig config) {
  config.ReadFromIde = true;
  auto reader = MakeReader(config);
  kit::InvokeFunc<ReadFileRequest, ReadFileResponse> fn = [reader](const base::Context& ctx,
                                                                   std::shared_ptr<ReadFileRequest> req) {
    return reader->readV2(ctx, req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) { return ConvertReadOutput(out, true); };
  return kit::NewInvokableTool<ReadFileRequest, ReadFileResponse>(ReadFileInfo(config, true, reader->maxLineCount),
                                                                  std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::codebase
