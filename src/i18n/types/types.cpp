#include "i18n/types/types.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "definition/record_time.h"

namespace kemor::i18n::types {

const base::Error ErrNoResourcesProvided = base::Error::Sentinel("no resources provided in configuration");

bool IsValidLanguage(std::string_view lang) { return lang == kLangEnUS || lang == kLangZhCN; }
bool IsValidFormat(std::string_view format) { return format == kFormatProperties; }

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    out.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

const std::string& TranslationValue::GetText(const std::string& context) const {
  if (!context.empty()) {
    if (auto it = Context.find(context); it != Context.end()) return it->second;
  }
  return Value;
}

const std::string& TranslationValue::GetPlural(int64_t count) const {
  if (count == 0) {
    if (!Zero.empty()) return Zero;
    if (!Other.empty()) return Other;
    return Value;
  }
  if (count == 1) return One.empty() ? Value : One;
  return Other.empty() ? Value : Other;
}

void to_json(nlohmann::json& j, const TranslationValue& v) {
  j = nlohmann::json::object();
  if (!v.Value.empty()) j["value"] = v.Value;
  if (!v.Zero.empty()) j["zero"] = v.Zero;
  if (!v.One.empty()) j["one"] = v.One;
  if (!v.Other.empty()) j["other"] = v.Other;
  if (!v.Context.empty()) j["context"] = v.Context;
}

void from_json(const nlohmann::json& j, TranslationValue& v) {
  v = {};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "translation value must be an object", &j);
  auto text = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("value", v.Value);
  text("zero", v.Zero);
  text("one", v.One);
  text("other", v.Other);
  if (auto it = j.find("context"); it != j.end() && !it->is_null()) v.Context = it->get<std::map<std::string, std::string>>();
}

ValuePtr MakeValue(std::string text) {
  auto v = std::make_shared<TranslationValue>();
  v->Value = std::move(text);
  return v;
}

LanguageMap CopyLanguageMap(const LanguageMap& m) {
  LanguageMap out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.emplace(k, v ? std::make_shared<const TranslationValue>(*v) : nullptr);
  return out;
}

Resources CopyResources(const Resources& r) {
  Resources out;
  for (const auto& [lang, m] : r) out.emplace(lang, CopyLanguageMap(m));
  return out;
}

MetadataMap CopyMetadata(const MetadataMap& m) {
  MetadataMap out;
  for (const auto& [lang, md] : m) {
    if (md) out.emplace(lang, std::make_shared<ResourceMetadata>(*md));
  }
  return out;
}

std::string FormatTime(base::TimePoint t) {
  // The zero time point stands for the unset time.
  if (t == base::TimePoint{}) return definition::Time().Format();
  return definition::Time::FromTimePoint(t).Format();
}

base::Result<base::TimePoint> ParseTime(std::string_view s) {
  auto t = definition::Time::Parse(s);
  if (!t) return base::Failf("parsing time \"{}\" as RFC 3339 failed", s);
  if (t->IsZero()) return base::TimePoint{};
  // A time point holds nanoseconds since 1970 in 64 bits: about the years 1678 to 2262.
  if (t->UnixSeconds() < -9'000'000'000LL || t->UnixSeconds() > 9'000'000'000LL) {
    return base::Failf("time \"{}\" is out of range", s);
  }
  return t->ToTimePoint();
}

void to_json(nlohmann::ordered_json& o, const ResourceMetadata& m) {
  o = nlohmann::ordered_json::object();
  o["language"] = m.language;
  if (!m.FilePath.empty()) o["file_path"] = m.FilePath;
  o["md5_hash"] = m.MD5Hash;
  o["file_size"] = m.FileSize;
  o["mod_time"] = FormatTime(m.ModTime);
  o["load_time"] = FormatTime(m.LoadTime);
  o["key_count"] = m.KeyCount;
  o["file_format"] = m.fileFormat;
  if (!m.Version.empty()) o["version"] = m.Version;
}

