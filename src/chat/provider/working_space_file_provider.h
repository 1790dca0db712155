#pragma once
// The content store of working-space file records: one plain file per record in the folder
// "workingSpace" of the engine's cache folder. A record's key (its file's path) is made once, when the
// record is created, and every later access goes through the stored key.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::chat::provider {

class WorkingSpaceFileProvider {
 public:
  virtual ~WorkingSpaceFileProvider() = default;
  virtual base::Status Delete(const std::string& id, const std::string& key) = 0;
  virtual std::string GenerateKey(const std::string& id, const std::string& fileId) = 0;
  // The content in tag form: an empty file reads as the empty-file tag, a missing one as empty.
  virtual base::Result<std::string> Get(const std::string& id, const std::string& key) = 0;
  // The empty-file tag writes an empty file.
  virtual base::Status Update(const std::string& id, const std::string& key, const std::string& content) = 0;
};

class LocalFileWorkingSpaceFileProvider : public WorkingSpaceFileProvider {
 public:
  // cacheDir: the folder that holds "workingSpace"; empty for the engine's cache folder.
  explicit LocalFileWorkingSpaceFileProvider(std::string cacheDir = {}) : cacheDir_(std::move(cacheDir)) {}

  base::Status Delete(const std::string& id, const std::string& key) override;
  // <cache>/workingSpace/<id>__<base name of fileId>. An id with characters outside [A-Za-z0-9_-] is
  // replaced by its SHA-256 hex, so the key stays inside the folder.
  std::string GenerateKey(const std::string& id, const std::string& fileId) override;
  base::Result<std::string> Get(const std::string& id, const std::string& key) override;
  base::Status Update(const std::string& id, const std::string& key, const std::string& content) override;

 private:
  std::string cacheDir_;
};

// The part of a path after its last "/" or "\".
std::string_view FileBaseName(std::string_view fileId);

}  // namespace kemor::chat::provider
