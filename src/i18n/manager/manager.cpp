#include "i18n/manager/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/task_pool.h"
#include "i18n/loader/loader.h"
#include "i18n/serializer/serializer.h"

namespace kemor::i18n::manager {
namespace lg = common::logging;
using types::Language;
using types::Resources;

// ---- variables ----

void VariableManager::ClearGlobalVariables() {
  std::unique_lock lock(mu_);
  variables_ = {};
}

bool VariableManager::DeleteGlobalVariable(const std::string& name) {
  std::unique_lock lock(mu_);
  return variables_.erase(name) > 0;
}

std::map<std::string, std::string> VariableManager::GetAllGlobalVariables() const {
  std::shared_lock lock(mu_);
  return variables_;
}

std::optional<std::string> VariableManager::GetGlobalVariable(const std::string& name) const {
  std::shared_lock lock(mu_);
  if (auto it = variables_.find(name); it != variables_.end()) return it->second;
  return std::nullopt;
}

void VariableManager::SetGlobalVariable(const std::string& name, std::string value) {
  if (name.empty()) return;
  std::unique_lock lock(mu_);
  variables_[name] = std::move(value);
}

void VariableManager::SetGlobalVariables(const std::map<std::string, std::string>* vars) {
  if (!vars) return;
  std::unique_lock lock(mu_);
  for (const auto& [k, v] : *vars) {
    if (!k.empty()) variables_[k] = v;
  }
}

// ---- formatting ----

namespace {

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string TypeName(const Arg& a) {
  switch (a.index()) {
    case 0: return "string";
    case 1: return "int";
    case 2: return "float64";
    default: return "bool";
  }
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string BadVerb(char verb, const Arg& a) { return fmt::format("%!{}({}={})", verb, TypeName(a), types::ArgText(a)); }

}  // namespace

std::string FormatGo(std::string_view f, std::span<const Arg> args) {
  std::string out;
  out.reserve(f.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'v':
        out += types::ArgText(a);
        break;
      case 's':
        out += a.index() == 0 ? std::get<std::string>(a) : BadVerb(verb, a);
        break;
      case 'q':
        out += a.index() == 0 ? Quote(std::get<std::string>(a)) : BadVerb(verb, a);
        break;
      case 'd':
        out += a.index() == 1 ? std::to_string(std::get<int64_t>(a)) : BadVerb(verb, a);
        break;
      case 't':
        out += a.index() == 3 ? types::ArgText(a) : BadVerb(verb, a);
        break;
      case 'f':
        out += a.index() == 2 ? fmt::format("{:.6f}", std::get<double>(a)) : BadVerb(verb, a);
        break;
      default:
        out += BadVerb(verb, a);
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += TypeName(args[k]) + "=" + types::ArgText(args[k]);
    }
    out += ")";
  }
  return out;
}

std::string Interpolate(const std::string& text, std::map<std::string, std::string> vars, std::span<const Arg> args) {
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i].index() != 0) continue;
    vars[std::get<std::string>(args[i])] = types::ArgText(args[i + 1]);
  }
  if (vars.empty()) return text;
  static const std::string kOpen = std::string(1, '\0') + "ESCAPED_OPEN_BRACE" + std::string(1, '\0');
  static const std::string kClose = std::string(1, '\0') + "ESCAPED_CLOSE_BRACE" + std::string(1, '\0');
  std::string s = ReplaceAll(ReplaceAll(text, "\\{", kOpen), "\\}", kClose);
  if (s.find('{') != std::string::npos) {
    for (const auto& [name, value] : vars) s = ReplaceAll(std::move(s), "{" + name + "}", value);
  }
  return ReplaceAll(ReplaceAll(std::move(s), kOpen, "{"), kClose, "}");
}

// ---- translator ----

Translator::Translator(std::shared_ptr<const Manager> m, types::TranslatorConfig config)
    : manager_(std::move(m)), language_(std::move(config.language)), missing_(std::move(config.MissingHandler)) {}

