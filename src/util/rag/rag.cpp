#include "util/rag/rag.h"

#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "util/syntax_tree.h"
#include "util/text_helpers.h"

namespace kemor::util::rag {
namespace fs = std::filesystem;
namespace log = common::logging;

namespace {

// The digests fetched once: handing EVP_md5()/EVP_sha256() to each init looks the provider up every time.
const EVP_MD* FetchedDigest(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}

const EVP_MD* Md5Digest() {
  static const EVP_MD* const md = FetchedDigest("MD5", EVP_md5());
  return md;
}

const EVP_MD* Sha256Digest() {
  static const EVP_MD* const md = FetchedDigest("SHA256", EVP_sha256());
  return md;
}

// One digest context per thread, reset by each init.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  DigestContext() = default;
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// Lower-case hex of the digest of a followed by b.
std::string Digest(const EVP_MD* md, std::string_view a, std::string_view b) {
  thread_local DigestContext context;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = context.ctx;
  EVP_DigestInit_ex2(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out, &n);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(2 * static_cast<size_t>(n), '\0');
  for (unsigned int i = 0; i < n; ++i) {
    s[2 * i] = hex[out[i] >> 4];
    s[2 * i + 1] = hex[out[i] & 15];
  }
  return s;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool IsRealDir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}

}  // namespace

DefinitionNode NewDefinitionNode(std::optional<TSNode> mainBlock, std::optional<std::vector<TSNode>> comments,
                                 std::optional<TSNode> body) {
  return DefinitionNode(mainBlock, std::move(comments), body);
}

std::vector<DefinitionNode> MapValuesToArray(const std::map<std::string, DefinitionNode>& m) {
  std::vector<DefinitionNode> out;
  for (const auto& [k, v] : m) out.push_back(v);
  return out;
}

bool ContainsType(const std::vector<std::string>& e, std::string_view t) { return std::find(e.begin(), e.end(), t) != e.end(); }

std::vector<TSNode> GetComment(TSNode node, const std::vector<std::string>& commentTypes) {
  std::vector<TSNode> out;
  for (TSNode s = ts_node_prev_named_sibling(node); !ts_node_is_null(s) && ContainsType(commentTypes, NodeType(s));
       s = ts_node_prev_named_sibling(s)) {
    out.push_back(s);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

TSNode GetParentByType(TSNode node, const std::vector<std::string>& types) {
  for (TSNode p = ts_node_parent(node); !ts_node_is_null(p); p = ts_node_parent(p)) {
    if (ContainsType(types, NodeType(p))) return p;
  }
  return TSNode{};
}

TSNode GetChildByType(TSNode node, const std::vector<std::string>& types) {
  for (uint32_t i = 0, n = ts_node_child_count(node); i < n; ++i) {
    TSNode c = ts_node_child(node, i);
    if (ContainsType(types, NodeType(c))) return c;
  }
  return TSNode{};
}

std::string FindNewIndent(std::string_view code, TSNode block) {
  uint32_t start = ts_node_start_byte(block);
  if (code.size() < start) return "";
  static const RE2 re("\n([ \t]*)");
  re2::StringPiece in(code.data(), start);
  std::string last, m;
  bool found = false;
  while (RE2::FindAndConsume(&in, re, &m)) {
    last = m;
    found = true;
  }
  return found ? last : "";
}

base::Status ClearIndexDir(const std::string& indexPath, const std::string& version) {
  std::error_code ec;
  fs::directory_iterator it(indexPath, ec);
  if (ec) return base::Failf("open {}: {}", indexPath, ec.message());
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return base::Failf("read dir {}: {}", indexPath, ec.message());
    entries.push_back(*it);
  }
  for (const auto& e : entries) {
    if (!IsRealDir(e) || e.path().filename() == version) continue;
    std::error_code rec;
    fs::remove_all(e.path(), rec);
    if (rec) {
      log::Errorf("clear index dir {} error: {}", e.path().string(), rec.message());
    } else {
      log::Infof("clear index dir {} success", e.path().string());
    }
  }
  return base::Ok();
}

base::Status CleanupOldIndexDirs(const std::string& indexRootPath, const std::string& version, int maxProjects,
                                 std::chrono::nanoseconds maxAge) {
  std::string versionPath = (fs::path(indexRootPath) / version).string();
  if (!Exists(versionPath)) return base::Ok();
  std::error_code ec;
  fs::directory_iterator it(versionPath, ec);
  if (ec) return base::Failf("read dir {}: {}", versionPath, ec.message());
  auto now = base::Now();
  struct indexInfo {
    std::string name, path;
    base::TimePoint modTime;
  };
  std::vector<indexInfo> infos;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return base::Failf("read dir {}: {}", versionPath, ec.message());
    if (!IsRealDir(*it)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto mod = base::TimePoint(std::chrono::seconds(st.st_mtim.tv_sec)) +
               std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    log::Infof("========index info: {}, modTime: {}", it->path().string(), st.st_mtim.tv_sec);
    infos.push_back(indexInfo{it->path().filename().string(), it->path().string(), mod});
  }
  if (static_cast<int>(infos.size()) <= maxProjects) return base::Ok();
  log::Infof("Found {} index directories, will cleanup old indexes (keep max {}, max age {}h)", infos.size(), maxProjects,
             std::chrono::duration_cast<std::chrono::hours>(maxAge).count());
  std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.modTime < b.modTime; });
  int needDelete = static_cast<int>(infos.size()) - maxProjects, removed = 0;
  for (const auto& info : infos) {
    if (removed >= needDelete) break;
    auto age = now - info.modTime;
    if (age < maxAge) continue;
    log::Infof("Removing old index: {} (age: {} days)", info.name,
               std::chrono::duration_cast<std::chrono::hours>(age).count() / 24);
    std::error_code rec;
    fs::remove_all(info.path, rec);
    if (rec) {
      log::Errorf("Failed to remove index {}: {}", info.path, rec.message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) log::Infof("Cleanup completed: removed {} old index directories", removed);
  return base::Ok();
}

std::pair<std::string, bool> RepairFilepath(const std::string& filePath) {
  if (Exists(filePath)) return {filePath, true};
  size_t slash = filePath.rfind('/');
  size_t dot = filePath.rfind('.');
  std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? filePath.substr(dot) : "";
  std::string stem = filePath.substr(0, filePath.size() - ext.size());
  for (auto& c : stem) {
    if (c == '(' || c == ')' || c == '.') c = '/';
  }
  std::string candidate = stem + ext;
  if (!Exists(candidate)) {
    std::string fixed;
    for (size_t i = 0; i < candidate.size(); ++i) {
      if (candidate.compare(i, 2, "/.") == 0) {
        fixed += '.';
        ++i;
      } else {
        fixed += candidate[i];
      }
    }
    candidate = fixed;
  }
  if (Exists(candidate)) return {candidate, true};
  return {filePath, false};
}

std::pair<std::vector<std::string>, base::Status> GetCodeChunkByLimit(std::string_view code, uint32_t row,
                                                                      uint32_t aboveRowLimit, uint32_t belowRowLimit) {
  auto lines = SplitString(code, "\n");
  uint32_t from = aboveRowLimit >= row ? 0 : row - aboveRowLimit;
  uint32_t to = std::min<uint64_t>(lines.size(), static_cast<uint64_t>(row) + belowRowLimit);
  std::vector<std::string> kept;
  bool valid = false;
  for (uint32_t i = from; i < to; ++i) {
    const auto& l = lines[i];
    if (l.find_first_not_of(" \t") == std::string::npos) continue;
    kept.push_back(l);
    bool skip = false;
    for (const char* p : {"import ", "include ", "from ", "using ", "use "}) skip = skip || l.rfind(p, 0) == 0;
    valid = valid || !skip;
  }
  if (kept.empty() || !valid) return {{}, base::Ok()};
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) joined += (i ? "\n" : "") + kept[i];
  return {{joined}, base::Ok()};
}

std::string GetChunkId(std::string_view filePath, std::string_view content) { return Digest(Md5Digest(), filePath, content); }
std::string GetChatChunkId(std::string_view filePath, std::string_view content) {
  return Digest(Sha256Digest(), filePath, content);
}

base::Result<std::string> GetFileContentByLine(const std::string& filePath, uint32_t startLine, uint32_t endLine) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) {
    return base::Failf("an error occurred while opening the file, filepath: {}, start line:{}, end line:{}, err: {}", filePath,
                       startLine, endLine, std::strerror(errno));
  }
  std::string out, line;
  for (uint64_t n = 0; std::getline(in, line); ++n) {
    if (n > endLine) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n >= startLine) out += line + "\n";
  }
  if (in.bad()) {
    return base::Failf("an error occurred while reading the file, filepath: {}, start line:{}, end line:{}, err: {}", filePath,
                       startLine, endLine, std::strerror(errno));
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::pair<std::string, int> GetContentByLimitTokenSimple(std::string_view code, int limitTokens) {
  auto lines = SplitString(code, "\n");
  std::string out;
  int total = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    int cost = l.empty() ? 0 : l.size() > 3 ? static_cast<int>(l.size() / 3) : 1;
    if (total + cost > limitTokens) break;
    total += cost;
    if (i > 0) out += "\n";
    out += l;
  }
  return {out, total};
}

}  // namespace kemor::util::rag
