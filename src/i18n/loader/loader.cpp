#include "i18n/loader/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/context.h"
#include "common/remoting/client/http.h"
#include "encrypt/encrypt.h"
#include "i18n/serializer/serializer.h"

namespace kemor::i18n::loader {
namespace fs = std::filesystem;
using types::Language;
using types::ResourceLoadResult;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLanguageTable = {{
    {"en_US", "en_US"}, {"zh_CN", "zh_CN"}, {"en", "en_US"}, {"zh", "zh_CN"}}};

std::string_view StripExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) return name.substr(0, dot);
  return name;
}

std::string_view Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) return name.substr(dot);
  return {};
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", path, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return base::Failf("read {}: input/output error", path);
  return ss.str();
}

void AddFile(ResourceLoadResult& out, const Language& lang, types::LanguageMap parsed, types::MetadataPtr md) {
  auto& m = out.resources[lang];
  for (auto& [k, v] : parsed) m.insert_or_assign(k, std::move(v));
  out.metadata[lang] = std::move(md);
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

struct UrlParts {
  std::string scheme, authority, path, query, fragment;
  bool hasAuthority = false;
};

std::optional<UrlParts> ParseUrl(std::string_view u) {
  UrlParts p;
  if (auto hash = u.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(u.substr(hash + 1));
    u = u.substr(0, hash);
  }
  if (auto q = u.find('?'); q != std::string_view::npos) {
    p.query = std::string(u.substr(q + 1));
    u = u.substr(0, q);
  }
  size_t colon = u.find(':');
  size_t firstSep = u.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && (firstSep == std::string_view::npos || colon < firstSep)) {
    p.scheme = std::string(u.substr(0, colon));
    for (char c : p.scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    u = u.substr(colon + 1);
  }
  if (u.starts_with("//")) {
    u.remove_prefix(2);
    size_t slash = u.find('/');
    p.authority = std::string(u.substr(0, slash));
    p.hasAuthority = true;
    u = slash == std::string_view::npos ? std::string_view{} : u.substr(slash);
  }
  p.path = std::string(u);
  for (char c : p.authority) {
    if (c == ' ') return std::nullopt;
  }
  return p;
}

std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  bool absolute = path.starts_with("/");
  bool trailing = false;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (!seg.empty() || (j < path.size() && i != 0)) {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r += '/';
    r += out[k];
  }
  if ((trailing || path.ends_with("/")) && !r.ends_with("/")) r += '/';
  return r;
}

std::string Compose(const UrlParts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.hasAuthority) s += "//" + p.authority;
  s += p.path;
  if (!p.query.empty()) s += "?" + p.query;
  if (!p.fragment.empty()) s += "#" + p.fragment;
  return s;
}

std::optional<std::string> InferBaseURL(const std::string& url) {
  auto p = ParseUrl(url);
  if (!p) return std::nullopt;
  if (!p->path.ends_with("/")) {
    size_t slash = p->path.rfind('/');
    if (slash == std::string::npos) {
      if (p->scheme.empty()) return std::nullopt;
      p->path = "/";
    } else {
      p->path = p->path.substr(0, slash + 1);
    }
  }
  p->query.clear();
  p->fragment.clear();
  return Compose(*p);
}

// scheme://host[:port] of an absolute URL, lower-cased scheme and host; empty when not absolute.
std::string Origin(const std::string& url, std::string* host = nullptr) {
  auto p = ParseUrl(url);
  if (!p || p->scheme.empty() || !p->hasAuthority) return {};
  std::string auth = p->authority;
  if (auto at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
  std::string scheme = p->scheme;
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : auth) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string hostOnly = auth;
  if (auto colon = hostOnly.rfind(':'); colon != std::string::npos && hostOnly.find(']') == std::string::npos) {
    if (hostOnly.substr(colon + 1) == (scheme == "https" ? "443" : "80")) auth = hostOnly.substr(0, colon);
    hostOnly = hostOnly.substr(0, colon);
  } else if (auto br = hostOnly.find("]:"); br != std::string::npos) {
    hostOnly = hostOnly.substr(0, br + 1);
  }
  if (host) *host = hostOnly;
  return scheme + "://" + auth;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string StatusText(int code) {
  switch (code) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(code);
  }
}

}  // namespace

bool IsSafeLanguageCode(std::string_view lang) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return lang.size() == 5 && lower(lang[0]) && lower(lang[1]) && lang[2] == '_' && upper(lang[3]) && upper(lang[4]);
}

