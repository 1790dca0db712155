#include "prompt/attached_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/errors/errors.h"
#include "ide/file_content.h"
#include "util/file_io.h"
#include "util/file_kind.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace kemor::prompt::attached_section {
namespace {

base::Error FileReadError(int64_t code, std::string message) {
  return core::errors::AsError(core::errors::New(code, std::move(message)));
}

// True when the file cannot be read for lack of permission.
bool PermissionDenied(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

const ContextItemDetail* FirstItemOf(const ContextDetail& d) {
  return d.ContextItems.empty() ? nullptr : d.ContextItems.front().get();
}

// Extra "contentData": a non-empty text, or any other value but null.
bool CarriesContentData(const ContextItemDetail& item) {
  auto it = item.Extra.find("contentData");
  if (it == item.Extra.end() || it->second.is_null()) return false;
  return !it->second.is_string() || !it->second.get_ref<const std::string&>().empty();
}

bool IsPicture(const ContextItemDetail& item) {
  auto it = item.Extra.find("fileType");
  return it != item.Extra.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == "image";
}

// "'key' " before the question, unless the question already names the key.
void NameInQuestion(std::string& query, const ContextDetail& d) {
  const ContextItemDetail* item = FirstItemOf(d);
  if (!item || item->ItemKey.empty() || query.find(item->ItemKey) != std::string::npos) return;
  query = "'" + item->ItemKey + "' " + query;
}

// "'key' <note>\n" before the question, whatever it holds.
void LineBeforeQuestion(std::string& query, const ContextDetail& d, std::string_view note) {
  const ContextItemDetail* item = FirstItemOf(d);
  if (!item || item->ItemKey.empty()) return;
  query = fmt::format("'{}' {}\n{}", item->ItemKey, note, query);
}

// The rendered file details of a user prompt: each read when it arrived without content, shown whole while
// the total stays within the limit and by its title otherwise.
void AppendFiles(const base::Context& ctx, CoderAgentUserPromptInput& input, const std::vector<ContextDetail*>& files,
                 std::string& block) {
  size_t total = 0;
  for (ContextDetail* d : files) {
    ContextItemDetail* item = d->ContextItems.empty() ? nullptr : d->ContextItems.front().get();
    if (!item) {
      block += d->RenderedContent;
      continue;
    }
    bool picture = IsPicture(*item);
    bool readFailed = false;
    if (!picture && !CarriesContentData(*item)) {
      auto text = ReadFileContentFromIde(ctx, item->ItemKey, input.WorkspacePath, input.RequestId);
      if (text) {
        item->ItemContent = std::move(*text);
      } else {
        readFailed = true;
      }
    }
    if (readFailed || picture) {
      d->renderTitleOnly();
    } else {
      d->renderForCommonAgent();
      size_t count = util::RuneCount(d->RenderedContent);
      if (total + count > kAttachedFilesCharLimit) {
        d->renderTitleOnly();
      } else {
        total += count;
      }
    }
    block += d->RenderedContent;
    NameInQuestion(input.UserInputQuery, *d);
  }
}

}  // namespace
}  // namespace kemor::prompt::attached_section

namespace kemor::prompt {

void renderAdditionData(const base::Context& ctx, CoderAgentUserPromptInput& input) {
  std::vector<ContextDetail*> files, modifiedFiles, attachments, selectedCodes, commits, folders, domElements, terminals;
  for (const auto& d : input.ContextDetails) {
    if (!d) continue;
    const std::string& name = d->ProviderName;
    if (name == "file") {
      files.push_back(d.get());
    } else if (name == "modifiedFile") {
      modifiedFiles.push_back(d.get());
    } else if (name == "attachment") {
      attachments.push_back(d.get());
    } else if (name == "selectedCode") {
      selectedCodes.push_back(d.get());
    } else if (name == "gitCommit") {
      commits.push_back(d.get());
    } else if (name == "folder") {
      folders.push_back(d.get());
    } else if (name == "domElement") {
      domElements.push_back(d.get());
    } else if (name == "terminal") {
      terminals.push_back(d.get());
    }
  }
  auto appendRendered = [](std::string& block, ContextDetail* d) {
    d->renderForCommonAgent();
    block += d->RenderedContent;
  };

  std::string block;
  if (!files.empty() || !attachments.empty() || !modifiedFiles.empty()) {
    block += "<attached_files>\n";
    attached_section::AppendFiles(ctx, input, files, block);
    for (ContextDetail* d : attachments) {
      appendRendered(block, d);
      attached_section::NameInQuestion(input.UserInputQuery, *d);
    }
    for (ContextDetail* d : modifiedFiles) appendRendered(block, d);
    block += "</attached_files>\n";
  }
  if (!selectedCodes.empty()) {
    block += "<selected_codes>\n";
    for (ContextDetail* d : selectedCodes) appendRendered(block, d);
    block += "</selected_codes>\n";
  }
  if (!commits.empty()) {
    block += "<git_commits>\n";
    for (ContextDetail* d : commits) appendRendered(block, d);
    block += "</git_commits>\n";
  }
  if (!folders.empty()) {
    block += "Here are some folder(s) I manually attached to my message:\n";
    for (ContextDetail* d : folders) {
      appendRendered(block, d);
      attached_section::LineBeforeQuestion(input.UserInputQuery, *d, "(see above for folder content)");
    }
  }
  size_t domTotal = 0;
  for (ContextDetail* d : domElements) {
    d->renderForCommonAgent();
    domTotal += util::RuneCount(d->RenderedContent);
    if (domTotal > kDomElementsCharLimit) break;
    block += d->RenderedContent;
    attached_section::LineBeforeQuestion(input.UserInputQuery, *d, "(see above for dom element content)");
  }
  for (ContextDetail* d : terminals) appendRendered(block, d);
  for (const auto& d : input.ContextDetails) {
    if (!d) continue;
    const std::string& name = d->ProviderName;
    if (name == "codeChanges" || name == "teamDocs" || name == "codebase" || name == "database") appendRendered(block, d.get());
  }
  input.UserInputQuery = ParseUserQueryWithContexts(input.UserInputQuery, input.ContextDetails);
  input.AdditionalData = std::move(block);
}

base::Result<std::string> ReadFileContentFromIde(const base::Context& ctx, const std::string& path,
                                                 const std::string& workspacePath, const std::string& requestId) {
  if (auto text = ide::GetFileContent(ctx, path, workspacePath, requestId)) return text;
  return readFileContent(path);
}

base::Result<std::string> readFileContent(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return base::Fail(attached_section::FileReadError(30404, fmt::format("Cannot read '{}': Is a directory", path)));
  }
  if (!util::IsKnownTextFile(path)) {
    auto binary = util::IsBinaryFromPath(path);
    if (binary && *binary) return base::Fail(attached_section::FileReadError(40400, "Cannot read binary file."));
  }
  auto first = util::GetUtf8FileContent(path);
  if (!first.err) return std::move(first.data);
  if (attached_section::PermissionDenied(path)) {
    return base::Fail(attached_section::FileReadError(30403, fmt::format("permission denied: {}", path)));
  }
  if (std::string normalized = util::NormalizePath(path); !normalized.empty()) {
    auto second = util::GetUtf8FileContent(normalized);
    if (!second.err) return std::move(second.data);
  }
  return base::Fail(attached_section::FileReadError(30404, fmt::format("failed to read file: {}", first.err->String())));
}

}  // namespace kemor::prompt
