#include "util/file_io.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/logging/logging.h"
#include "util/flags.h"
#include "util/utf8.h"

namespace kemor::util {
namespace {

namespace fs = std::filesystem;
namespace logging = common::logging;

base::Error ErrnoError(const char* op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Closes a descriptor on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool PrintableEnough(std::string_view s) {
  size_t good = 0;
  for (unsigned char c : s) {
    if ((c >= 0x20 && c <= 0x7E) || c >= 0x80) ++good;
  }
  return static_cast<double>(good) / static_cast<double>(s.size()) > 0.7;
}

// Charset label from a meta declaration, or empty.
std::string MetaCharset(std::string_view head) {
  std::string lower = Lower(std::string(head));
  size_t pos = 0;
  while ((pos = lower.find("<meta", pos)) != std::string::npos) {
    size_t end = lower.find('>', pos);
    if (end == std::string::npos) return "";
    std::string_view tag(lower.data() + pos, end - pos);
    size_t cs = tag.find("charset");
    if (cs != std::string_view::npos) {
      size_t i = cs + 7;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
      if (i < tag.size() && tag[i] == '=') {
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\'')) ++i;
        size_t j = i;
        while (j < tag.size() && std::string_view(" \t\"';/>").find(tag[j]) == std::string_view::npos) ++j;
        std::string label(tag.substr(i, j - i));
        if (label.empty()) return "";
        if (label == "utf8" || label == "unicode-1-1-utf-8") return "utf-8";
        if (label == "gb2312" || label == "chinese" || label == "x-gbk") return "gbk";
        if (label == "latin1" || label == "iso-8859-1" || label == "us-ascii" || label == "ascii") return "windows-1252";
        // A page that declares UTF-16 is read as UTF-8.
        if (label.rfind("utf-16", 0) == 0) return "utf-8";
        return label;
      }
    }
    pos = end;
  }
  return "";
}

std::string IconvName(const std::string& charset) {
  if (charset == "utf-16le") return "UTF-16LE";
  if (charset == "utf-16be") return "UTF-16BE";
  return charset;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

base::Result<std::string> GetFileContent(const std::string& filePath) {
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) return base::Fail(ErrnoError("stat", filePath, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(std::string("is dir"));
  if (!S_ISREG(st.st_mode)) return base::Fail(std::string("not a regular file"));
  // O_NONBLOCK: a FIFO put in the file's place after the stat cannot block the open; the fstat refuses it.
  Fd fd(::open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return base::Fail(ErrnoError("open", filePath, errno));
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return base::Fail(std::string("not a regular file"));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError("read", filePath, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

BOMInfo DetectBOM(std::string_view d) {
  struct Mark {
    std::string_view bytes;
    const char* name;
  };
  static const Mark marks[] = {{std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32 LE"},
                               {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32 BE"},
                               {"\xEF\xBB\xBF", "UTF-8"},
                               {"\xFF\xFE", "UTF-16 LE"},
                               {"\xFE\xFF", "UTF-16 BE"}};
  for (const Mark& m : marks) {
    if (d.substr(0, m.bytes.size()) == m.bytes) return {true, m.name, m.bytes.size()};
  }
  return {};
}

CharsetGuess DetermineCharset(std::string_view data) {
  std::string_view head = data.substr(0, 1024);
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return {"utf-8", true};
  if (head.substr(0, 2) == "\xFE\xFF") return {"utf-16be", true};
  if (head.substr(0, 2) == "\xFF\xFE") return {"utf-16le", true};
  if (std::string meta = MetaCharset(head); !meta.empty()) return {meta, false};
  bool high = std::any_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (high && ValidUtf8AllowTruncatedEnd(head)) return {"utf-8", false};
  return {"windows-1252", false};
}

base::Result<std::string> tryConvertEncoding(std::string_view data, const std::string& encoding) {
  iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::Fail(base::Errorf("unsupported encoding {}", encoding));
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(data.data());
  size_t inLeft = data.size();
  base::Status st = base::Ok();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof(buf);
    size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, sizeof(buf) - oLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      st = base::Fail(errno == EILSEQ ? base::Errorf("invalid {} sequence", encoding)
                                      : base::Errorf("incomplete {} sequence", encoding));
      break;
    }
  }
  if (st) {
    char* o = buf;
    size_t oLeft = sizeof(buf);
    ::iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, sizeof(buf) - oLeft);
  }
  ::iconv_close(cd);
  if (!st) return base::Fail(st.error());
  return out;
}

Utf8FileContent GetUtf8FileContent(const std::string& filePath) {
  Utf8FileContent res;
  auto read = GetFileContent(filePath);
  std::string data = read ? std::move(*read) : std::string();
  if (BOMInfo bom = DetectBOM(data); bom.found) data.erase(0, bom.length);

  int64_t rate = Flags().GetIntConfigValue("file.operate.utf8.rate", kFlagScopeClient, 100);
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  int64_t draw = std::uniform_int_distribution<int64_t>(1, 100)(rng);
  if (rate < draw) {
    res.data = std::move(data);
    if (!read) res.err = read.error();
    return res;
  }
  if (!read) {
    res.err = read.error();
    return res;
  }
  if (ValidUtf8(data)) {
    res.data = std::move(data);
    return res;
  }
  CharsetGuess guess = DetermineCharset(data);
  if (guess.certain && guess.name != "windows-1252") {
    if (auto conv = tryConvertEncoding(data, IconvName(guess.name)); conv && ValidUtf8(*conv)) {
      res.data = std::move(*conv);
      res.encoding = guess.name;
      return res;
    }
  }
  for (const char* enc : {"GBK", "GB18030", "Big5"}) {
    auto conv = tryConvertEncoding(data, enc);
    if (conv && !conv->empty() && ValidUtf8(*conv) && PrintableEnough(*conv)) {
      res.data = std::move(*conv);
      res.encoding = enc;
      return res;
    }
  }
  res.data = std::move(data);
  res.encoding = guess.name;
  res.converted = false;
  return res;
}

base::Result<std::string> ReadFileContentByFilePath(const std::string& filePath, int64_t maxReadSize) {
  Fd fd(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    auto err = ErrnoError("open", filePath, errno);
    logging::Errorf("failed to open file: {}", err);
    return base::Fail(err);
  }
  if (maxReadSize <= 0) maxReadSize = 16384;
  std::string buf(static_cast<size_t>(maxReadSize), '\0');
  ssize_t n;
  do {
    n = ::read(fd.fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    auto err = ErrnoError("read", filePath, errno);
    logging::Errorf("failed to read file: {}", err);
    return base::Fail(err);
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

base::Result<std::string> ReadLimitedChars(const std::string& filePath, int charLimit) {
  if (charLimit <= 0) return std::string();
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return base::Fail(ErrnoError("open", filePath, errno));
  // charLimit characters take at most 4 bytes each.
  std::string raw(static_cast<size_t>(charLimit) * 4, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (in.bad()) return base::Fail(ErrnoError("read", filePath, errno));
  raw.resize(static_cast<size_t>(in.gcount()));
  std::string out;
  int count = 0;
  for (size_t i = 0; i < raw.size() && count < charLimit; ++count) {
    size_t len = 0;
    char32_t r = DecodeRune(raw, i, len);
    if (r == kReplacementChar && len == 1) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(raw, i, len);
    }
    i += len;
  }
  return out;
}

base::Status CopyFile(const std::string& src, const std::string& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return base::Fail(ErrnoError("open", src, errno));
  struct stat ss {}, ds {};
  if (::fstat(in.fd, &ss) == 0 && ::stat(dst.c_str(), &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino) {
    return base::Ok();  // same file: opening dst for writing would truncate the source
  }
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return base::Fail(ErrnoError("open", dst, errno));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError("read", src, errno));
    }
    if (n == 0) break;
    KEMOR_TRY(WriteAll(out.fd, std::string_view(buf, static_cast<size_t>(n)), dst));
  }
  if (::fsync(out.fd) != 0) return base::Fail(ErrnoError("sync", dst, errno));
  return base::Ok();
}

namespace {
base::Status CopyDirRec(const fs::path& src, const fs::path& dst, const fs::path& rel) {
  std::error_code ec;
  fs::path target = rel.empty() ? dst : dst / rel;
  fs::create_directories(target, ec);
  if (ec) return base::Fail(base::Errorf("mkdir {}: {}", target.string(), ec.message()));
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(rel.empty() ? src : src / rel, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return base::Fail(base::Errorf("read dir {}: {}", (src / rel).string(), ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    fs::path childRel = rel / e.path().filename();
    std::error_code tec;
    bool isDir = e.is_directory(tec) && !e.is_symlink(tec);
    if (isDir) {
      KEMOR_TRY(CopyDirRec(src, dst, childRel));
    } else {
      KEMOR_TRY(CopyFile((src / childRel).string(), (dst / childRel).string()));
    }
  }
  return base::Ok();
}
}  // namespace

base::Status CopyDir(const std::string& srcDir, const std::string& dstDir) {
  struct stat st {};
  if (::stat(srcDir.c_str(), &st) != 0) return base::Fail(ErrnoError("stat", srcDir, errno).Wrap("stat"));
  if (!S_ISDIR(st.st_mode)) return base::Fail(std::string("source is not a directory"));
  return CopyDirRec(srcDir, dstDir, {});
}

base::Status NewFile(const std::string& filePath, std::string_view content) {
  fs::path parent = fs::path(filePath).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return base::Fail(base::Errorf("mkdir {}: {}", parent.string(), ec.message()));
  }
  Fd fd(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.fd < 0) return base::Fail(ErrnoError("open", filePath, errno));
  return WriteAll(fd.fd, content, filePath);
}

base::Status mkdirAllWithRecord(const std::string& path, unsigned perm, std::vector<std::string>& createdDirs) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return base::Fail(base::Errorf("abs {}: {}", path, ec.message()));
  abs = abs.lexically_normal();
  if (abs.has_filename() == false && abs != abs.root_path()) abs = abs.parent_path();
  fs::path parent = abs.parent_path();
  if (parent != abs && !fs::exists(parent, ec)) KEMOR_TRY(mkdirAllWithRecord(parent.string(), perm, createdDirs));
  if (!fs::exists(abs, ec)) {
    if (::mkdir(abs.c_str(), perm) != 0 && errno != EEXIST) return base::Fail(ErrnoError("mkdir", abs.string(), errno));
    createdDirs.push_back(abs.string());
  }
  return base::Ok();
}

void clearDirs(const std::vector<std::string>& createdDirs) {
  for (auto it = createdDirs.rbegin(); it != createdDirs.rend(); ++it) ::rmdir(it->c_str());
}

bool CanNewFile(const std::string& filePath) {
  if (FileExists(filePath)) return true;
  std::vector<std::string> created;
  fs::path parent = fs::path(filePath).parent_path();
  bool ok = true;
  std::error_code ec;
  if (!parent.empty() && !fs::exists(parent, ec)) ok = mkdirAllWithRecord(parent.string(), 0777, created).has_value();
  clearDirs(created);
  return ok;
}

base::Status AppendToFileBuffered(const std::string& filename, std::string_view content) {
  Fd fd(::open(filename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.fd < 0) return base::Fail(ErrnoError("open", filename, errno));
  for (size_t off = 0; off < content.size(); off += 4096) {
    KEMOR_TRY(WriteAll(fd.fd, content.substr(off, 4096), filename));
  }
  return base::Ok();
}

std::string GetCodeRange(std::string_view content, int startLine, int endLine) {
  return GetCodeRangeFromLines(SplitLines(content), startLine, endLine);
}

std::string GetCodeRangeFromLines(const std::vector<std::string>& lines, int startLine, int endLine) {
  if (lines.empty() || endLine < startLine) return "";
  int last = static_cast<int>(lines.size()) - 1;
  endLine = std::min(endLine, last);
  startLine = std::max(startLine, 0);
  if (startLine > endLine) return "";
  std::string out;
  for (int i = startLine; i <= endLine; ++i) {
    if (i > startLine) out += '\n';
    out += lines[static_cast<size_t>(i)];
  }
  return out;
}

std::string ReplaceFileWithSpecificLines(std::string_view fileContent, int startLine, int endLine,
                                         std::string_view replaceCode) {
  auto lines = SplitLines(fileContent);
  int n = static_cast<int>(lines.size());
  startLine = std::clamp(startLine, 0, n);
  endLine = std::clamp(endLine, startLine - 1, n - 1);
  std::vector<std::string> out(lines.begin(), lines.begin() + startLine);
  for (auto& l : SplitLines(replaceCode)) out.push_back(std::move(l));
  out.insert(out.end(), lines.begin() + endLine + 1, lines.end());
  std::string s;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) s += '\n';
    s += out[i];
  }
  return s;
}

base::Status TailTruncateFileByLines(const std::string& file, int64_t targetSize) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    auto err = ErrnoError("stat", file, errno);
    logging::Errorf("failed to get file info: {}", err);
    return base::Fail(err);
  }
  if (st.st_size <= targetSize) return base::Ok();
  auto content = GetFileContent(file);
  if (!content) {
    logging::Errorf("failed to read file: {}", content.error());
    return base::Fail(content.error());
  }
  auto lines = SplitLines(*content);
  int64_t sum = 0;
  size_t first = lines.size();
  for (size_t i = lines.size(); i-- > 0;) {
    int64_t add = static_cast<int64_t>(lines[i].size()) + (i + 1 == lines.size() ? 0 : 1);
    if (sum + add > targetSize) break;
    sum += add;
    first = i;
  }
  if (first == lines.size()) first = lines.size() - 1;  // not even the last piece fits: keep it alone
  // A file ending with a line feed whose last line is too long would keep only the empty piece
  // after that line feed: keep the last line instead.
  if (first + 1 == lines.size() && lines.back().empty() && lines.size() >= 2) first = lines.size() - 2;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  std::string tmp = file + ".tmp" + std::to_string(::getpid());
  auto fail = [&](const base::Error& err) {
    ::unlink(tmp.c_str());
    logging::Errorf("failed to write truncated file: {}", err);
    return base::Fail(err);
  };
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    if (fd.fd < 0) return fail(ErrnoError("open", tmp, errno));
    if (auto w = WriteAll(fd.fd, out, tmp); !w) return fail(w.error());
    ::fchmod(fd.fd, st.st_mode & 07777);
    if (::fsync(fd.fd) != 0) return fail(ErrnoError("sync", tmp, errno));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(ErrnoError("rename", file, errno));
  logging::Infof("file {} truncated from {} bytes to {} bytes ({} lines)", file, static_cast<int64_t>(st.st_size),
                 out.size(), lines.size() - first);
  return base::Ok();
}

namespace {
std::string NumberLines(std::string_view content, int64_t start) {
  std::string out;
  // each line gains at least six digits or blanks, the arrow and its line feed
  const size_t lines = static_cast<size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  out.reserve(content.size() + lines * 10 + 16);
  int64_t n = start;
  size_t pos = 0;
  for (;;) {
    size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const fmt::format_int num(n++);
    if (num.size() < 6) out.append(6 - num.size(), ' ');
    out.append(num.data(), num.size());
    out += "\xE2\x86\x92";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}
}  // namespace

std::string FormatContentWithLineNumbers(std::string_view fileContent, int64_t startLine, int64_t endLine) {
  if (fileContent.empty()) return "";
  int64_t count = static_cast<int64_t>(std::count(fileContent.begin(), fileContent.end(), '\n')) + 1;
  if (count != endLine - startLine + 1) return std::string(fileContent);
  return NumberLines(fileContent, startLine);
}

std::string FormatContentWithSimpleLineNumbers(std::string_view fileContent) {
  if (fileContent.empty()) return "";
  return NumberLines(fileContent, 1);
}

bool FileExists(const std::string& filename) {
  struct stat st {};
  return ::stat(filename.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDir(const std::string& filename) {
  struct stat st {};
  return ::stat(filename.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirExists(const std::string& filename) { return IsDir(filename); }

base::Result<bool> Exists(const std::string& filename) {
  struct stat st {};
  if (::stat(filename.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::Fail(ErrnoError("stat", filename, errno));
}

base::Result<std::string> CompressGzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Fail(std::string("gzip: init failed"));
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (r != Z_STREAM_END) return base::Fail(std::string("gzip: compression failed"));
  out.resize(written);
  return out;
}

}  // namespace kemor::util