std::pair<Language, types::MissingTranslationHandler> Translator::Snapshot() const {
  std::shared_lock lock(mu_);
  return {language_, missing_};
}

bool Translator::Exists(const types::TranslationKey& key) const { return manager_->ExistsInLang(Snapshot().first, key); }

Language Translator::GetLanguage() const { return Snapshot().first; }

void Translator::SetLanguage(Language lang) {
  std::unique_lock lock(mu_);
  language_ = std::move(lang);
}

void Translator::SetMissingHandler(types::MissingTranslationHandler h) {
  if (!h) return;
  std::unique_lock lock(mu_);
  missing_ = std::move(h);
}

std::string Translator::Raw(const types::TranslationKey& key) const {
  auto [lang, missing] = Snapshot();
  if (auto v = manager_->Find(lang, key)) return v->Value;
  return missing(lang, key);
}

std::string Translator::Translate(const types::TranslationKey& key, std::span<const Arg> args) const {
  auto [lang, missing] = Snapshot();
  auto v = manager_->Find(lang, key);
  if (!v) return missing(lang, key);
  return Interpolate(v->Value, manager_->Variables().GetAllGlobalVariables(), args);
}

std::string Translator::TranslateF(const types::TranslationKey& key, std::span<const Arg> args) const {
  auto [lang, missing] = Snapshot();
  auto v = manager_->Find(lang, key);
  if (!v) return missing(lang, key);
  if (args.empty()) return v->Value;
  return FormatGo(v->Value, args);
}

std::string Translator::TranslatePlural(const types::TranslationKey& key, int64_t count, std::span<const Arg> args) const {
  auto [lang, missing] = Snapshot();
  auto v = manager_->Find(lang, key);
  if (!v) return missing(lang, key);
  return Interpolate(v->GetPlural(count), manager_->Variables().GetAllGlobalVariables(), args);
}

// ---- manager ----

base::Result<std::shared_ptr<Manager>> Manager::New(types::ManagerConfig* config) {
  if (!config) return base::Fail("config cannot be nil");
  if (!config->Logger) config->Logger = lg::Default().Named("i18n");
  if (config->EmptyProtectionThreshold == 0) config->EmptyProtectionThreshold = 0.9;
  std::shared_ptr<Manager> m(new Manager());
  m->logger_ = *config->Logger;
  m->emptyProtectionThreshold_ = config->EmptyProtectionThreshold;
  base::Status st = config->Loaders.empty() ? base::Fail(types::ErrNoResourcesProvided) : m->LoadFromLoaders(config->Loaders);
  if (!st) return base::Fail(st.error().Wrap("failed to load initial resources"));
  for (auto& u : config->Updaters) m->AddUpdater(u);
  for (auto& h : config->OnUpdate) m->AddUpdateHook(h);
  return m;
}

lg::Logger Manager::GetLogger() const {
  std::shared_lock lock(loggerMu_);
  return logger_;
}

void Manager::SetLogger(const lg::Logger* logger) {
  if (!logger) return;
  std::unique_lock lock(loggerMu_);
  logger_ = *logger;
}

void Manager::AddUpdateHook(std::shared_ptr<types::UpdateHook> hook) {
  if (!hook) return;
  std::unique_lock lock(hooksMu_);
  hooks_.push_back(std::move(hook));
}

void Manager::AddUpdater(std::shared_ptr<types::ResourceUpdater> updater) {
  if (!updater) return;
  std::unique_lock lock(updatersMu_);
  updaters_.push_back(std::move(updater));
}

bool Manager::RemoveUpdater(const std::string& name) {
  std::unique_lock lock(updatersMu_);
  for (auto it = updaters_.begin(); it != updaters_.end(); ++it) {
    if ((*it)->Name() == name) {
      updaters_.erase(it);
      return true;
    }
  }
  return false;
}

