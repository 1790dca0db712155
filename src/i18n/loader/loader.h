#pragma once
// The resource loaders: from a file set built into the program, a folder, memory records, and a remote
// service that publishes a metadata document and one file per language.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "i18n/types/types.h"

namespace kemor::common::remoting::client {
class Client;
}

namespace kemor::i18n::loader {

// The language a file name stands for ("messages_en_US.properties" -> "en_US"), or nullopt.
std::optional<types::Language> ExtractLanguageFromFilename(std::string_view name);
// True for a code usable as a file name: two lower-case letters, "_", two upper-case letters.
bool IsSafeLanguageCode(std::string_view lang);

class EmbedLoader final : public types::ResourceLoader {
 public:
  base::Status Close() override { return base::Ok(); }
  base::Result<types::ResourceLoadResult> LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) override;
  base::Result<types::ResourceLoadResult> LoadResourcesTyped(const base::Context& ctx, const types::EmbedLoaderConfig& config);
  std::string Name() const override { return "embed_loader"; }
};

class FileLoader final : public types::ResourceLoader {
 public:
  base::Status Close() override { return base::Ok(); }
  base::Result<types::ResourceLoadResult> LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) override;
  base::Result<types::ResourceLoadResult> LoadResourcesTyped(const base::Context& ctx, const types::FileLoaderConfig& config);
  std::string Name() const override { return "file_loader"; }
};

class MemoryLoader final : public types::ResourceLoader {
 public:
  base::Status Close() override { return base::Ok(); }
  base::Result<types::ResourceLoadResult> LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) override;
  base::Result<types::ResourceLoadResult> LoadResourcesTyped(const base::Context& ctx, const types::MemoryLoaderConfig& config);
  std::string Name() const override { return "memory_loader"; }
};

// One language's entry of the remote metadata document.
struct HTTPMetadata {
  types::ResourceMetadata meta;
  std::string DownloadURL;
  std::string ETag;
  std::string LastModified;
  bool hasMetadataField = false;  // at least one metadata key was present
};

// Serves one load at a time (its cache has no lock of its own).
class RemoteLoader final : public types::ResourceLoader {
 public:
  // A client of its own with a 30-second limit per request.
  RemoteLoader();
  explicit RemoteLoader(std::shared_ptr<common::remoting::client::Client> client);
  base::Status Close() override;
  base::Result<types::ResourceLoadResult> LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) override;
  base::Result<types::ResourceLoadResult> LoadResourcesTyped(const base::Context& ctx, const types::RemoteLoaderConfig& config);
  std::string Name() const override { return "remote_loader"; }

 private:
  struct CachedResource {
    std::map<types::Language, HTTPMetadata> metadata;
    types::Resources resources;
    base::TimePoint cachedAt, expireTime;
  };
  base::Result<std::string> Get(const base::Context& ctx, const types::RemoteLoaderConfig& c, const std::string& url,
                                bool metadata, std::string* contentType);

  std::shared_ptr<common::remoting::client::Client> client_;
  std::map<std::string, CachedResource> cache_;
};

std::shared_ptr<EmbedLoader> NewEmbedLoader();
std::shared_ptr<FileLoader> NewFileLoader();
std::shared_ptr<MemoryLoader> NewMemoryLoader();
std::shared_ptr<RemoteLoader> NewRemoteLoader();
std::shared_ptr<RemoteLoader> NewRemoteLoaderWithClient(std::shared_ptr<common::remoting::client::Client> client);

types::LoaderConfigPair NewEmbedLoaderPair(std::shared_ptr<const types::FileSet> fs, std::string name);
types::LoaderConfigPair NewFileLoaderPair(std::string dir, types::FileFormat format, std::string name);

// The download address of a document entry (absolute addresses as they are; others against the base,
// or against the metadata address's folder when the base is empty).
std::string ResolveURL(const std::string& metadataURL, const std::string& baseURL, const std::string& address);

// Registry of loader constructors by loader type.
class LoaderFactory {
 public:
  using Constructor = std::function<std::shared_ptr<types::ResourceLoader>()>;
  void RegisterLoader(types::LoaderType type, Constructor c);
  base::Result<std::shared_ptr<types::ResourceLoader>> CreateLoader(const types::LoaderType& type) const;

 private:
  std::map<types::LoaderType, Constructor> loaders_;
};
std::shared_ptr<LoaderFactory> NewLoaderFactory();

}  // namespace kemor::i18n::loader