std::optional<Language> ExtractLanguageFromFilename(std::string_view name) {
  std::string_view stem = StripExtension(name);
  for (const auto& [k, v] : kLanguageTable) {
    if (stem == k) return std::string(v);
  }
  for (const auto& [k, v] : kLanguageTable) {
    if (stem.find(k) != std::string_view::npos) return std::string(v);
  }
  return std::nullopt;
}

// ---- embedded files ----

base::Result<ResourceLoadResult> EmbedLoader::LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) {
  auto* c = dynamic_cast<const types::EmbedLoaderConfig*>(&config);
  if (!c) return base::Fail("invalid config type for EmbedLoader, expected *types.EmbedLoaderConfig");
  return LoadResourcesTyped(ctx, *c);
}

base::Result<ResourceLoadResult> EmbedLoader::LoadResourcesTyped(const base::Context& ctx, const types::EmbedLoaderConfig& c) {
  if (auto st = c.Validate(); !st) return base::Fail(st.error().Wrap("config validation failed"));
  if (auto e = ctx.Err()) return base::Fail(*e);
  ResourceLoadResult out;
  for (const auto& f : c.FS->Files()) {
    if (!f.path.ends_with(".properties")) continue;
    auto lang = ExtractLanguageFromFilename(BaseName(f.path));
    if (!lang) continue;
    if (auto e = ctx.Err()) return base::Fail(*e);
    auto parsed = serializer::Parse(types::kFormatProperties, f.bytes);
    if (!parsed) return base::Fail(parsed.error().Wrap(fmt::format("failed to load resource file {}", f.path)));
    auto md = std::make_shared<types::ResourceMetadata>();
    md->language = *lang;
    md->FilePath = std::string(f.path);
    md->MD5Hash = encrypt::Md5EncodeBytes(f.bytes);
    md->FileSize = static_cast<int64_t>(f.bytes.size());
    md->ModTime = md->LoadTime = base::Now();
    md->KeyCount = static_cast<int64_t>(parsed->size());
    md->fileFormat = std::string(types::kFormatProperties);
    md->Version = "embed";
    AddFile(out, *lang, std::move(*parsed), std::move(md));
  }
  return out;
}

// ---- folder ----

base::Result<ResourceLoadResult> FileLoader::LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) {
  auto* c = dynamic_cast<const types::FileLoaderConfig*>(&config);
  if (!c) return base::Fail("invalid config type for FileLoader, expected *types.FileLoaderConfig");
  return LoadResourcesTyped(ctx, *c);
}

base::Result<ResourceLoadResult> FileLoader::LoadResourcesTyped(const base::Context& ctx, const types::FileLoaderConfig& c) {
  if (auto st = c.Validate(); !st) return base::Fail(st.error().Wrap("config validation failed"));
  if (auto e = ctx.Err()) return base::Fail(*e);
  std::vector<std::string> files;
  std::error_code ec;
  if (fs::exists(c.ResourcePath, ec)) {
    auto keep = [&](const fs::path& p) {
      std::string name = p.filename().string();
      return Extension(name) == ".properties" && ExtractLanguageFromFilename(name).has_value();
    };
    if (c.Recursive) {
      fs::recursive_directory_iterator it(c.ResourcePath, ec), end;
      if (ec) return base::Fail(base::Error(ec.message()).Wrap("failed to discover resource files"));
      for (; it != end; it.increment(ec)) {
        if (ec) return base::Fail(base::Error(ec.message()).Wrap("failed to discover resource files"));
        if (!it->is_directory(ec) && keep(it->path())) files.push_back(it->path().string());
      }
    } else {
      fs::directory_iterator it(c.ResourcePath, ec), end;
      if (ec) return base::Fail(base::Error(ec.message()).Wrap("failed to discover resource files"));
      for (; it != end; it.increment(ec)) {
        if (ec) return base::Fail(base::Error(ec.message()).Wrap("failed to discover resource files"));
        std::error_code e2;
        bool dir = it->is_directory(e2);
        if (e2 || dir) continue;
        if (keep(it->path())) files.push_back(it->path().string());
      }
    }
    std::sort(files.begin(), files.end());
  }
  ResourceLoadResult out;
  for (const auto& path : files) {
    if (auto e = ctx.Err()) return base::Fail(*e);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::Failf("stat {}: {}", path, std::strerror(errno));
    auto bytes = ReadWholeFile(path);
    if (!bytes) return base::Fail(bytes.error().Wrap(fmt::format("failed to load resource file {}", path)));
    auto parsed = serializer::Parse(c.fileFormat, *bytes);
    if (!parsed) return base::Fail(parsed.error().Wrap(fmt::format("failed to load resource file {}", path)));
    auto lang = *ExtractLanguageFromFilename(BaseName(path));
    auto md = std::make_shared<types::ResourceMetadata>();
    md->language = lang;
    md->FilePath = path;
    md->MD5Hash = encrypt::Md5EncodeBytes(*bytes);
    md->FileSize = st.st_size;
    md->ModTime = base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    md->LoadTime = base::Now();
    md->KeyCount = static_cast<int64_t>(parsed->size());
    md->fileFormat = c.fileFormat;
    AddFile(out, lang, std::move(*parsed), std::move(md));
  }
  return out;
}