base::Status Manager::LoadFromLoaders(const std::vector<types::LoaderConfigPair>& loaders) {
  auto log = GetLogger();
  Resources acc;
  types::MetadataMap accMeta;
  for (size_t i = 0; i < loaders.size(); ++i) {
    const auto& pair = loaders[i];
    if (!pair.Loader || !pair.Config) return base::Failf("loader {} is incomplete", i);
    std::string name = pair.Name.empty() ? fmt::format("loader_{}_{}", i, pair.Loader->Name()) : pair.Name;
    log.Infow("Loading resources from loader", {lg::Str("loader_name", name), lg::Str("loader_type", pair.Config->GetLoaderType())});
    if (auto st = pair.Config->Validate(); !st) {
      log.Errorw("Loader config validation failed", {lg::Str("loader_name", name), lg::Str("error", st.error().String())});
      return base::Fail(st.error().Wrap(fmt::format("loader {} config validation failed", name)));
    }
    auto r = pair.Loader->LoadResources(base::Background(), *pair.Config);
    if (!r) {
      log.Errorw("Failed to load resources from loader", {lg::Str("loader_name", name), lg::Str("error", r.error().String())});
      return base::Fail(r.error().Wrap(fmt::format("failed to load resources from loader {}", name)));
    }
    for (auto& [lang, m] : r->resources) {
      auto& target = acc[lang];
      int64_t added = 0, overwritten = 0;
      for (auto& [k, v] : m) {
        auto copy = v ? std::make_shared<const types::TranslationValue>(*v) : nullptr;
        if (target.insert_or_assign(k, std::move(copy)).second) {
          ++added;
        } else {
          ++overwritten;
        }
      }
      log.Debugw("Merged resources for language", {lg::Str("loader_name", name), lg::Str("language", lang),
                                                   lg::Int("new_keys", added), lg::Int("overwritten_keys", overwritten)});
    }
    auto now = base::Now();
    for (auto& [lang, md] : r->metadata) {
      if (!md) continue;
      auto copy = std::make_shared<types::ResourceMetadata>(*md);
      copy->LoadTime = now;
      copy->Version = copy->Version.empty() ? name : fmt::format("{}_{}", copy->Version, name);
      accMeta[lang] = std::move(copy);
    }
    log.Infow("Successfully loaded resources from loader",
              {lg::Str("loader_name", name), lg::Int("languages_loaded", static_cast<int64_t>(r->resources.size())),
               lg::Int("total_languages", static_cast<int64_t>(acc.size()))});
  }
  const auto totalLanguages = static_cast<int64_t>(acc.size());
  {
    std::unique_lock lock(mu_);
    resources_ = std::move(acc);
  }
  for (auto& [lang, md] : accMeta) SetMetadata(lang, md);
  log.Infow("Successfully loaded all resources from loaders",
            {lg::Int("total_loaders", static_cast<int64_t>(loaders.size())), lg::Int("total_languages", totalLanguages)});
  return base::Ok();
}

types::ValuePtr Manager::Find(const Language& lang, const types::TranslationKey& key) const {
  std::shared_lock lock(mu_);
  auto l = resources_.find(lang);
  if (l == resources_.end()) return nullptr;
  auto k = l->second.find(key);
  return k == l->second.end() ? nullptr : k->second;
}

bool Manager::ExistsInLang(const Language& lang, const types::TranslationKey& key) const {
  std::shared_lock lock(mu_);
  auto l = resources_.find(lang);
  return l != resources_.end() && l->second.count(key) > 0;
}

std::optional<std::string> Manager::GetRaw(const Language& lang, const types::TranslationKey& key) const {
  if (auto v = Find(lang, key)) return v->Value;
  return std::nullopt;
}

std::vector<Language> Manager::GetSupportedLanguages() const {
  std::shared_lock lock(mu_);
  std::vector<Language> out;
  for (const auto& [lang, m] : resources_) out.push_back(lang);
  return out;
}

Resources Manager::Export() const {
  std::shared_lock lock(mu_);
  return types::CopyResources(resources_);
}

