#include "util/file_kind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "util/paths.h"
#include "util/utf8.h"

namespace kemor::util {
namespace {

const std::unordered_set<std::string> kBinaryExt = {
    "exe", "dll", "so", "dylib", "bin", "app", "deb", "rpm", "dmg", "pkg", "msi", "apk", "ipa", "o",
    "a", "lib", "obj", "class", "jar", "war", "ear", "zip", "tar", "gz", "bz2", "xz", "rar", "7z",
    "z", "lz", "lzma", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "jpg",
    "jpeg", "png", "gif", "bmp", "ico", "svg", "webp", "tiff", "tif", "psd", "ai", "eps", "mp3", "wav",
    "flac", "aac", "ogg", "wma", "m4a", "ape", "mp4", "avi", "mov", "wmv", "flv", "mkv", "webm", "m4v",
    "3gp", "swf", "db", "sqlite", "sqlite3", "woff", "woff2", "ttf", "otf", "eot"};
const std::unordered_set<std::string> kTextExt = {
    "go", "java", "py", "js", "ts", "jsx", "tsx", "c", "cpp", "h", "hpp", "cs", "rs", "rb",
    "php", "swift", "kt", "scala", "lua", "dart", "md", "txt", "rst", "html", "htm", "css", "scss", "less",
    "vue", "json", "xml", "yaml", "yml", "toml", "ini", "sh", "bat", "ps1", "sql", "proto", "csv", "log"};
const std::unordered_set<std::string> kFrontendExt = {".js",  ".jsx",  ".ts",  ".tsx",  ".css",  ".scss", ".sass",
                                                      ".less", ".vue", ".html", ".htm", ".json", ".json5"};
const std::unordered_set<std::string> kDocumentExt = {".pdf", ".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx"};

std::string DotlessExt(std::string_view path) {
  std::string_view e = FileExtension(path);
  return e.empty() ? std::string() : LowerASCII(e.substr(1));
}

struct Entry {
  bool isLarge = false, isLargeSet = false;
  bool isBinary = false, isBinarySet = false;
  struct timespec mtime {};
};

// The classification cache: least recently used entries go first once it holds kFileIndexCacheLimit.
struct FileIndexCache {
  std::mutex mu;
  std::list<std::pair<std::string, Entry>> order;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> byKey;
};
FileIndexCache& g_fileIndexCache() {
  static auto* c = new FileIndexCache;  // never destroyed: classification may run in tasks outliving main
  return *c;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::optional<Entry> Load(const std::string& key) {
  auto& c = g_fileIndexCache();
  std::lock_guard lock(c.mu);
  auto it = c.byKey.find(key);
  if (it == c.byKey.end()) return std::nullopt;
  c.order.splice(c.order.begin(), c.order, it->second);
  return it->second->second;
}
void Delete(const std::string& key) {
  auto& c = g_fileIndexCache();
  std::lock_guard lock(c.mu);
  auto it = c.byKey.find(key);
  if (it == c.byKey.end()) return;
  c.order.erase(it->second);
  c.byKey.erase(it);
}
void updateFileIndexCache(const std::string& key, bool isLarge, bool isLargeSet, bool isBinary, bool isBinarySet,
                          struct timespec mtime) {
  auto& c = g_fileIndexCache();
  std::lock_guard lock(c.mu);
  auto it = c.byKey.find(key);
  if (it == c.byKey.end()) {
    c.order.emplace_front(key, Entry{});
    it = c.byKey.emplace(key, c.order.begin()).first;
    while (c.order.size() > kFileIndexCacheLimit) {
      c.byKey.erase(c.order.back().first);
      c.order.pop_back();
    }
  } else {
    c.order.splice(c.order.begin(), c.order, it->second);
  }
  Entry& e = it->second->second;
  if (isLargeSet) {
    e.isLarge = isLarge;
    e.isLargeSet = true;
  }
  if (isBinarySet) {
    e.isBinary = isBinary;
    e.isBinarySet = true;
  }
  e.mtime = mtime;
}

int StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; }

struct ReadResult {
  std::string bytes;
  int err = 0;  // errno, or -1 for "path is a directory"
};
ReadResult readFileBytes(const std::string& path, size_t n, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return {"", -1};
  if (!S_ISREG(st.st_mode)) return {"", EINVAL};
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {"", errno};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return {"", EINVAL};
  }
  std::string buf(n, '\0');
  ssize_t got;
  do {
    got = ::read(fd, buf.data(), n);
  } while (got < 0 && errno == EINTR);
  int err = got < 0 ? errno : 0;
  ::close(fd);
  if (got < 0) return {"", err};
  buf.resize(static_cast<size_t>(got));
  return {buf, 0};
}

const struct timespec kZeroTime {};

}  // namespace