// ---- memory ----

base::Result<ResourceLoadResult> MemoryLoader::LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) {
  auto* c = dynamic_cast<const types::MemoryLoaderConfig*>(&config);
  if (!c) return base::Fail("invalid config type for MemoryLoader, expected *types.MemoryLoaderConfig");
  return LoadResourcesTyped(ctx, *c);
}

base::Result<ResourceLoadResult> MemoryLoader::LoadResourcesTyped(const base::Context& ctx, const types::MemoryLoaderConfig& c) {
  if (auto st = c.Validate(); !st) return base::Fail(st.error().Wrap("config validation failed"));
  if (auto e = ctx.Err()) return base::Fail(*e);
  ResourceLoadResult out;
  auto now = base::Now();
  for (const auto& [lang, m] : *c.resources) {
    out.resources[lang] = types::CopyLanguageMap(m);
    auto md = std::make_shared<types::ResourceMetadata>();
    md->language = lang;
    md->ModTime = md->LoadTime = now;
    md->KeyCount = static_cast<int64_t>(m.size());
    md->fileFormat = std::string(types::kFormatProperties);
    md->Version = "memory";
    out.metadata[lang] = std::move(md);
  }
  return out;
}

// ---- remote ----

std::string ResolveURL(const std::string& metadataURL, const std::string& baseURL, const std::string& address) {
  if (address.starts_with("http://") || address.starts_with("https://")) return address;
  std::optional<std::string> base;
  if (!baseURL.empty()) {
    base = baseURL.ends_with("/") ? baseURL : baseURL + "/";
  } else {
    base = InferBaseURL(metadataURL);
  }
  if (!base) return address;
  auto b = ParseUrl(*base);
  auto r = ParseUrl(address);
  if (!b || !r) return address;
  UrlParts t;
  if (!r->scheme.empty()) {
    t = *r;
    t.path = RemoveDotSegments(r->path);
  } else if (r->hasAuthority) {
    t = *r;
    t.scheme = b->scheme;
    t.path = RemoveDotSegments(r->path);
  } else {
    t.scheme = b->scheme;
    t.authority = b->authority;
    t.hasAuthority = b->hasAuthority;
    t.fragment = r->fragment;
    if (r->path.empty()) {
      t.path = b->path;
      t.query = r->query.empty() ? b->query : r->query;
    } else {
      if (r->path.starts_with("/")) {
        t.path = RemoveDotSegments(r->path);
      } else {
        std::string merged;
        if (b->hasAuthority && b->path.empty()) {
          merged = "/" + r->path;
        } else {
          size_t slash = b->path.rfind('/');
          merged = (slash == std::string::npos ? "" : b->path.substr(0, slash + 1)) + r->path;
        }
        t.path = RemoveDotSegments(merged);
      }
      t.query = r->query;
    }
  }
  return Compose(t);
}

RemoteLoader::RemoteLoader()
    : client_(std::make_shared<common::remoting::client::Client>(std::chrono::seconds(30), nullptr)) {}

RemoteLoader::RemoteLoader(std::shared_ptr<common::remoting::client::Client> client) : client_(std::move(client)) {}

base::Status RemoteLoader::Close() {
  cache_.clear();
  return base::Ok();
}

base::Result<ResourceLoadResult> RemoteLoader::LoadResources(const base::Context& ctx, const types::ILoaderConfig& config) {
  auto* c = dynamic_cast<const types::RemoteLoaderConfig*>(&config);
  if (!c) return base::Fail("invalid config type for RemoteLoader, expected *types.RemoteLoaderConfig");
  return LoadResourcesTyped(ctx, *c);
}