namespace {

base::Status WriteViaTemp(const std::string& path, std::string_view data, const char* writeMsg, const char* renameMsg) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  int err = errno;
  if (ok) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        ok = false;
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && ok) {
      err = errno;
      ok = false;
    }
  }
  if (!ok) return base::Fail(base::Error(std::strerror(err)).Wrap(fmt::format(fmt::runtime(writeMsg), tmp)));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::Error(std::strerror(err)).Wrap(fmt::format(fmt::runtime(renameMsg), path)));
  }
  return base::Ok();
}

}  // namespace

base::Status Manager::ExportToFiles(const std::string& dir, const types::FileFormat& format, const std::string& prefix) const {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(base::Error(ec.message()).Wrap(fmt::format("failed to create directory {}", dir)));
  ::chmod(dir.c_str(), 0755);
  if (format != types::kFormatProperties) return base::Failf("unsupported file format: {}", format);
  auto log = GetLogger();
  std::lock_guard exportLock(exportMu_);
  size_t count = 0;
  {
    std::shared_lock lock(mu_);
    for (const auto& [lang, m] : resources_) {
      // Language codes become file names: only plain codes are written.
      if (!loader::IsSafeLanguageCode(lang)) {
        log.Warnw("Skipping language with an unsafe code", {lg::Str("language", lang)});
        continue;
      }
      std::string name = prefix.empty() ? lang + ".properties" : prefix + "-" + lang + ".properties";
      auto content = serializer::Serialize(format, m);
      if (!content) return base::Fail(content.error().Wrap("failed to generate content").Wrap(fmt::format("failed to export language {}", lang)));
      if (auto st = WriteViaTemp(dir + "/" + name, *content, "failed to write temp file {}", "failed to rename temp file to {}"); !st) {
        return base::Fail(st.error().Wrap(fmt::format("failed to export language {}", lang)));
      }
      ++count;
      log.Debugw("Exported language to file", {lg::Str("language", lang), lg::Str("directory", dir), lg::Str("format", format)});
    }
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [lang, md] : GetAllMetadata()) {
    if (!loader::IsSafeLanguageCode(lang)) continue;
    doc[lang] = *md;
  }
  std::string file = dir + "/" + (prefix.empty() ? std::string("metadata.json") : prefix + "-metadata.json");
  if (auto st = WriteViaTemp(file, doc.dump(2), "failed to write temp metadata file {}", "failed to rename temp metadata file to {}"); !st) {
    return base::Fail(st.error().Wrap("failed to export metadata"));
  }
  log.Debugw("Exported metadata to file", {lg::Str("file", file), lg::Int("languages", static_cast<int64_t>(doc.size()))});
  log.Infow("Successfully exported all languages to files", {lg::Str("directory", dir), lg::Int("language_count", static_cast<int64_t>(count))});
  return base::Ok();
}

std::optional<types::ResourceMetadata> Manager::GetMetadata(const Language& lang) const {
  std::shared_lock lock(mu_);
  if (auto it = metadata_.find(lang); it != metadata_.end() && it->second) return *it->second;
  return std::nullopt;
}

types::MetadataMap Manager::GetAllMetadata() const {
  std::shared_lock lock(mu_);
  return types::CopyMetadata(metadata_);
}

void Manager::SetMetadata(const Language& lang, types::MetadataPtr md) {
  std::unique_lock lock(mu_);
  metadata_[lang] = std::move(md);
}

base::Result<std::tuple<std::string, int64_t, base::TimePoint>> Manager::CalculateFileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", path, std::strerror(errno));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Failf("stat {}: {}", path, std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0) EVP_DigestUpdate(md.get(), buf, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return base::Failf("read {}: input/output error", path);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(md.get(), out, &n);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
  auto mtime = base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::make_tuple(hex, static_cast<int64_t>(st.st_size), mtime);
}