std::string_view FileExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  return out;
}

std::string getPathCacheKey(const std::string& path) {
  // The whole absolute path: a digest prefix would let two files share one entry.
  if (!path.empty() && path[0] == '/' && pathx::Clean(path) == path) return path;
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) return path;
  return abs;
}

void RememberIndexFileInfo(const std::string& path, const struct stat& fileInfo, bool isLarge, bool isBinary) {
  std::string key = getPathCacheKey(path);
  if (Load(key)) return;
  updateFileIndexCache(key, isLarge, true, isBinary, true, fileInfo.st_mtim);
}

size_t FileIndexCacheSize() {
  auto& c = g_fileIndexCache();
  std::lock_guard lock(c.mu);
  return c.order.size();
}

bool hasBinaryMagicBytes(std::string_view d) {
  if (d.size() < 2) return false;
  auto b = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
  auto starts = [&](std::string_view sig) { return d.substr(0, sig.size()) == sig; };
  auto at = [&](size_t off, std::string_view sig) { return d.size() >= off + sig.size() && d.substr(off, sig.size()) == sig; };
  const size_t n = d.size();
  if (b(0) == 0x78 && (b(1) == 0x01 || b(1) == 0x9C || b(1) == 0xDA)) return true;
  if (starts("\x1F\x8B")) return true;
  if (n >= 4 && starts("PK\x03\x04")) return true;
  if (n >= 6 && starts("7z\xBC\xAF\x27\x1C")) return true;
  if (n >= 3 && starts("BZh")) return true;
  if (n >= 6 && starts(std::string_view("\xFD" "7zXZ\x00", 6))) return true;
  if (n >= 7 && starts("Rar!\x1A\x07")) return true;
  if (n >= 4 && starts("\x04\x22\x4D\x18")) return true;
  if (n >= 4 && starts("\x28\xB5\x2F\xFD")) return true;
  if (n >= 8 && starts("\x89PNG\r\n\x1A\n")) return true;
  if (starts("\xFF\xD8")) return true;
  if (n >= 6 && starts("GIF8") && (b(4) == '7' || b(4) == '9') && b(5) == 'a') return true;
  if (starts("BM")) return true;
  if (n >= 4 && starts(std::string_view("II*\x00", 4))) return true;
  if (n >= 4 && starts(std::string_view("MM\x00*", 4))) return true;
  if (n >= 4 && starts(std::string_view("\x00\x00\x01\x00", 4))) return true;
  if (n >= 12 && starts("RIFF") && at(8, "WEBP")) return true;
  if (n >= 4 && starts("8BPS")) return true;
  if (n >= 12 && at(4, "ftyp")) return true;
  if (n >= 12 && starts("RIFF") && at(8, "AVI ")) return true;
  if (n >= 4 && starts("\x1A\x45\xDF\xA3")) return true;
  if (n >= 3 && starts("FLV")) return true;
  if (n >= 4 && starts(std::string_view("\x00\x00\x01", 3)) && b(3) >= 0xB0 && b(3) <= 0xBF) return true;
  if (n >= 3 && starts("ID3")) return true;
  if (b(0) == 0xFF && b(1) >= 0xE0) return true;
  if (n >= 12 && starts("RIFF") && at(8, "WAVE")) return true;
  if (n >= 4 && starts("fLaC")) return true;
  if (n >= 4 && starts("OggS")) return true;
  if (n >= 8 && starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return true;
  if (n >= 4 && starts(std::string_view("\x00\x01\x00\x00", 4))) return true;
  if (n >= 4 && starts("OTTO")) return true;
  if (n >= 4 && starts("wOFF")) return true;
  if (n >= 4 && starts("wOF2")) return true;
  if (n >= 16 && starts(std::string_view("SQLite format 3\x00", 16))) return true;
  if (n >= 4 && starts("\x7F" "ELF")) return true;
  if (n >= 4 && (starts("\xFE\xED\xFA\xCE") || starts("\xCE\xFA\xED\xFE"))) return true;
  if (n >= 4 && (starts("\xFE\xED\xFA\xCF") || starts("\xCF\xFA\xED\xFE"))) return true;
  if (starts("MZ")) return true;
  if (n >= 4 && starts("\xCA\xFE\xBA\xBE")) return true;
  if (n >= 4 && starts(std::string_view("\x00" "asm", 4))) return true;
  if (n >= 5 && starts("%PDF-")) return true;
  if (starts("%!")) return true;
  return false;
}

bool IsBinaryFromBytes(std::string_view data) {
  if (data.empty()) return false;
  if (hasBinaryMagicBytes(data)) return true;
  // branch-free counts (the loop vectorises): NUL, control bytes 0x01-0x06 and 0x0E-0x1F, bytes from 0x80
  size_t nul = 0, ctrl = 0, high = 0;
  for (unsigned char c : data) {
    nul += c == 0;
    ctrl += static_cast<unsigned char>(c - 0x01) < 6 || static_cast<unsigned char>(c - 0x0E) < 18;
    high += c >> 7;
  }
  if (nul > 0) return true;
  double total = static_cast<double>(data.size());
  if (static_cast<double>(ctrl) / total > 0.3) return true;
  return static_cast<double>(high) / total > 0.45 && !ValidUtf8AllowTruncatedEnd(data);
}

bool IsLargeFromBytes(std::string_view content) {
  size_t pos = 0;
  for (int line = 0; line < 3 && pos < content.size(); ++line) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    size_t len = end - pos;
    if (nl != std::string_view::npos && len > 0 && content[end - 1] == '\r') --len;
    if (len > 2048) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

bool IsNeedFilterContent(std::string_view content) {
  if (content.size() < 20 || content.size() > 1067008) return true;
  size_t parts = 0;
  size_t pos = 0;
  for (;;) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    ++parts;
    if (end - pos > 2048) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return parts <= 2;
}

bool IsKnownTextFile(std::string_view path) { return kTextExt.count(DotlessExt(path)) != 0; }
bool isBinaryByExtension(std::string_view path) { return kBinaryExt.count(DotlessExt(path)) != 0; }
bool isFrontendFile(std::string_view path) { return kFrontendExt.count(LowerASCII(FileExtension(path))) != 0; }
bool IsDocumentOrArchiveFile(std::string_view filePath) { return kDocumentExt.count(LowerASCII(FileExtension(filePath))) != 0; }

std::string GetFileType(std::string_view path) {
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string() : LowerASCII(path.substr(dot + 1));
}

std::string GetFileNameWithoutExt(std::string_view filePath) {
  size_t sep = filePath.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? filePath : filePath.substr(sep + 1);
  return std::string(base.substr(0, base.find('.')));
}

IndexFileInfo IsIndexFile(const std::string& path, const struct stat* fileInfo) {
  std::string key = getPathCacheKey(path);
  struct stat st {};
  bool haveStat = fileInfo != nullptr;
  if (haveStat) st = *fileInfo;
  if (auto e = Load(key)) {
    if (!haveStat) {
      if (StatPath(path, st) != 0) return {true, false, true};
      haveStat = true;
    }
    // Answer from the entry only when both flags were computed for this version of the file.
    if (SameTime(st.st_mtim, e->mtime) && e->isLargeSet && e->isBinarySet) {
      if (e->isLarge || e->isBinary) return {e->isLarge, false, e->isBinary};
      return {false, st.st_size <= IndexSmallFileLimitSize, false};
    }
    if (!SameTime(st.st_mtim, e->mtime)) Delete(key);
  }
  if (!haveStat) {
    int err = StatPath(path, st);
    if (err == EACCES) {
      updateFileIndexCache(key, true, true, true, true, kZeroTime);
      return {true, true, true};
    }
    if (err == ENOENT) return {true, true, true};
    if (err != 0) return {};
  }
  if (st.st_size <= IndexSmallFileLimitSize) return {false, true, false};
  if (st.st_size >= IndexLargeFileLimitSize) {
    updateFileIndexCache(key, true, true, false, false, st.st_mtim);
    return {true, false, false};
  }
  if (isBinaryByExtension(path)) {
    updateFileIndexCache(key, false, false, true, true, st.st_mtim);
    return {false, false, true};
  }
  ReadResult r = readFileBytes(path, 4096, st);
  if (r.err == EACCES) {
    updateFileIndexCache(key, false, false, true, true, kZeroTime);
    return {true, true, true};
  }
  if (r.err == ENOENT) return {true, true, true};
  if (r.err != 0) return {};
  IndexFileInfo info = ClassifyIndexFile(path, st.st_size, r.bytes);
  updateFileIndexCache(key, info.IsLarge, true, info.IsBinary, true, st.st_mtim);
  return info;
}

IndexFileInfo ClassifyIndexFile(std::string_view path, int64_t size, std::string_view head) {
  if (size <= IndexSmallFileLimitSize) return {false, true, false};
  if (size >= IndexLargeFileLimitSize) return {true, false, false};
  if (isBinaryByExtension(path)) return {false, false, true};
  if (head.empty()) return {};
  head = head.substr(0, 4096);
  bool binary = IsBinaryFromBytes(head.substr(0, 1024));
  bool large = !binary && isFrontendFile(path) && IsLargeFromBytes(head);
  return {large, false, binary};
}

base::Result<bool> IsBinaryFromPath(const std::string& path, const struct stat* fileInfo) {
  std::string key = getPathCacheKey(path);
  struct stat st {};
  bool haveStat = fileInfo != nullptr;
  if (haveStat) st = *fileInfo;
  auto statErr = [&]() -> base::Error { return base::Errorf("stat {}: {}", path, std::strerror(errno)); };
  if (auto e = Load(key)) {
    if (!haveStat) {
      if (::stat(path.c_str(), &st) != 0) return base::Fail(statErr());
      haveStat = true;
    }
    if (SameTime(st.st_mtim, e->mtime) && e->isBinarySet) return e->isBinary;
    if (!SameTime(st.st_mtim, e->mtime)) Delete(key);
  }
  if (!haveStat && ::stat(path.c_str(), &st) != 0) return base::Fail(statErr());
  if (isBinaryByExtension(path)) {
    updateFileIndexCache(key, false, false, true, true, st.st_mtim);
    return true;
  }
  ReadResult r = readFileBytes(path, 1024, st);
  if (r.err == -1) return base::Fail(std::string("path is a directory"));
  if (r.err != 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(r.err)));
  bool binary = !r.bytes.empty() && IsBinaryFromBytes(r.bytes);
  updateFileIndexCache(key, false, false, binary, true, st.st_mtim);
  return binary;
}

bool IsLargeFileByPath(const std::string& filePath, const struct stat* fileInfo) {
  std::string key = getPathCacheKey(filePath);
  struct stat st {};
  bool haveStat = fileInfo != nullptr;
  if (haveStat) st = *fileInfo;
  if (auto e = Load(key)) {
    if (!haveStat) {
      if (::stat(filePath.c_str(), &st) != 0) return false;
      haveStat = true;
    }
    if (SameTime(st.st_mtim, e->mtime) && e->isLargeSet) return e->isLarge;
    if (!SameTime(st.st_mtim, e->mtime)) Delete(key);
  }
  if (!haveStat) {
    int err = StatPath(filePath, st);
    if (err == EACCES) {
      updateFileIndexCache(key, true, true, false, false, kZeroTime);
      return true;
    }
    if (err == ENOENT) return true;
    if (err != 0) return false;
  }
  if (st.st_size > LargeFileLimitSize) {
    updateFileIndexCache(key, true, true, false, false, st.st_mtim);
    return true;
  }
  ReadResult r = readFileBytes(filePath, 4096, st);
  if (r.err != 0) return false;
  bool large = IsLargeFromBytes(r.bytes);
  updateFileIndexCache(key, large, true, false, false, st.st_mtim);
  return large;
}

}  // namespace kemor::util