base::Result<std::string> RemoteLoader::Get(const base::Context& ctx, const types::RemoteLoaderConfig& c, const std::string& url,
                                            bool metadata, std::string* contentType) {
  common::remoting::client::Request req;
  req.method = "GET";
  req.url = url;
  for (const auto& [k, v] : c.Headers) req.SetHeader(CanonicalHeaderName(k), v);
  if (!c.AuthToken.empty()) req.SetHeader("Authorization", "Bearer " + c.AuthToken);
  int attempts = std::max(1, c.RetryCount);
  std::optional<base::Error> last;
  for (int n = 0; n < attempts; ++n) {
    if (auto e = ctx.Err()) return base::Fail(*e);
    if (n > 0 && !base::SleepFor(ctx, std::chrono::seconds(n))) return base::Fail(*ctx.Err());
    base::Result<common::remoting::client::Response> resp =
        c.TimeoutSeconds > 0 ? client_->Transport()->RoundTrip(ctx, req, std::chrono::seconds(c.TimeoutSeconds))
                             : client_->Do(ctx, req);
    if (!resp) {
      last = resp.error();
      continue;
    }
    if (resp->status == 200) {
      if (contentType) *contentType = resp->Header("Content-Type").value_or("");
      return std::move(resp->body);
    }
    last = metadata ? base::Errorf("HTTP error: {} {}", resp->status, StatusText(resp->status))
                    : base::Errorf("HTTP error downloading resource: {} {}", resp->status, StatusText(resp->status));
  }
  return base::Fail(last->Wrap(metadata ? fmt::format("failed to fetch metadata after {} attempts", attempts)
                                        : fmt::format("failed to download resource after {} attempts", attempts)));
}

base::Result<ResourceLoadResult> RemoteLoader::LoadResourcesTyped(const base::Context& ctx, const types::RemoteLoaderConfig& c) {
  if (auto st = c.Validate(); !st) return base::Fail(st.error().Wrap("config validation failed"));
  // The record of one language: the document's values, the address as the document gives it.
  auto recordOf = [](const HTTPMetadata& h, base::TimePoint loadTime) {
    auto md = std::make_shared<types::ResourceMetadata>(h.meta);
    md->FilePath = h.DownloadURL;
    md->LoadTime = loadTime;
    return md;
  };
  if (c.CacheDuration > 0) {
    if (auto it = cache_.find(c.URL); it != cache_.end() && it->second.expireTime > base::Now()) {
      ResourceLoadResult out;
      out.resources = it->second.resources;
      for (const auto& [lang, h] : it->second.metadata) out.metadata[lang] = recordOf(h, it->second.cachedAt);
      return out;
    }
  }

  auto body = Get(ctx, c, c.URL, true, nullptr);
  if (!body) return base::Fail(body.error().Wrap("failed to fetch metadata"));
  std::map<Language, HTTPMetadata> doc;
  try {
    auto j = nlohmann::json::parse(*body);
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "metadata document must be an object", &j);
    for (const auto& [lang, v] : j.items()) {
      if (v.is_null()) continue;
      HTTPMetadata h;
      from_json(v, h.meta);
      static const char* kMetaKeys[] = {"language", "file_path", "md5_hash", "file_size", "mod_time",
                                        "load_time", "key_count", "file_format", "version"};
      for (const char* k : kMetaKeys) h.hasMetadataField = h.hasMetadataField || v.contains(k);
      if (auto it = v.find("download_url"); it != v.end() && it->is_string()) h.DownloadURL = it->get<std::string>();
      if (auto it = v.find("etag"); it != v.end() && it->is_string()) h.ETag = it->get<std::string>();
      if (auto it = v.find("last_modified"); it != v.end() && it->is_string()) h.LastModified = it->get<std::string>();
      doc.emplace(lang, std::move(h));
    }
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()).Wrap("failed to parse metadata JSON").Wrap("failed to fetch metadata"));
  }

  std::string metaHost;
  const std::string metaOrigin = Origin(c.URL, &metaHost);
  ResourceLoadResult out;
  auto now = base::Now();
  std::map<Language, HTTPMetadata> kept;
  for (auto& [lang, h] : doc) {
    if (!h.hasMetadataField) continue;
    // The member name becomes a file name when the resources are written back.
    if (!IsSafeLanguageCode(lang)) continue;
    auto fail = [&](const base::Error& e) {
      return base::Fail(e.Wrap(fmt::format("failed to download {}", lang)).Wrap("failed to download resources"));
    };
    std::string url = ResolveURL(c.URL, c.BaseURL, h.DownloadURL);
    if (c.SameOriginOnly) {
      std::string host;
      std::string origin = Origin(url, &host);
      if (origin.empty() || origin != metaOrigin) return fail(base::Errorf("download address {} is not on {}", url, metaOrigin));
      if (!origin.starts_with("https://") && !IsLoopbackHost(host)) return fail(base::Errorf("download address {} is not https", url));
    }
    std::string contentType;
    auto bytes = Get(ctx, c, url, false, &contentType);
    if (!bytes) return fail(bytes.error());
    std::string digest = encrypt::Md5EncodeBytes(*bytes);
    if (h.meta.MD5Hash.empty() || digest != h.meta.MD5Hash) {
      return fail(base::Errorf("MD5 mismatch (expected: {}, actual: {})", h.meta.MD5Hash, digest));
    }
    types::LanguageMap parsed;
    if (contentType.find("application/json") != std::string::npos) {
      try {
        auto j = nlohmann::json::parse(*bytes);
        if (!j.is_object()) throw nlohmann::json::type_error::create(302, "resource must be an object", &j);
        for (const auto& [k, v] : j.items()) {
          if (v.is_null()) {
            parsed.emplace(k, nullptr);
            continue;
          }
          auto tv = std::make_shared<types::TranslationValue>();
          from_json(v, *tv);
          parsed.emplace(k, std::move(tv));
        }
      } catch (const std::exception& e) {
        return fail(base::Error(e.what()));
      }
    } else {
      auto p = serializer::Parse(types::kFormatProperties, *bytes);
      if (!p) return fail(p.error());
      parsed = std::move(*p);
    }
    if (h.meta.KeyCount != static_cast<int64_t>(parsed.size())) {
      return fail(base::Errorf("key count mismatch (expected: {}, actual: {})", h.meta.KeyCount, parsed.size()));
    }
    out.resources[lang] = std::move(parsed);
    out.metadata[lang] = recordOf(h, now);
    kept.emplace(lang, h);
  }
  if (c.CacheDuration > 0) {
    cache_[c.URL] = CachedResource{std::move(kept), out.resources, now, now + std::chrono::seconds(c.CacheDuration)};
  }
  return out;
}