std::map<Language, base::Error> Manager::ValidateIntegrity() const {
  std::vector<Language> langs;
  {
    std::shared_lock lock(mu_);
    for (const auto& [lang, md] : metadata_) langs.push_back(lang);
  }
  std::map<Language, base::Error> out;
  for (const auto& lang : langs) {
    auto md = GetMetadata(lang);
    if (!md || md->FilePath.empty()) {
      out.emplace(lang, base::Errorf("no metadata found for language {}", lang));
      continue;
    }
    auto h = CalculateFileHash(md->FilePath);
    if (!h) {
      out.emplace(lang, h.error().Wrap("failed to calculate file hash"));
      continue;
    }
    if (std::get<0>(*h) != md->MD5Hash) {
      out.emplace(lang, base::Errorf("file integrity check failed: MD5 mismatch for {} (expected: {}, actual: {})", md->FilePath,
                                     md->MD5Hash, std::get<0>(*h)));
    }
  }
  return out;
}

std::shared_ptr<Translator> Manager::NewTranslator(const types::TranslatorConfig* config) const {
  types::TranslatorConfig c = config ? *config : types::TranslatorConfig{};
  c.SetDefaults();
  return std::make_shared<Translator>(shared_from_this(), std::move(c));
}

base::Status Manager::UpdateResources() {
  std::vector<std::shared_ptr<types::ResourceUpdater>> updaters;
  {
    std::shared_lock lock(updatersMu_);
    updaters = updaters_;
  }
  for (const auto& u : updaters) {
    if (auto st = UpdateFromUpdater(u); !st) {
      GetLogger().Errorw("Failed to update resources from updater", {lg::Str("updater", u->Name()), lg::Str("error", st.error().String())});
    }
  }
  return base::Ok();
}

bool Manager::ShouldSkipUpdate(const types::ResourceUpdate& update) const {
  if (update.metadata.empty()) return false;
  std::shared_lock lock(mu_);
  if (metadata_.empty()) return false;
  for (const auto& [lang, md] : update.metadata) {
    if (!md) continue;
    auto it = metadata_.find(lang);
    if (it == metadata_.end() || !it->second || it->second->MD5Hash != md->MD5Hash) return false;
  }
  for (const auto& [lang, md] : metadata_) {
    if (!update.metadata.contains(lang)) return false;
  }
  return true;
}

bool Manager::ShouldProtectFromEmpty(const Language& lang, size_t current, size_t next, const std::string& updater) const {
  auto log = GetLogger();
  if (next == 0 && current > 0) {
    log.Debugw("Empty protection: complete empty detected",
               {lg::Str("language", lang), lg::Str("updater", updater), lg::Int("current_keys", static_cast<int64_t>(current))});
    return true;
  }
  if (next > 0 && current > 0) {
    double ratio = (static_cast<double>(current) - static_cast<double>(next)) / static_cast<double>(current);
    if (ratio > emptyProtectionThreshold_) {
      log.Debugw("Empty protection: significant reduction detected",
                 {lg::Str("language", lang), lg::Str("updater", updater), lg::Int("current_keys", static_cast<int64_t>(current)),
                  lg::Int("new_keys", static_cast<int64_t>(next)), lg::Float("reduction_ratio", ratio),
                  lg::Float("threshold", emptyProtectionThreshold_)});
      return true;
    }
  }
  if (current >= 50 && next < 10) {
    log.Debugw("Empty protection: minimum threshold protection",
               {lg::Str("language", lang), lg::Str("updater", updater), lg::Int("current_keys", static_cast<int64_t>(current)),
                lg::Int("new_keys", static_cast<int64_t>(next))});
    return true;
  }
  return false;
}

