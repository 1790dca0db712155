#include "httpdns/cache.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/task_pool.h"

namespace kemor::httpdns {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kResolveFile = "resolve_cache.json";
constexpr const char* kServiceIPFile = "service_ips.json";

base::Result<std::string> UserCacheDir() {
#ifdef __APPLE__
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail(base::Error("$HOME is not defined").Wrap("failed to get user cache dir"));
  return std::string(home) + "/Library/Caches";
#else
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    if (!fs::path(xdg).is_absolute()) {
      return base::Fail(base::Error("path in $XDG_CACHE_HOME is relative").Wrap("failed to get user cache dir"));
    }
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::Fail(base::Error("neither $XDG_CACHE_HOME nor $HOME are defined").Wrap("failed to get user cache dir"));
  }
  return std::string(home) + "/.cache";
#endif
}

// The account id names a folder: a plain path segment only.
bool SafeSegment(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

json EntryJson(const CacheEntry& e) {
  return json{{"ipv4", e.IPv4}, {"ipv6", e.IPv6}, {"query_time", FormatRFC3339(e.QueryTime)}, {"ttl", e.TTL}};
}

CacheEntry EntryFrom(const json& j) {
  if (!j.is_object()) throw json::type_error::create(302, "record is not an object", &j);
  CacheEntry e;
  if (auto it = j.find("ipv4"); it != j.end() && !it->is_null()) e.IPv4 = it->get<std::vector<std::string>>();
  if (auto it = j.find("ipv6"); it != j.end() && !it->is_null()) e.IPv6 = it->get<std::vector<std::string>>();
  if (auto it = j.find("ttl"); it != j.end() && !it->is_null()) e.TTL = it->get<int64_t>();
  if (auto it = j.find("query_time"); it != j.end() && !it->is_null()) {
    auto t = ParseRFC3339(it->get<std::string>());
    if (!t) throw json::type_error::create(302, "query_time is not an RFC 3339 time", &*it);
    e.QueryTime = *t;
  }
  return e;
}

base::Result<std::string> ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Failf("open {}: cannot read", p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

bool CacheEntry::IsExpired() const { return base::Now() > QueryTime + std::chrono::seconds(TTL); }

bool CacheEntry::IsPersistExpired(base::Duration threshold) const {
  return base::Now() > QueryTime + std::chrono::seconds(TTL) + threshold;
}

std::string NormalizeDomain(std::string_view domain) {
  while (!domain.empty() && std::isspace(static_cast<unsigned char>(domain.front()))) domain.remove_prefix(1);
  while (!domain.empty() && std::isspace(static_cast<unsigned char>(domain.back()))) domain.remove_suffix(1);
  std::string out(domain);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string FormatRFC3339(base::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::optional<base::TimePoint> ParseRFC3339(std::string_view s) {
  auto num = [&](size_t pos, size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto days = std::chrono::sys_days(std::chrono::year(*y) / std::chrono::month(*mo) / std::chrono::day(*d));
  auto t = days + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*se) - std::chrono::seconds(offset);
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(t.time_since_epoch() + std::chrono::nanoseconds(nanos)));
}

std::shared_ptr<CacheManager> CacheManager::Create(CacheSettings settings) {
  std::shared_ptr<CacheManager> m(new CacheManager(std::move(settings)));
  m->InitDir();
  return m;
}

CacheManager::CacheManager(CacheSettings s)
    : enabled_(s.memory),
      allow_expired_(s.allow_expired),
      persistent_(s.memory && s.persistent),
      threshold_(s.threshold),
      account_id_(std::move(s.account_id)),
      logger_(std::move(s.logger)) {}

void CacheManager::InitDir() {
  if (!persistent_) return;
  auto base_dir = UserCacheDir();
  if (!base_dir) {
    Logf(logger_.get(), "Failed to get cache directory: {}, persistent cache disabled", base_dir.error());
    persistent_ = false;
    return;
  }
  if (!SafeSegment(account_id_)) {
    Logf(logger_.get(), "Failed to create cache directory: {}, persistent cache disabled",
         base::Error("account id is not a plain folder name"));
    persistent_ = false;
    return;
  }
  std::string dir = (fs::path(*base_dir) / "morvucloud_httpdns" / account_id_).string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec, ec);
  if (ec || !fs::is_directory(dir)) {
    Logf(logger_.get(), "Failed to create cache directory: {}, persistent cache disabled",
         base::Errorf("mkdir {}: {}", dir, ec ? ec.message() : "not a directory"));
    persistent_ = false;
    return;
  }
  cache_dir_ = dir;
}

CacheManager::Lookup CacheManager::Get(std::string_view domain) const {
  if (!enabled_) return {};
  std::shared_ptr<const CacheEntry> e;
  {
    std::shared_lock lock(cache_mu_);
    auto it = cache_.find(NormalizeDomain(domain));
    if (it == cache_.end()) return {};
    e = it->second;
  }
  bool expired = e->IsExpired();
  if (expired && !allow_expired_) return {};
  return Lookup{*e, true, expired};
}

void CacheManager::Set(std::string_view domain, CacheEntry entry) {
  if (!enabled_) return;
  if (entry.TTL <= 0) {
    Logf(logger_.get(), "Invalid TTL {} for domain {}, using default 60s", entry.TTL, domain);
    entry.TTL = 60;
  }
  auto e = std::make_shared<const CacheEntry>(std::move(entry));
  std::unique_lock lock(cache_mu_);
  cache_[NormalizeDomain(domain)] = std::move(e);
}

base::Status CacheManager::LoadFromDisk() {
  if (!persistent_ || cache_dir_.empty()) return base::Ok();
  fs::path p = fs::path(cache_dir_) / kResolveFile;
  std::error_code ec;
  if (!fs::exists(p, ec)) return base::Ok();
  auto text = ReadWhole(p);
  if (!text) return base::Fail(text.error());
  std::map<std::string, CacheEntry> records;
  try {
    json j = json::parse(*text);
    if (!j.is_object()) throw json::type_error::create(302, "cache file is not an object", &j);
    if (auto it = j.find("records"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) throw json::type_error::create(302, "records is not an object", &*it);
      for (const auto& [name, rec] : it->items()) {
        if (rec.is_null()) continue;  // a hand-edited null record is skipped
        records[name] = EntryFrom(rec);
      }
    }
  } catch (const std::exception& e) {
    Logf(logger_.get(), "Failed to parse resolve cache file: {}", e.what());
    return base::Ok();
  }
  int valid = 0, dropped = 0;
  {
    std::unique_lock lock(cache_mu_);
    for (auto& [name, e] : records) {
      if (e.IsPersistExpired(threshold_)) {
        ++dropped;
        continue;
      }
      cache_[name] = std::make_shared<const CacheEntry>(std::move(e));
      ++valid;
    }
  }
  if (dropped > 0) {
    Logf(logger_.get(), "Loaded {} valid records, found {} expired records, scheduling rewrite", valid, dropped);
    SaveResolveCacheAsync();
  }
  return base::Ok();
}

void CacheManager::SetBeforeResolveWriteForTest(std::function<void()> hook) {
  std::lock_guard lock(save_mu_);
  before_write_ = std::move(hook);
}

void CacheManager::SaveResolveCacheAsync() {
  if (!persistent_ || cache_dir_.empty()) return;
  {
    std::lock_guard lock(save_mu_);
    if (saving_) {
      save_pending_ = true;
      return;
    }
    saving_ = true;
  }
  base::Go([self = shared_from_this()] { self->SaveLoop(); });
}

void CacheManager::SaveLoop() {
  for (;;) {
    std::function<void()> hook;
    {
      std::lock_guard lock(save_mu_);
      hook = before_write_;
    }
    if (hook) hook();
    std::map<std::string, std::shared_ptr<const CacheEntry>> copy;
    {
      std::shared_lock lock(cache_mu_);
      copy = cache_;
    }
    json records = json::object();
    for (const auto& [name, e] : copy) records[name] = EntryJson(*e);
    json doc{{"records", records}};
    {
      std::lock_guard lock(file_mu_);
      if (auto st = WriteFile(kResolveFile, doc.dump()); !st) Logf(logger_.get(), "Failed to save resolve cache: {}", st.error());
    }
    std::lock_guard lock(save_mu_);
    if (save_pending_) {
      save_pending_ = false;
      continue;
    }
    saving_ = false;
    return;
  }
}

base::Status CacheManager::WriteFile(const std::string& name, const std::string& text) {
  fs::path p = fs::path(cache_dir_) / name;
  std::string tmp = p.string() + ".tmp";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return base::Failf("open {}: {}", tmp, std::strerror(errno));
    ::chmod(tmp.c_str(), 0600);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return base::Failf("write {}: {}", tmp, std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) return base::Failf("rename {} {}: {}", tmp, p.string(), ec.message());
  return base::Ok();
}

base::Result<std::pair<std::vector<std::string>, base::TimePoint>> CacheManager::LoadServiceIPs() {
  std::pair<std::vector<std::string>, base::TimePoint> none;
  if (!persistent_ || cache_dir_.empty()) return none;
  fs::path p = fs::path(cache_dir_) / kServiceIPFile;
  std::error_code ec;
  if (!fs::exists(p, ec)) return none;
  auto text = ReadWhole(p);
  if (!text) return base::Fail(text.error());
  std::vector<std::string> ips;
  base::TimePoint updated{};
  try {
    json j = json::parse(*text);
    if (!j.is_object()) throw json::type_error::create(302, "file is not an object", &j);
    if (auto it = j.find("ips"); it != j.end() && !it->is_null()) ips = it->get<std::vector<std::string>>();
    if (auto it = j.find("updated_at"); it != j.end() && !it->is_null()) {
      auto t = ParseRFC3339(it->get<std::string>());
      if (!t) throw json::type_error::create(302, "updated_at is not an RFC 3339 time", &*it);
      updated = *t;
    }
  } catch (const std::exception& e) {
    Logf(logger_.get(), "Failed to parse service IP cache file: {}", e.what());
    return none;
  }
  if (base::Now() - updated > std::chrono::hours(24)) return none;
  return std::make_pair(std::move(ips), updated);
}

void CacheManager::SaveServiceIPsAsync(std::vector<std::string> ips) {
  if (!persistent_ || cache_dir_.empty()) return;
  base::Go([self = shared_from_this(), ips = std::move(ips)] {
    json doc{{"ips", ips}, {"updated_at", FormatRFC3339(base::Now())}};
    std::lock_guard lock(self->file_mu_);
    if (auto st = self->WriteFile(kServiceIPFile, doc.dump()); !st) {
      Logf(self->logger_.get(), "Failed to save service IPs: {}", st.error());
    }
  });
}

}  // namespace kemor::httpdns