std::shared_ptr<EmbedLoader> NewEmbedLoader() { return std::make_shared<EmbedLoader>(); }
std::shared_ptr<FileLoader> NewFileLoader() { return std::make_shared<FileLoader>(); }
std::shared_ptr<MemoryLoader> NewMemoryLoader() { return std::make_shared<MemoryLoader>(); }
std::shared_ptr<RemoteLoader> NewRemoteLoader() { return std::make_shared<RemoteLoader>(); }
std::shared_ptr<RemoteLoader> NewRemoteLoaderWithClient(std::shared_ptr<common::remoting::client::Client> client) {
  return std::make_shared<RemoteLoader>(std::move(client));
}

types::LoaderConfigPair NewEmbedLoaderPair(std::shared_ptr<const types::FileSet> fs, std::string name) {
  auto c = std::make_shared<types::EmbedLoaderConfig>();
  c->FS = std::move(fs);
  return {NewEmbedLoader(), c, std::move(name)};
}

types::LoaderConfigPair NewFileLoaderPair(std::string dir, types::FileFormat format, std::string name) {
  auto c = std::make_shared<types::FileLoaderConfig>();
  c->ResourcePath = std::move(dir);
  c->fileFormat = std::move(format);
  return {NewFileLoader(), c, std::move(name)};
}

void LoaderFactory::RegisterLoader(types::LoaderType type, Constructor c) { loaders_[std::move(type)] = std::move(c); }

base::Result<std::shared_ptr<types::ResourceLoader>> LoaderFactory::CreateLoader(const types::LoaderType& type) const {
  auto it = loaders_.find(type);
  if (it == loaders_.end()) return base::Failf("unsupported loader type: {}", type);
  return it->second();
}

std::shared_ptr<LoaderFactory> NewLoaderFactory() {
  auto f = std::make_shared<LoaderFactory>();
  f->RegisterLoader(std::string(types::kLoaderMemory), [] { return NewMemoryLoader(); });
  f->RegisterLoader(std::string(types::kLoaderFile), [] { return NewFileLoader(); });
  f->RegisterLoader(std::string(types::kLoaderRemote), [] { return NewRemoteLoader(); });
  f->RegisterLoader(std::string(types::kLoaderEmbed), [] { return NewEmbedLoader(); });
  return f;
}

}  // namespace kemor::i18n::loader
