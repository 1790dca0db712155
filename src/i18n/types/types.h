#pragma once
// The vocabulary of the localisation module: message records, resource sets, source metadata, loader
// configurations and the interfaces that loaders, updaters and hooks implement. Plain data only.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "common/logging/logging.h"

namespace kemor::i18n::types {

using Language = std::string;
using TranslationKey = std::string;
using FileFormat = std::string;
using LoaderType = std::string;
using UpdateEventType = std::string;

inline constexpr std::string_view kLangEnUS = "en_US";
inline constexpr std::string_view kLangZhCN = "zh_CN";
inline constexpr std::string_view kFormatProperties = "properties";

inline constexpr std::string_view kLoaderFile = "file";
inline constexpr std::string_view kLoaderMemory = "memory";
inline constexpr std::string_view kLoaderRemote = "remote";
inline constexpr std::string_view kLoaderEmbed = "embed";

inline constexpr std::string_view kEventBeforeUpdate = "before_update";
inline constexpr std::string_view kEventAfterUpdate = "after_update";
inline constexpr std::string_view kEventUpdateFailed = "update_failed";
inline constexpr std::string_view kEventEmptyProtected = "empty_protected";

// Only "en_US" and "zh_CN" are valid; other codes are still carried everywhere else.
bool IsValidLanguage(std::string_view lang);
bool IsValidFormat(std::string_view format);
// A dotted key cut at every ".".
std::vector<std::string> SplitKey(std::string_view key);

// One message in one language.
struct TranslationValue {
  std::string Value;
  std::string Zero, One, Other;
  std::map<std::string, std::string> Context;

  const std::string& GetText(const std::string& context) const;
  const std::string& GetPlural(int64_t count) const;
  bool operator==(const TranslationValue&) const = default;
};
void to_json(nlohmann::json& j, const TranslationValue& v);
void from_json(const nlohmann::json& j, TranslationValue& v);

// A stored value is shared and never changed in place; null stands for a JSON null entry.
using ValuePtr = std::shared_ptr<const TranslationValue>;
using LanguageMap = std::unordered_map<TranslationKey, ValuePtr>;
using Resources = std::unordered_map<Language, LanguageMap>;

// A deep copy (new records and maps).
Resources CopyResources(const Resources& r);
LanguageMap CopyLanguageMap(const LanguageMap& m);
ValuePtr MakeValue(std::string text);

// One language's source.
struct ResourceMetadata {
  Language language;
  std::string FilePath;
  std::string MD5Hash;
  int64_t FileSize = 0;
  base::TimePoint ModTime{};
  base::TimePoint LoadTime{};
  int64_t KeyCount = 0;
  FileFormat fileFormat;
  std::string Version;
};
using MetadataPtr = std::shared_ptr<ResourceMetadata>;
using MetadataMap = std::map<Language, MetadataPtr>;
void to_json(nlohmann::ordered_json& j, const ResourceMetadata& m);
void from_json(const nlohmann::json& j, ResourceMetadata& m);
// New records for every non-null entry.
MetadataMap CopyMetadata(const MetadataMap& m);

// RFC 3339 with up to nine fractional digits (trailing zeros dropped); the zero time is
// 0001-01-01T00:00:00Z.
std::string FormatTime(base::TimePoint t);
base::Result<base::TimePoint> ParseTime(std::string_view text);

struct ResourceLoadResult {
  Resources resources;
  MetadataMap metadata;
};
using ResourceUpdate = ResourceLoadResult;

struct UpdateEvent {
  UpdateEventType Type;
  std::string UpdaterName;
  std::shared_ptr<const Resources> OldResources;
  std::shared_ptr<const Resources> NewResources;
  std::optional<base::Error> Error;
  std::string Message;
};

using MissingTranslationHandler = std::function<std::string(const Language&, const TranslationKey&)>;
std::string DefaultMissingHandler(const Language& lang, const TranslationKey& key);

struct TranslatorConfig {
  Language language;
  MissingTranslationHandler MissingHandler;
  void SetDefaults();
};

// A message argument: a name (text) followed by its value, in pairs.
using Arg = std::variant<std::string, int64_t, double, bool>;
// The value's default text form.
std::string ArgText(const Arg& a);

// A read-only file set built into the program.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};
class FileSet {
 public:
  explicit FileSet(std::vector<EmbeddedFile> files);
  // Files sorted by path.
  std::span<const EmbeddedFile> Files() const { return files_; }
  const EmbeddedFile* Open(std::string_view path) const;

 private:
  std::vector<EmbeddedFile> files_;
};

class ILoaderConfig {
 public:
  virtual ~ILoaderConfig() = default;
  virtual LoaderType GetLoaderType() const = 0;
  virtual base::Status Validate() const = 0;
};

struct FileLoaderConfig final : ILoaderConfig {
  std::string ResourcePath;
  FileFormat fileFormat;
  bool Recursive = false;
  LoaderType GetLoaderType() const override { return std::string(kLoaderFile); }
  base::Status Validate() const override;
};

struct MemoryLoaderConfig final : ILoaderConfig {
  std::optional<Resources> resources;  // nullopt: nil
  LoaderType GetLoaderType() const override { return std::string(kLoaderMemory); }
  base::Status Validate() const override;
};

struct RemoteLoaderConfig final : ILoaderConfig {
  std::string URL;
  std::string BaseURL;
  std::map<std::string, std::string> Headers;
  int TimeoutSeconds = 0;
  int RetryCount = 0;
  int CacheDuration = 0;
  std::string AuthToken;
  FileFormat fileFormat;
  // Downloads must come from the metadata's own origin over https (plain http only on loopback).
  bool SameOriginOnly = true;
  LoaderType GetLoaderType() const override { return std::string(kLoaderRemote); }
  base::Status Validate() const override;
};
void to_json(nlohmann::json& j, const RemoteLoaderConfig& c);

struct EmbedLoaderConfig final : ILoaderConfig {
  std::shared_ptr<const FileSet> FS;
  LoaderType GetLoaderType() const override { return std::string(kLoaderEmbed); }
  base::Status Validate() const override;
};

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  virtual base::Status Close() = 0;
  virtual base::Result<ResourceLoadResult> LoadResources(const base::Context& ctx, const ILoaderConfig& config) = 0;
  virtual std::string Name() const = 0;
  virtual std::vector<FileFormat> SupportedFormats() const { return {std::string(kFormatProperties)}; }
};

class ResourceUpdater {
 public:
  virtual ~ResourceUpdater() = default;
  // An update, nullopt when there is none, or an error.
  virtual base::Result<std::optional<ResourceUpdate>> FetchUpdates() = 0;
  virtual MetadataMap GetLastMetadata() const = 0;
  virtual std::string Name() const = 0;
  virtual bool ShouldUpdate() const = 0;
};

class UpdateHook {
 public:
  virtual ~UpdateHook() = default;
  virtual std::string Name() const = 0;
  virtual void OnUpdate(const UpdateEvent& event) = 0;
};

struct LoaderConfigPair {
  std::shared_ptr<ResourceLoader> Loader;
  std::shared_ptr<ILoaderConfig> Config;
  std::string Name;
};

struct ManagerConfig {
  std::vector<LoaderConfigPair> Loaders;
  std::vector<std::shared_ptr<ResourceUpdater>> Updaters;
  std::vector<std::shared_ptr<UpdateHook>> OnUpdate;
  std::optional<common::logging::Logger> Logger;
  double EmptyProtectionThreshold = 0;
};

extern const base::Error ErrNoResourcesProvided;

}  // namespace kemor::i18n::types
