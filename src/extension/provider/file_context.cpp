#include "extension/provider/file_context.h"

#include <filesystem>

#include "util/file_io.h"

namespace kemor::extension::provider {

base::Result<std::vector<definition::ContextItem>> FileContextProvider::GetContext(
    const base::Context&, const FileContextRequest& request) const {
  if (request.FilePath.empty()) return base::Fail("no filePath provided");
  auto text = ::kemor::util::ReadFileContentByFilePath(request.FilePath, kFileContextMaxBytes);
  if (!text) return base::Fail(text.error());
  definition::ContextItem item;
  item.identifier = request.FilePath;
  item.key = request.FilePath;
  item.value = std::filesystem::path(request.FilePath).filename().string() + "\n" + *text;
  return std::vector<definition::ContextItem>{std::move(item)};
}

}  // namespace kemor::extension::provider
