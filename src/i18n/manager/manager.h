#pragma once
// The resource manager: message texts by language and key, filled from loaders at creation, refreshed
// from updaters under empty protection, written back to files, with hooks told of every update; and
// the translators that read it.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/logging/logging.h"
#include "i18n/types/types.h"

namespace kemor::i18n::manager {

using types::Arg;

class ResourceExporter {
 public:
  virtual ~ResourceExporter() = default;
  virtual types::Resources Export() const = 0;
  virtual base::Status ExportToFiles(const std::string& dir, const types::FileFormat& format, const std::string& prefix) const = 0;
};

// The global interpolation variables.
class VariableManager {
 public:
  void ClearGlobalVariables();
  bool DeleteGlobalVariable(const std::string& name);
  std::map<std::string, std::string> GetAllGlobalVariables() const;
  std::optional<std::string> GetGlobalVariable(const std::string& name) const;
  void SetGlobalVariable(const std::string& name, std::string value);
  void SetGlobalVariables(const std::map<std::string, std::string>* vars);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> variables_;
};

class Manager;

// Looks keys up in one language of a manager; no fall-back to another language.
class Translator {
 public:
  Translator(std::shared_ptr<const Manager> m, types::TranslatorConfig config);
  bool Exists(const types::TranslationKey& key) const;
  types::Language GetLanguage() const;
  std::string Raw(const types::TranslationKey& key) const;
  void SetLanguage(types::Language lang);
  void SetMissingHandler(types::MissingTranslationHandler h);
  std::string Translate(const types::TranslationKey& key, std::span<const Arg> args = {}) const;
  // The text as a format over the arguments (%s, %d, %v, %q, %%); never fails.
  std::string TranslateF(const types::TranslationKey& key, std::span<const Arg> args = {}) const;
  std::string TranslatePlural(const types::TranslationKey& key, int64_t count, std::span<const Arg> args = {}) const;

 private:
  std::pair<types::Language, types::MissingTranslationHandler> Snapshot() const;
  std::shared_ptr<const Manager> manager_;
  mutable std::shared_mutex mu_;
  types::Language language_;
  types::MissingTranslationHandler missing_;
};

// Formats `format` over the arguments the way Go's fmt does for %s, %d, %v and %q: a verb that does not
// fit its argument prints "%!d(string=x)", a verb without argument "%!s(MISSING)", unused arguments
// "%!(EXTRA string=x)". The text is never handed to a C formatter.
std::string FormatGo(std::string_view format, std::span<const Arg> args);

// Substitutes {name} placeholders from the variables and the (name, value) argument pairs; "\{" and
// "\}" become literal braces when any variable is set.
std::string Interpolate(const std::string& text, std::map<std::string, std::string> vars, std::span<const Arg> args);

class Manager final : public ResourceExporter, public std::enable_shared_from_this<Manager> {
 public:
  // Runs the loaders; fails with no manager when a loader fails.
  static base::Result<std::shared_ptr<Manager>> New(types::ManagerConfig* config);

  void AddUpdateHook(std::shared_ptr<types::UpdateHook> hook);
  void AddUpdater(std::shared_ptr<types::ResourceUpdater> updater);
  bool RemoveUpdater(const std::string& name);

  bool ExistsInLang(const types::Language& lang, const types::TranslationKey& key) const;
  std::optional<std::string> GetRaw(const types::Language& lang, const types::TranslationKey& key) const;
  types::ValuePtr Find(const types::Language& lang, const types::TranslationKey& key) const;
  std::vector<types::Language> GetSupportedLanguages() const;

  types::Resources Export() const override;
  base::Status ExportToFiles(const std::string& dir, const types::FileFormat& format, const std::string& prefix) const override;

  // Metadata.
  std::optional<types::ResourceMetadata> GetMetadata(const types::Language& lang) const;
  types::MetadataMap GetAllMetadata() const;
  void SetMetadata(const types::Language& lang, types::MetadataPtr md);
  // (MD5 hex, size, modification time) of a file.
  static base::Result<std::tuple<std::string, int64_t, base::TimePoint>> CalculateFileHash(const std::string& path);
  std::map<types::Language, base::Error> ValidateIntegrity() const;

  // Variables (forwarded to the variable manager).
  VariableManager& Variables() { return variables_; }
  const VariableManager& Variables() const { return variables_; }

  std::shared_ptr<Translator> NewTranslator(const types::TranslatorConfig* config) const;

  // Runs every updater once; failures are logged, never returned.
  base::Status UpdateResources();

  common::logging::Logger GetLogger() const;
  void SetLogger(const common::logging::Logger* logger);

 private:
  Manager() = default;
  base::Status LoadFromLoaders(const std::vector<types::LoaderConfigPair>& loaders);
  base::Status UpdateFromUpdater(const std::shared_ptr<types::ResourceUpdater>& u);
  bool ShouldSkipUpdate(const types::ResourceUpdate& update) const;
  bool ShouldProtectFromEmpty(const types::Language& lang, size_t current, size_t next, const std::string& updater) const;
  void TriggerHooks(const types::UpdateEvent& event) const;

  mutable std::shared_mutex mu_;  // resources_ and metadata_
  types::Resources resources_;
  types::MetadataMap metadata_;
  mutable std::shared_mutex updatersMu_;
  std::vector<std::shared_ptr<types::ResourceUpdater>> updaters_;
  mutable std::shared_mutex hooksMu_;
  std::vector<std::shared_ptr<types::UpdateHook>> hooks_;
  mutable std::shared_mutex loggerMu_;
  common::logging::Logger logger_;
  VariableManager variables_;
  double emptyProtectionThreshold_ = 0.9;
  mutable std::mutex exportMu_;  // exports share temporary file names
};

}  // namespace kemor::i18n::manager