void from_json(const nlohmann::json& j, ResourceMetadata& m) {
  m = {};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "metadata must be an object", &j);
  auto text = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  auto number = [&](const char* k, int64_t& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<int64_t>();
  };
  auto time = [&](const char* k, base::TimePoint& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) {
      auto t = ParseTime(it->get<std::string>());
      if (!t) throw nlohmann::json::other_error::create(501, t.error().String(), &j);
      out = *t;
    }
  };
  text("language", m.language);
  text("file_path", m.FilePath);
  text("md5_hash", m.MD5Hash);
  number("file_size", m.FileSize);
  time("mod_time", m.ModTime);
  time("load_time", m.LoadTime);
  number("key_count", m.KeyCount);
  text("file_format", m.fileFormat);
  text("version", m.Version);
}

std::string DefaultMissingHandler(const Language& /*lang*/, const TranslationKey& key) { return key; }

void TranslatorConfig::SetDefaults() {
  if (language.empty()) language = std::string(kLangEnUS);
  if (!MissingHandler) MissingHandler = DefaultMissingHandler;
}

std::string ArgText(const Arg& a) {
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e21) return fmt::format("{}", static_cast<int64_t>(v));
      return fmt::format("{}", v);
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  };
  return std::visit(V{}, a);
}

FileSet::FileSet(std::vector<EmbeddedFile> files) : files_(std::move(files)) {
  std::sort(files_.begin(), files_.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
}

const EmbeddedFile* FileSet::Open(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

base::Status FileLoaderConfig::Validate() const {
  if (ResourcePath.empty()) return base::Fail("resource path cannot be empty");
  if (!IsValidFormat(fileFormat)) return base::Failf("invalid file format: {}", fileFormat);
  return base::Ok();
}

base::Status MemoryLoaderConfig::Validate() const {
  if (!resources) return base::Fail("resources cannot be nil");
  if (resources->empty()) return base::Fail("resources cannot be empty");
  for (const auto& [lang, m] : *resources) {
    if (lang.empty()) return base::Fail("language cannot be empty");
    for (const auto& [key, v] : m) {
      if (key.empty()) return base::Failf("translation key cannot be empty for language: {}", lang);
      if (!v) return base::Failf("translation value cannot be nil for key: {}, language: {}", key, lang);
    }
  }
  return base::Ok();
}

base::Status RemoteLoaderConfig::Validate() const {
  if (URL.empty()) return base::Fail("URL cannot be empty");
  if (!URL.starts_with("http://") && !URL.starts_with("https://")) return base::Fail("URL must start with http:// or https://");
  if (!IsValidFormat(fileFormat)) return base::Failf("invalid file format: {}", fileFormat);
  if (TimeoutSeconds < 0) return base::Fail("timeout seconds cannot be negative");
  if (RetryCount < 0) return base::Fail("retry count cannot be negative");
  if (CacheDuration < 0) return base::Fail("cache duration cannot be negative");
  return base::Ok();
}

void to_json(nlohmann::json& j, const RemoteLoaderConfig& c) {
  j = nlohmann::json::object();
  j["url"] = c.URL;
  if (!c.BaseURL.empty()) j["base_url"] = c.BaseURL;
  if (!c.Headers.empty()) j["headers"] = c.Headers;
  if (c.TimeoutSeconds != 0) j["timeout_seconds"] = c.TimeoutSeconds;
  if (c.RetryCount != 0) j["retry_count"] = c.RetryCount;
  if (c.CacheDuration != 0) j["cache_duration"] = c.CacheDuration;
  if (!c.AuthToken.empty()) j["auth_token"] = c.AuthToken;
  j["file_format"] = c.fileFormat;
}

base::Status EmbedLoaderConfig::Validate() const {
  if (!FS) return base::Fail("file system cannot be nil");
  return base::Ok();
}

}  // namespace kemor::i18n::types