base::Status Manager::UpdateFromUpdater(const std::shared_ptr<types::ResourceUpdater>& u) {
  if (!u->ShouldUpdate()) return base::Ok();
  const std::string name = u->Name();
  TriggerHooks({std::string(types::kEventBeforeUpdate), name, nullptr, nullptr, std::nullopt, ""});
  auto old = std::make_shared<const Resources>(Export());
  auto fetched = u->FetchUpdates();
  if (!fetched) {
    TriggerHooks({std::string(types::kEventUpdateFailed), name, old, nullptr, fetched.error(), ""});
    return base::Fail(fetched.error());
  }
  if (!fetched->has_value()) return base::Ok();
  const types::ResourceUpdate& update = **fetched;
  if (ShouldSkipUpdate(update)) {
    GetLogger().Debugw("Skipping update based on metadata comparison", {lg::Str("updater", name)});
    return base::Ok();
  }
  // Empty protection: a language that shrank too far keeps what the store has.
  auto protectedRes = std::make_shared<Resources>();
  bool anyProtected = false;
  {
    std::shared_lock lock(mu_);
    for (const auto& [lang, m] : update.resources) {
      auto cur = resources_.find(lang);
      if (cur == resources_.end()) {
        (*protectedRes)[lang] = m;
        continue;
      }
      if (ShouldProtectFromEmpty(lang, cur->second.size(), m.size(), name)) {
        GetLogger().Warnw("Empty protection triggered - keeping existing resources",
                          {lg::Str("language", lang), lg::Str("updater", name), lg::Int("current_keys", static_cast<int64_t>(cur->second.size())),
                           lg::Int("new_keys", static_cast<int64_t>(m.size())), lg::Float("threshold", emptyProtectionThreshold_)});
        (*protectedRes)[lang] = cur->second;
        anyProtected = true;
      } else {
        (*protectedRes)[lang] = m;
      }
    }
    for (const auto& [lang, m] : resources_) {
      if (!update.resources.contains(lang)) (*protectedRes)[lang] = m;
    }
  }
  {
    std::unique_lock lock(mu_);
    for (const auto& [lang, m] : *protectedRes) {
      auto& target = resources_[lang];
      for (const auto& [k, v] : m) target.insert_or_assign(k, v);
    }
  }
  auto now = base::Now();
  for (const auto& [lang, md] : update.metadata) {
    if (!md) continue;
    auto copy = std::make_shared<types::ResourceMetadata>(*md);
    copy->LoadTime = now;
    SetMetadata(lang, std::move(copy));
  }
  GetLogger().Infow("Successfully updated resources from updater",
                    {lg::Str("updater", name), lg::Int("languages", static_cast<int64_t>(protectedRes->size())),
                     lg::Int("metadata_entries", static_cast<int64_t>(update.metadata.size()))});
  std::shared_ptr<const Resources> newRes = protectedRes;
  if (anyProtected) {
    TriggerHooks({std::string(types::kEventEmptyProtected), name, old, newRes, std::nullopt,
                  "Empty protection applied to prevent resource loss"});
  }
  TriggerHooks({std::string(types::kEventAfterUpdate), name, old, newRes, std::nullopt, ""});
  return base::Ok();
}

void Manager::TriggerHooks(const types::UpdateEvent& event) const {
  std::vector<std::shared_ptr<types::UpdateHook>> hooks;
  {
    std::shared_lock lock(hooksMu_);
    hooks = hooks_;
  }
  auto log = GetLogger();
  for (const auto& hook : hooks) {
    base::Go([hook, event, log] {
      try {
        auto counts = [](const std::shared_ptr<const Resources>& r) {
          nlohmann::json j = nlohmann::json::object();
          if (r) {
            for (const auto& [lang, m] : *r) j[lang] = m.size();
          }
          return j.dump();
        };
        log.Debugw("Triggering hook", {lg::Str("hook_name", hook->Name()), lg::Str("event_type", event.Type),
                                       lg::Str("updater_name", event.UpdaterName), lg::Str("old_resource_counts", counts(event.OldResources)),
                                       lg::Str("new_resource_counts", counts(event.NewResources))});
        hook->OnUpdate(event);
      } catch (const std::exception& e) {
        log.Errorw("Hook panicked", {lg::Str("hook_name", hook->Name()), lg::Str("panic", e.what())});
      } catch (...) {
        log.Errorw("Hook panicked", {lg::Str("hook_name", hook->Name()), lg::Str("panic", "unknown")});
      }
    });
  }
}

}  // namespace kemor::i18n::manager
