#include "chat/provider/working_space_file_provider.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/records.h"
#include "util/file_io.h"
#include "util/folders.h"
#include "util/uuid.h"

namespace kemor::chat::provider {

namespace {

constexpr std::string_view kEmptyFileTag = "TAVISH_TAG::EMPTY_FILE";

bool IsPlainId(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string_view FileBaseName(std::string_view fileId) {
  auto cut = fileId.find_last_of("/\\");
  return cut == std::string_view::npos ? fileId : fileId.substr(cut + 1);
}

std::string LocalFileWorkingSpaceFileProvider::GenerateKey(const std::string& id, const std::string& fileId) {
  std::string root = cacheDir_.empty() ? ::kemor::util::GetZarnCachePath() : cacheDir_;
  std::string name = IsPlainId(id) ? id : definition::GetFileId(id);
  name += "__";
  name += FileBaseName(fileId);
  return root + "/workingSpace/" + name;
}

base::Result<std::string> LocalFileWorkingSpaceFileProvider::Get(const std::string&, const std::string& key) {
  if (!::kemor::util::FileExists(key)) return std::string();
  auto read = ::kemor::util::GetUtf8FileContent(key);
  if (!read.encoding.empty()) {
    core::telemetry::EventData data{{"file_path", key},
                                    {"enc_name", read.encoding},
                                    {"encode_result", read.converted ? "true" : "false"}};
    core::stable::GoSafe(
        base::Background(),
        [data = std::move(data)]() mutable { core::telemetry::Report("file-operate-encode", ::kemor::util::NewUUID(), data); },
        core::stable::SceneInlineEdit);
  }
  if (read.err) return std::unexpected(*read.err);
  if (read.data.empty()) return std::string(kEmptyFileTag);
  return std::move(read.data);
}

base::Status LocalFileWorkingSpaceFileProvider::Update(const std::string&, const std::string& key,
                                                       const std::string& content) {
  if (content == kEmptyFileTag) return ::kemor::util::NewFile(key, "");
  return ::kemor::util::NewFile(key, content);
}

base::Status LocalFileWorkingSpaceFileProvider::Delete(const std::string&, const std::string& key) {
  if (std::remove(key.c_str()) != 0) {
    return base::Fail(fmt::format("remove {}: {}", key, std::strerror(errno)));
  }
  return base::Ok();
}

}  // namespace kemor::chat::provider
