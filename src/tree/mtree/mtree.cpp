#include "tree/mtree/mtree.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/logging/logging.h"
#include "util/atomic_file.h"
#include "util/file_kind.h"
#include "util/json_go.h"
#include "util/paths.h"

namespace kemor::tree::mtree {

namespace {

using ::kemor::common::logging::Logger;

const base::Error ErrMtreePermission = base::Error::Sentinel("permission denied");

base::Error SysErr(std::string_view op, const std::string& path, int err) {
  if (err == EACCES || err == EPERM) return ErrMtreePermission.Wrap(fmt::format("{} {}", op, path));
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

int64_t MillisOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool IllegalType(mode_t mode) { return !(S_ISREG(mode) || S_ISDIR(mode)); }

std::string_view BaseName(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string JoinRel(const std::string& parent, const std::string& name) {
  return parent == "." || parent.empty() ? name : parent + "/" + name;
}

void SortChildren(std::vector<MerkleNode>& c) {
  std::sort(c.begin(), c.end(), [](const MerkleNode& a, const MerkleNode& b) { return a.RelativePath < b.RelativePath; });
}

const Logger& DiscardLogger() {
  static const Logger* l = new Logger();
  return *l;
}

base::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysErr("open", path, errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(SysErr("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<struct stat> StatFollow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(SysErr("stat", path, errno));
  return st;
}

// The given status, else the file's own (links followed).
base::Result<struct stat> StatOrGiven(const std::string& path, const struct stat* given) {
  if (given) return *given;
  return StatFollow(path);
}

// ---- JSON text of the tree file ----

class TreeWriter {
 public:
  explicit TreeWriter(bool indent) : indent_(indent) {}
  std::string out;

  void Newline(int level) {
    if (!indent_) return;
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  }
  void Key(int level, std::string_view k, bool first) {
    if (!first) out += ',';
    Newline(level);
    ::kemor::util::AppendGoJsonString(out, k);
    out += indent_ ? ": " : ":";
  }
  void Node(const MerkleNode& n, int level) {
    out += '{';
    Key(level + 1, "relativePath", true);
    ::kemor::util::AppendGoJsonString(out, n.RelativePath);
    Key(level + 1, "hash", false);
    ::kemor::util::AppendGoJsonString(out, n.Hash);
    Key(level + 1, "rhash", false);
    ::kemor::util::AppendGoJsonString(out, n.RHash);
    Key(level + 1, "indexing", false);
    out += n.Indexing ? "true" : "false";
    Key(level + 1, "type", false);
    ::kemor::util::AppendGoJsonString(out, n.Type);
    Key(level + 1, "fileType", false);
    out += std::to_string(n.FileType);
    Key(level + 1, "mtime", false);
    out += std::to_string(n.MTime);
    if (n.Size != 0) {
      Key(level + 1, "size", false);
      out += std::to_string(n.Size);
    }
    if (!n.Children.empty()) {
      Key(level + 1, "children", false);
      out += '[';
      bool first = true;
      for (const auto& c : n.Children) {
        if (!first) out += ',';
        first = false;
        Newline(level + 2);
        Node(c, level + 2);
      }
      Newline(level + 1);
      out += ']';
    }
    Newline(level);
    out += '}';
  }
  // A JSON value given as text, re-indented to this writer's form.
  base::Status Raw(std::string_view text, int level) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return base::Fail("similarity state is not JSON");
    std::string s;
    try {
      s = indent_ ? j.dump(2) : j.dump();
    } catch (const nlohmann::json::exception& e) {
      return base::Fail(e.what());
    }
    if (indent_ && level > 0) {
      std::string pad(static_cast<size_t>(level) * 2, ' ');
      std::string r;
      for (char ch : s) {
        r += ch;
        if (ch == '\n') r += pad;
      }
      s = std::move(r);
    }
    out += s;
    return base::Ok();
  }

 private:
  bool indent_;
};

void NodeFromJson(const nlohmann::json& j, MerkleNode& n) {
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    const auto& v = it.value();
    if (k == "relativePath" && v.is_string()) {
      n.RelativePath = v.get<std::string>();
    } else if (k == "hash" && v.is_string()) {
      n.Hash = v.get<std::string>();
    } else if (k == "rhash" && v.is_string()) {
      n.RHash = v.get<std::string>();
    } else if (k == "indexing" && v.is_boolean()) {
      n.Indexing = v.get<bool>();
    } else if (k == "type" && v.is_string()) {
      n.Type = v.get<std::string>();
    } else if (k == "fileType" && v.is_number()) {
      n.FileType = v.get<uint32_t>();
    } else if (k == "mtime" && v.is_number()) {
      n.MTime = v.get<int64_t>();
    } else if (k == "size" && v.is_number()) {
      n.Size = v.get<int64_t>();
    } else if (k == "children" && v.is_array()) {
      n.Children.resize(v.size());
      for (size_t i = 0; i < v.size(); ++i) NodeFromJson(v[i], n.Children[i]);
    }
  }
}

int64_t JsonInt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

}  // namespace

// ---- nodes ----

int64_t MerkleNode::GetLeafNodeNumber(bool indexing) const {
  if (Type == kNodeTypeLeaf) return indexing && !Indexing ? 0 : 1;
  int64_t n = 0;
  for (const auto& c : Children) n += c.GetLeafNodeNumber(indexing);
  return n;
}

std::vector<const MerkleNode*> MerkleNode::GetAllLeafNode(bool indexing) const {
  std::vector<const MerkleNode*> out;
  std::function<void(const MerkleNode&)> walk = [&](const MerkleNode& n) {
    if (n.Type == kNodeTypeLeaf) {
      if (!indexing || n.Indexing) out.push_back(&n);
      return;
    }
    for (const auto& c : n.Children) walk(c);
  };
  walk(*this);
  return out;
}

base::Status MerkleNode::copyLeafNodeValue(const MerkleNode& src) {
  if (Type != kNodeTypeLeaf || src.Type != kNodeTypeLeaf) return base::Fail("node is not a leaf node");
  if (RelativePath != src.RelativePath) return base::Fail("relative path mismatch");
  if (Indexing != src.Indexing) return base::Failf("indexing mismatch, src: {}, right: {}", src.Indexing, Indexing);
  Hash = src.Hash;
  RHash = src.RHash;
  FileType = src.FileType;
  MTime = src.MTime;
  Size = src.Size;
  return base::Ok();
}

bool MerkleNode::clone(bool onlyIndexing, MerkleNode& out) const {
  if (onlyIndexing && !Indexing) return false;
  out.RelativePath = RelativePath;
  out.Hash = Hash;
  out.RHash = RHash;
  out.Indexing = Indexing;
  out.Type = Type;
  out.FileType = FileType;
  out.MTime = MTime;
  out.Size = Size;
  out.Children.clear();
  if (Type == kNodeTypeLeaf) return true;
  out.Children.reserve(Children.size());
  for (const auto& c : Children) {
    MerkleNode cc;
    if (c.clone(onlyIndexing, cc)) out.Children.push_back(std::move(cc));
  }
  return !(onlyIndexing && out.Children.empty() && Type != kNodeTypeRoot);
}

base::Result<bool> MerkleNode::FileChanged(const std::string& rootPath, const struct stat* fileInfo) const {
  if (Type != kNodeTypeLeaf) return base::Failf("node is not a leaf node: {}", RelativePath);
  auto given = StatOrGiven(util::pathx::Join(rootPath, RelativePath), fileInfo);
  if (!given) return base::Fail(given.error());
  const struct stat st = *given;
  if (!Indexing) return MillisOf(st) != MTime;
  if (MillisOf(st) == MTime) return false;
  auto r = ComputeIndexingLeafHashResult(util::pathx::Join(rootPath, RelativePath), &st);
  if (!r) return base::Fail(r.error());
  return r->RHash != RHash;
}

// ---- hashing ----

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out(static_cast<size_t>(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  return out;
}

uint32_t ComputeFileTypeFromBytes(std::string_view filePath, std::string_view content) {
  uint32_t t = 0;
  if (util::isBinaryByExtension(filePath) || util::IsBinaryFromBytes(content)) t |= FileTypeBinary;
  if (util::isFrontendFile(filePath)) {
    size_t longest = 0, start = 0, feeds = 0;
    for (size_t i = 0; i < content.size() && feeds < 3; ++i) {
      if (content[i] != '\n') continue;
      longest = std::max(longest, i - start);
      start = i + 1;
      ++feeds;
    }
    if (feeds < 3) longest = std::max(longest, content.size() - std::min(start, content.size()));
    if (longest > 2048) t |= FileTypeLarge;
  }
  return t;
}

uint32_t ComputeFileType(std::string_view filePath, std::string_view content, const struct stat* fileInfo) {
  uint32_t t = 0;
  if (fileInfo) {
    if (S_ISDIR(fileInfo->st_mode)) return 0;
    if (fileInfo->st_size > LargeFileSize) t |= FileTypeLarge;
  }
  return t | ComputeFileTypeFromBytes(filePath, content);
}

base::Result<LeafHashResult> ComputeIndexingLeafHashResult(const std::string& filePath, const struct stat* fileInfo) {
  auto given = StatOrGiven(filePath, fileInfo);
  if (!given) return base::Fail(given.error());
  const struct stat st = *given;
  auto content = ReadWhole(filePath);
  if (!content) return base::Fail(content.error());
  LeafHashResult r;
  r.Hash = Sha256Hex(*content);
  r.RHash = r.Hash;
  if (!content->empty()) {
    r.FileType = ComputeFileType(filePath, std::string_view(*content).substr(0, std::min<size_t>(content->size(), 4096)), &st);
  }
  r.MTime = MillisOf(st);
  r.Size = static_cast<int64_t>(st.st_size);
  r.Content = std::move(*content);
  return r;
}

base::Result<LeafHashResult> ComputeNonIndexingLeafHashResult(const std::string& filePath, const MerkleNode& node,
                                                             const struct stat* fileInfo) {
  auto given = StatOrGiven(filePath, fileInfo);
  if (!given) return base::Fail(given.error());
  const struct stat st = *given;
  LeafHashResult r;
  r.RHash = Sha256Hex(node.RelativePath);
  if (st.st_size > 0) {
    int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Fail(SysErr("open", filePath, errno));
    char buf[4096];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (n < 0) return base::Fail(SysErr("read", filePath, err));
    if (n > 0) r.FileType = ComputeFileType(filePath, std::string_view(buf, static_cast<size_t>(n)), &st);
  }
  r.MTime = MillisOf(st);
  r.Size = static_cast<int64_t>(st.st_size);
  return r;
}

NonLeafHashResult ComputeNonLeafHashResult(const MerkleNode& node) {
  NonLeafHashResult r;
  std::string h, all;
  h.reserve(node.Children.size() * 64);
  all.reserve(node.Children.size() * 64);
  if (!node.Indexing) {
    for (const auto& c : node.Children) all += c.RHash;
    r.RHash = Sha256Hex(all);
    return r;
  }
  for (const auto& c : node.Children) {
    if (c.Indexing) h += c.Hash;
    all += c.Indexing && !c.Hash.empty() ? c.Hash : c.RHash;
  }
  if (!h.empty()) r.Hash = Sha256Hex(h);
  r.RHash = Sha256Hex(all);
  return r;
}

base::Status ComputeNodeHash(const std::string& rootPath, MerkleNode* node, const struct stat* fileInfo) {
  if (!node) return base::Fail("node is nil");
  if (node->Type == kNodeTypeLeaf) {
    std::string path = util::pathx::Join(rootPath, node->RelativePath);
    auto r = node->Indexing ? ComputeIndexingLeafHashResult(path, fileInfo) : ComputeNonIndexingLeafHashResult(path, *node, fileInfo);
    if (!r) return base::Fail(r.error());
    node->Hash = r->Hash;
    node->RHash = r->RHash;
    node->FileType = r->FileType;
    node->MTime = r->MTime;
    node->Size = r->Size;
    return base::Ok();
  }
  if (node->Type == kNodeTypeDir || node->Type == kNodeTypeRoot) {
    SortChildren(node->Children);
    auto r = ComputeNonLeafHashResult(*node);
    node->Hash = r.Hash;
    node->RHash = r.RHash;
    return base::Ok();
  }
  return base::Failf("node type is not valid: {}", node->Type);
}

base::Status iter(const MerkleNode* node, const std::function<base::Status(const MerkleNode&)>& fn) {
  if (!node || !fn) return base::Ok();
  if (auto st = fn(*node); !st) return st;
  for (const auto& c : node->Children) {
    if (auto st = iter(&c, fn); !st) return st;
  }
  return base::Ok();
}

// ---- the tree ----

MerkleTree::MerkleTree() = default;

MerkleTree::MerkleTree(const MerkleTree& o)
    : Root(o.Root),
      RootPath(o.RootPath),
      DirNum(o.DirNum),
      FileNum(o.FileNum),
      IndexingFileNum(o.IndexingFileNum),
      MaxDepth(o.MaxDepth),
      MaxFileNum(o.MaxFileNum),
      MaxIndexingFileNum(o.MaxIndexingFileNum),
      MaxDirFileNum(o.MaxDirFileNum),
      MaxIndexingDirFileNum(o.MaxIndexingDirFileNum),
      IndexIgnoreFunc(o.IndexIgnoreFunc),
      BaseIgnoreFunc(o.BaseIgnoreFunc),
      IgnoreStamp(o.IgnoreStamp),
      IgnoreStampBuilt(o.IgnoreStampBuilt),
      Logger(o.Logger),
      EnablesSimHash(o.EnablesSimHash),
      SimHasher(o.SimHasher),
      SimHashCache(o.SimHashCache) {}

MerkleTree& MerkleTree::operator=(const MerkleTree& o) {
  if (this == &o) return *this;
  Root = o.Root;
  RootPath = o.RootPath;
  DirNum = o.DirNum;
  FileNum = o.FileNum;
  IndexingFileNum = o.IndexingFileNum;
  MaxDepth = o.MaxDepth;
  MaxFileNum = o.MaxFileNum;
  MaxIndexingFileNum = o.MaxIndexingFileNum;
  MaxDirFileNum = o.MaxDirFileNum;
  MaxIndexingDirFileNum = o.MaxIndexingDirFileNum;
  IndexIgnoreFunc = o.IndexIgnoreFunc;
  BaseIgnoreFunc = o.BaseIgnoreFunc;
  IgnoreStamp = o.IgnoreStamp;
  IgnoreStampBuilt = o.IgnoreStampBuilt;
  Logger = o.Logger;
  EnablesSimHash = o.EnablesSimHash;
  SimHasher = o.SimHasher;
  SimHashCache = o.SimHashCache;
  return *this;
}

const Logger& MerkleTree::log() const { return Logger ? *Logger : DiscardLogger(); }

void MerkleTree::applyDefaults() {
  if (MaxDepth <= 0) MaxDepth = DefaultMaxDepth;
  if (MaxFileNum <= 0) MaxFileNum = DefaultMaxFileNum;
  if (MaxIndexingFileNum <= 0) MaxIndexingFileNum = DefaultMaxIndexingFileNum;
  if (MaxDirFileNum <= 0) MaxDirFileNum = DefaultMaxDirFileNum;
  if (MaxIndexingDirFileNum <= 0) MaxIndexingDirFileNum = DefaultMaxIndexingDirFileNum;
  if (!BaseIgnoreFunc && !IndexIgnoreFunc && !IgnoreStamp) IgnoreStamp = helper::ignore::ProjectIgnoreStamp;
  if (!BaseIgnoreFunc) BaseIgnoreFunc = helper::ignore::BaseIgnoreFunc;
  if (!IndexIgnoreFunc) IndexIgnoreFunc = helper::ignore::IndexIgnoreFunc;
  if (MaxIndexingFileNum > MaxFileNum) MaxIndexingFileNum = MaxFileNum;
}

std::shared_ptr<MerkleTree> NewMerkleTree(const std::string& rootPath, const std::vector<Option>& opts) {
  auto t = std::make_shared<MerkleTree>();
  t->Root = std::make_shared<MerkleNode>();
  t->RootPath = rootPath;
  for (const auto& o : opts) {
    if (o) o(*t);
  }
  t->applyDefaults();
  return t;
}

Option WithIndexIgnoreFunc(IgnoreFunc fn) {
  return [fn](MerkleTree& t) {
    t.IndexIgnoreFunc = fn;
    t.IgnoreStamp = nullptr;
  };
}
Option WithBaseIgnoreFunc(IgnoreFunc fn) {
  return [fn](MerkleTree& t) {
    t.BaseIgnoreFunc = fn;
    t.IgnoreStamp = nullptr;
  };
}
Option WithIgnoreStamp(IgnoreStampFunc fn) { return [fn](MerkleTree& t) { t.IgnoreStamp = fn; }; }
Option WithLogger(std::shared_ptr<const Logger> logger) { return [logger](MerkleTree& t) { t.Logger = logger; }; }
Option WithMaxDepth(int64_t n) { return [n](MerkleTree& t) { t.MaxDepth = n; }; }
Option WithMaxFileNum(int64_t n) { return [n](MerkleTree& t) { t.MaxFileNum = n; }; }
Option WithMaxIndexingFileNum(int64_t n) { return [n](MerkleTree& t) { t.MaxIndexingFileNum = n; }; }
Option WithMaxDirFileNum(int64_t n) { return [n](MerkleTree& t) { t.MaxDirFileNum = n; }; }
Option WithMaxDirIndexingFileNum(int64_t n) { return [n](MerkleTree& t) { t.MaxIndexingDirFileNum = n; }; }
Option WithDefaultSimHashOptions() { return [](MerkleTree& t) { t.EnablesSimHash = true; }; }
Option WithDisableSimHash() {
  return [](MerkleTree& t) {
    t.EnablesSimHash = false;
    t.SimHasher = "null";
    t.SimHashCache = "null";
  };
}

void MerkleTree::SetIndexIgnoreFunc(IgnoreFunc fn) {
  std::unique_lock lock(mtx_);
  IndexIgnoreFunc = std::move(fn);
  IgnoreStamp = nullptr;
}
void MerkleTree::SetBaseIgnoreFunc(IgnoreFunc fn) {
  std::unique_lock lock(mtx_);
  BaseIgnoreFunc = std::move(fn);
  IgnoreStamp = nullptr;
}
void MerkleTree::SetIgnoreStamp(IgnoreStampFunc fn) {
  std::unique_lock lock(mtx_);
  IgnoreStamp = std::move(fn);
}

const MerkleNode* MerkleTree::findNode(std::string_view relativePath) const {
  return const_cast<MerkleTree*>(this)->findNode(relativePath);
}

MerkleNode* MerkleTree::findNode(std::string_view relativePath) {
  if (!Root) return nullptr;
  if (relativePath.empty() || relativePath == ".") return Root.get();
  MerkleNode* cur = Root.get();
  size_t i = 0;
  while (i <= relativePath.size()) {
    size_t j = relativePath.find('/', i);
    if (j == std::string_view::npos) j = relativePath.size();
    std::string_view part = relativePath.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    MerkleNode* next = nullptr;
    for (auto& c : cur->Children) {
      if (BaseName(c.RelativePath) == part) {
        next = &c;
        break;
      }
    }
    if (!next) return nullptr;
    cur = next;
  }
  return cur;
}

MerkleNode* MerkleTree::findParentNodeRecursive(MerkleNode* current, const MerkleNode* target) {
  if (!current) return nullptr;
  for (auto& c : current->Children) {
    if (&c == target) return current;
    if (auto* p = findParentNodeRecursive(&c, target)) return p;
  }
  return nullptr;
}

MerkleNode* MerkleTree::findParentNode(const MerkleNode* target) {
  if (!Root || !target || target == Root.get()) return nullptr;
  return findParentNodeRecursive(Root.get(), target);
}

int64_t MerkleTree::getNodeDepth(const MerkleNode* node) {
  if (!node || node->Type == kNodeTypeRoot || node->RelativePath == ".") return 0;
  return static_cast<int64_t>(util::ignore::SplitPathComponents(node->RelativePath).size());
}

std::tuple<int64_t, int64_t, int64_t> MerkleTree::countNodesInSubtree(const MerkleNode* node) {
  if (!node) return {0, 0, 0};
  if (node->Type == kNodeTypeLeaf) return {0, 1, node->Indexing ? 1 : 0};
  if (node->Type != kNodeTypeDir && node->Type != kNodeTypeRoot) return {0, 0, 0};
  int64_t d = node->Type == kNodeTypeDir ? 1 : 0, f = 0, i = 0;
  for (const auto& c : node->Children) {
    auto [cd, cf, ci] = countNodesInSubtree(&c);
    d += cd;
    f += cf;
    i += ci;
  }
  return {d, f, i};
}

base::Status MerkleTree::computeIndexingLeafHashes(const std::string& filePath, MerkleNode* node, const struct stat* fileInfo) {
  if (!node) {
    log().Errorf("[mtree]@({}) node is nil", RootPath);
    return base::Fail("node is nil");
  }
  if (node->Type != kNodeTypeLeaf) {
    log().Errorf("[mtree]@({})({}) node is not a leaf node", RootPath, node->RelativePath);
    return base::Failf("node is not a leaf node: {}", node->RelativePath);
  }
  if (!node->Indexing) {
    log().Errorf("[mtree]@({})({}) node is not indexing", RootPath, node->RelativePath);
    return base::Failf("node is not indexing: {}", node->RelativePath);
  }
  auto r = ComputeIndexingLeafHashResult(filePath, fileInfo);
  if (!r) {
    log().Errorf("[mtree]@({})({}) failed to compute indexing leaf hashes: {}", RootPath, node->RelativePath, r.error().String());
    return base::Fail(r.error());
  }
  node->Hash = r->Hash;
  node->RHash = r->RHash;
  node->FileType = r->FileType;
  node->MTime = r->MTime;
  node->Size = r->Size;
  return base::Ok();
}

base::Status MerkleTree::computeNonIndexingLeafHashes(const std::string& filePath, MerkleNode* node, const struct stat* fileInfo) {
  auto r = ComputeNonIndexingLeafHashResult(filePath, *node, fileInfo);
  if (!r) {
    log().Errorf("[mtree]@({})({}) failed to compute non indexing leaf hashes: {}", RootPath, node->RelativePath,
                 r.error().String());
    return base::Fail(r.error());
  }
  node->Hash.clear();
  node->RHash = r->RHash;
  node->FileType = r->FileType;
  node->MTime = r->MTime;
  node->Size = r->Size;
  return base::Ok();
}

base::Status MerkleTree::computeNodeHash(MerkleNode* node, const struct stat* fileInfo) {
  if (!node) return base::Fail("node is nil");
  if (node->Type == kNodeTypeLeaf) {
    std::string path = util::pathx::Join(RootPath, node->RelativePath);
    auto st = node->Indexing ? computeIndexingLeafHashes(path, node, fileInfo) : computeNonIndexingLeafHashes(path, node, fileInfo);
    if (!st) log().Errorf("[mtree]@({})({}) failed to compute node hashes: {}", RootPath, node->RelativePath, st.error().String());
    return st;
  }
  SortChildren(node->Children);
  auto r = ComputeNonLeafHashResult(*node);
  node->Hash = r.Hash;
  node->RHash = r.RHash;
  return base::Ok();
}

base::Status MerkleTree::updateNodeHash(MerkleNode* node, std::vector<MerkleNode> children, const struct stat* fileInfo,
                                        const MerkleTree* oldTree) {
  if (!node) return base::Fail("node is nil");
  if (&children != &node->Children) node->Children = std::move(children);
  if (node->Type == kNodeTypeDir || node->Type == kNodeTypeRoot) return computeNodeHash(node, fileInfo);
  return updateLeafNodeHash(node, util::pathx::Join(RootPath, node->RelativePath), fileInfo, oldTree);
}

base::Status MerkleTree::updateLeafNodeHash(MerkleNode* node, const std::string& fullPath, const struct stat* fileInfo,
                                            const MerkleTree* oldTree) {
  if (!node || node->Type != kNodeTypeLeaf) return base::Fail("node is not a leaf node");
  auto given = StatOrGiven(fullPath, fileInfo);
  if (!given) return base::Fail(given.error());
  const struct stat st = *given;
  if (!oldTree) return computeNodeHash(node, &st);
  return hashLeafFromOld(node, st, oldTree->findNode(node->RelativePath));
}

base::Status MerkleTree::hashLeafFromOld(MerkleNode* node, const struct stat& st, const MerkleNode* old, const std::string* read) {
  // Modification time and size together stand for unchanged content.
  bool reuse = old && old->Type == kNodeTypeLeaf && old->MTime == MillisOf(st) && old->Size == st.st_size;
  if (!reuse) return hashLeaf(node, st, read);
  if ((old->Indexing && old->Hash.empty()) || old->RHash.empty()) return hashLeaf(node, st, read);
  if (auto c = node->copyLeafNodeValue(*old); !c) {
    log().Errorf("[mtree]@({})({}) failed to copy leaf node value: {}", RootPath, node->RelativePath, c.error().String());
    return hashLeaf(node, st, read);
  }
  return base::Ok();
}

base::Status MerkleTree::hashLeaf(MerkleNode* node, const struct stat& st, const std::string* read) {
  if (!read) return computeNodeHash(node, &st);
  // the same fields as the hash functions compute from the file
  std::string_view bytes = *read;
  const std::string full = util::pathx::Join(RootPath, node->RelativePath);
  if (node->Indexing) {
    node->Hash = Sha256Hex(bytes);
    node->RHash = node->Hash;
  } else {
    node->Hash.clear();
    node->RHash = Sha256Hex(node->RelativePath);
  }
  node->FileType = bytes.empty() ? 0 : ComputeFileType(full, bytes.substr(0, std::min<size_t>(bytes.size(), 4096)), &st);
  node->MTime = MillisOf(st);
  node->Size = static_cast<int64_t>(st.st_size);
  return base::Ok();
}

base::Status MerkleTree::updateParentHashes(MerkleNode* node) {
  if (!node || node == Root.get()) return base::Ok();
  MerkleNode* cur = node;
  while (MerkleNode* parent = findParentNode(cur)) {
    if (auto st = updateNodeHash(parent, std::move(parent->Children), nullptr, nullptr); !st) return st;
    cur = parent;
  }
  return base::Ok();
}

base::Status MerkleTree::recursiveUpdateParentHash(MerkleNode* start) {
  MerkleNode* cur = start;
  while (cur) {
    if (auto st = updateNodeHash(cur, std::move(cur->Children), nullptr, nullptr); !st) return st;
    if (cur == Root.get()) break;
    cur = findParentNode(cur);
  }
  return base::Ok();
}

base::Status MerkleTree::removeNodeFromParent(MerkleNode* node) {
  if (!node) return base::Fail("target node is nil");
  if (node == Root.get()) return base::Fail("cannot delete root node");
  MerkleNode* parent = findParentNode(node);
  if (!parent) return base::Fail("parent node not found");
  auto it = std::find_if(parent->Children.begin(), parent->Children.end(), [&](const MerkleNode& c) { return &c == node; });
  if (it == parent->Children.end()) return base::Fail("target node not found in parent node");
  parent->Children.erase(it);
  return base::Ok();
}

void MerkleTree::destroyNodeRecursive(MerkleNode* node) {
  if (!node) return;
  for (auto& c : node->Children) destroyNodeRecursive(&c);
  node->Children.clear();
}

base::Result<std::optional<MerkleNode>> MerkleTree::buildMerkleTree(const std::string& relativePath,
                                                                    const MerkleTree* oldTree, nodeInfo* parent,
                                                                    const struct stat* fileInfo) {
  return buildEntry(relativePath, oldTree, oldTree ? oldTree->findNode(relativePath) : nullptr, parent, fileInfo);
}

base::Result<std::optional<MerkleNode>> MerkleTree::buildEntry(const std::string& relativePath, const MerkleTree* oldTree,
                                                               const MerkleNode* oldNode, nodeInfo* parent,
                                                               const struct stat* fileInfo, std::string full) {
  using Out = std::optional<MerkleNode>;
  if (MaxFileNum > 0 && FileNum >= MaxFileNum) {
    log().Warnf("[mtree]@({})({}) skip file num limit: {}, max file num: {}", RootPath, relativePath, FileNum.load(), MaxFileNum);
    return Out();
  }
  if (MaxDepth > 0 && static_cast<int64_t>(std::count(relativePath.begin(), relativePath.end(), '/')) + 1 > MaxDepth) {
    log().Warnf("[mtree]@({})({}) skip depth limit, max depth: {}", RootPath, relativePath, MaxDepth);
    return Out();
  }
  if (full.empty()) full = util::pathx::Join(RootPath, relativePath);
  struct stat st {};
  if (fileInfo) {
    st = *fileInfo;
  } else if (::stat(full.c_str(), &st) != 0) {
    auto err = SysErr("stat", full, errno);
    if (!err.Is(ErrMtreePermission)) log().Warnf("[mtree]@({})({}) stat failed, error: {}", RootPath, relativePath, err.String());
    return base::Fail(err);
  }
  const bool isDir = S_ISDIR(st.st_mode);
  MerkleNode node;
  node.RelativePath = relativePath;
  node.Indexing = true;
  node.Type = isDir ? (relativePath == "." ? kNodeTypeRoot : kNodeTypeDir) : kNodeTypeLeaf;
  // The old counterpart of the same kind, and whether it stands for this entry unchanged.
  const MerkleNode* old = oldNode && ((oldNode->Type == kNodeTypeLeaf) != isDir) ? oldNode : nullptr;
  const bool unchanged = old && (isDir || (old->MTime == MillisOf(st) && old->Size == st.st_size));
  // At the same ignore stamp an unchanged entry keeps its verdicts: it was let in, and an indexing one (any
  // folder) was not index-ignored.
  const bool knownVerdicts = reuseVerdicts_ && unchanged;
  StatDirEntry entry(st, std::string(BaseName(relativePath)));
  if (!knownVerdicts && BaseIgnoreFunc && BaseIgnoreFunc(RootPath, relativePath, &entry)) return Out();
  const std::string* read = nullptr;  // the whole file, read once for both the classification and the hash
  util::IndexFileInfo classified;
  if (knownVerdicts && (isDir || old->Indexing)) {
    node.Indexing = old->Indexing;
  } else {
    if (!isDir && !IllegalType(st.st_mode)) {
      if (unchanged && oldTree) {
        // An unchanged file that the old tree found neither binary nor large is not opened to classify it again.
        if (old->FileType == 0) util::RememberIndexFileInfo(full, st, false, false);
      } else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= LargeFileSize) {
        if (auto s = readLeaf(full, st); !s) return base::Fail(s.error());
        read = &leafBytes_;
        classified = util::ClassifyIndexFile(full, st.st_size, leafBytes_);
        entry.SetClassification(&classified);
      }
    }
    if (IndexIgnoreFunc && IndexIgnoreFunc(RootPath, relativePath, &entry)) node.Indexing = false;
  }

  if (isDir) {
    // the folder stays open while its entries are looked at: their status is taken relative to it
    const int dfd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dfd < 0 ? nullptr : ::fdopendir(::dup(dfd));
    if (!d) {
      auto err = SysErr("open", full, errno);
      if (dfd >= 0) ::close(dfd);
      if (!err.Is(ErrMtreePermission)) log().Warnf("[mtree]@({})({}) read dir failed, error: {}", RootPath, relativePath, err.String());
      return base::Fail(err);
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    nodeInfo info{&node, 0, 0};
    std::vector<MerkleNode> children;
    children.reserve(names.size());
    struct DirCloser {
      int fd;
      ~DirCloser() { ::close(fd); }
    } closer{dfd};
    for (const auto& name : names) {
      std::string childRel = JoinRel(relativePath, name);
      std::string childFull = full == "/" ? "/" + name : full + "/" + name;
      struct stat lst {};
      bool haveLst = ::fstatat(dfd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0;
      if (haveLst && IllegalType(lst.st_mode)) continue;
      if (haveLst && !S_ISDIR(lst.st_mode) && MaxDirFileNum > 0 && info.fileNum >= MaxDirFileNum) continue;
      // the old folder's children are sorted by path: its counterpart is found by bisection
      const MerkleNode* oldChild = nullptr;
      if (oldNode && oldNode->Type != kNodeTypeLeaf) {
        auto it = std::lower_bound(oldNode->Children.begin(), oldNode->Children.end(), childRel,
                                   [](const MerkleNode& n, const std::string& p) { return n.RelativePath < p; });
        if (it != oldNode->Children.end() && it->RelativePath == childRel) oldChild = &*it;
      }
      auto r = buildEntry(childRel, oldTree, oldChild, &info, haveLst ? &lst : nullptr, std::move(childFull));
      if (!r) {
        if (!r.error().Is(ErrMtreePermission)) {
          log().Warnf("[mtree]@({})({}) build subtree failed, error: {}", RootPath, childRel, r.error().String());
        }
        continue;
      }
      if (!r->has_value()) continue;
      if ((*r)->Type == kNodeTypeLeaf) {
        ++info.fileNum;
        if ((*r)->Indexing) ++info.indexingFileNum;
      }
      children.push_back(std::move(**r));
    }
    if (auto s = updateNodeHash(&node, std::move(children), &st, oldTree); !s) return base::Fail(s.error());
  } else {
    if (node.Indexing && parent && MaxIndexingDirFileNum > 0 && parent->indexingFileNum >= MaxIndexingDirFileNum) {
      node.Indexing = false;
    }
    if (node.Indexing && MaxIndexingFileNum > 0 && IndexingFileNum >= MaxIndexingFileNum) node.Indexing = false;
    if (IllegalType(st.st_mode)) return Out();
    auto s = oldTree ? hashLeafFromOld(&node, st, oldNode, read) : hashLeaf(&node, st, read);
    if (!s) return base::Fail(s.error());
  }
  if (node.Type == kNodeTypeLeaf) {
    FileNum += 1;
    if (node.Indexing) IndexingFileNum += 1;
  } else if (node.Type == kNodeTypeDir) {
    DirNum += 1;
  }
  return Out(std::move(node));
}

base::Status MerkleTree::readLeaf(const std::string& full, const struct stat& st) {
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysErr("open", full, errno));
  // the size the status gave: a file that grows meanwhile has a newer time and is hashed again next time
  const size_t want = static_cast<size_t>(st.st_size);
  leafBytes_.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, leafBytes_.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(SysErr("read", full, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  leafBytes_.resize(got);
  return base::Ok();
}

base::Status MerkleTree::Build(const MerkleTree* oldTree) {
  std::unique_lock lock(mtx_);
  DirNum = 0;
  FileNum = 0;
  IndexingFileNum = 0;
  if (!Logger) {
    Logger = std::make_shared<const ::kemor::common::logging::Logger>();
    log().Warn("[mtree]@(Build) logger is nil, set default logger");
  }
  applyDefaults();
  if (oldTree) {
    log().Warnf("[mtree]@(Build) old tree is not nil, build from old tree: {}", RootPath);
  } else {
    log().Warnf("[mtree]@(Build) old tree is nil, build from root path: {}", RootPath);
  }
  if (oldTree && oldTree->EnablesSimHash && EnablesSimHash) {
    if (oldTree->SimHasher != "null") SimHasher = oldTree->SimHasher;
    if (oldTree->SimHashCache != "null") SimHashCache = oldTree->SimHashCache;
  }
  const uint64_t stamp = IgnoreStamp ? IgnoreStamp(RootPath) : 0;
  reuseVerdicts_ = stamp != 0 && oldTree && oldTree->IgnoreStampBuilt == stamp;
  IgnoreStampBuilt = 0;
  auto r = buildMerkleTree(".", oldTree, nullptr, nullptr);
  reuseVerdicts_ = false;
  std::string().swap(leafBytes_);
  // rules that changed during the walk leave verdicts of both kinds in the tree
  if (r && stamp != 0 && IgnoreStamp(RootPath) == stamp) IgnoreStampBuilt = stamp;
  if (!r) {
    Root.reset();
    if (r.error().Is(ErrMtreePermission)) log().Warnf("[mtree]@(Build) skip permission error: {}", r.error().String());
    return base::Fail(r.error());
  }
  Root = r->has_value() ? std::make_shared<MerkleNode>(std::move(**r)) : nullptr;
  return base::Ok();
}

void MerkleTree::Destroy() {
  std::unique_lock lock(mtx_);
  destroyNodeRecursive(Root.get());
}

std::tuple<int64_t, int64_t, int64_t> MerkleTree::Count() const {
  std::shared_lock lock(mtx_);
  return {DirNum.load(), FileNum.load(), IndexingFileNum.load()};
}

std::string MerkleTree::GetVersion() const {
  std::shared_lock lock(mtx_);
  if (!Root || Root->RHash.size() < 7) return "0000000";
  return Root->RHash.substr(0, 7);
}

const MerkleNode* MerkleTree::FindNode(std::string_view relativePath) const {
  std::shared_lock lock(mtx_);
  return findNode(relativePath);
}

base::Status MerkleTree::Iter(const std::function<base::Status(const MerkleNode&)>& fn) const {
  std::shared_lock lock(mtx_);
  return iter(Root.get(), fn);
}

std::string MerkleTree::Stringify(std::string_view prefix, std::string_view indent) const {
  std::shared_lock lock(mtx_);
  if (!Root) return "null";
  TreeWriter w(true);
  w.Node(*Root, 0);
  // re-indent: the writer indents by two spaces per level
  std::string out(prefix);
  size_t i = 0;
  const std::string& s = w.out;
  while (i < s.size()) {
    char c = s[i++];
    out += c;
    if (c != '\n') continue;
    out += prefix;
    size_t spaces = 0;
    while (i < s.size() && s[i] == ' ') {
      ++spaces;
      ++i;
    }
    for (size_t k = 0; k < spaces / 2; ++k) out += indent;
  }
  return out;
}

std::string MerkleTree::LsTree() const {
  std::shared_lock lock(mtx_);
  if (!Root) return "";
  std::string out;
  (void)iter(Root.get(), [&](const MerkleNode& n) -> base::Status {
    if (n.Type == kNodeTypeRoot) return base::Ok();
    out += fmt::format("{:<8} {:<80} {}\n", n.Type == kNodeTypeLeaf ? "FILE" : "DIR", n.RelativePath, n.RHash.substr(0, 12));
    return base::Ok();
  });
  return out;
}

void MerkleTree::recalculateCounts() {
  int64_t d = 0, f = 0, i = 0;
  (void)iter(Root.get(), [&](const MerkleNode& n) -> base::Status {
    if (n.Type == kNodeTypeLeaf) {
      ++f;
      if (n.Indexing) ++i;
    } else if (n.Type == kNodeTypeDir) {
      ++d;
    }
    return base::Ok();
  });
  DirNum = d;
  FileNum = f;
  IndexingFileNum = i;
}

std::shared_ptr<MerkleTree> MerkleTree::clone(bool onlyIndexing) const {
  auto t = std::make_shared<MerkleTree>(*this);
  t->EnablesSimHash = false;
  t->SimHasher = "null";
  t->SimHashCache = "null";
  t->Root.reset();
  if (Root) {
    auto r = std::make_shared<MerkleNode>();
    MerkleNode copy = *Root;
    copy.Children.clear();
    *r = std::move(copy);
    for (const auto& c : Root->Children) {
      MerkleNode cc;
      if (c.clone(onlyIndexing, cc)) r->Children.push_back(std::move(cc));
    }
    t->Root = std::move(r);
  }
  t->recalculateCounts();
  return t;
}

std::shared_ptr<MerkleTree> MerkleTree::Clone(bool onlyIndexing) const {
  std::shared_lock lock(mtx_);
  return clone(onlyIndexing);
}

std::shared_ptr<MerkleTree> MerkleTree::CloneWithSimHash() const {
  std::shared_lock lock(mtx_);
  auto t = clone(false);
  if (EnablesSimHash) {
    t->EnablesSimHash = true;
    t->SimHasher = SimHasher;
    t->SimHashCache = SimHashCache;
  }
  return t;
}

std::vector<const MerkleNode*> MerkleTree::GetAllLeafNode(bool indexing) const {
  std::shared_lock lock(mtx_);
  if (!Root) return {};
  return Root->GetAllLeafNode(indexing);
}

std::vector<const MerkleNode*> MerkleTree::GetRelPathLeafNode(std::string_view relativePath, bool indexing) const {
  std::shared_lock lock(mtx_);
  const MerkleNode* n = findNode(relativePath);
  if (!n) return {};
  return n->GetAllLeafNode(indexing);
}

MemoryStats MerkleTree::GetMemoryStats() const {
  MemoryStats s;
  if (!Root) {
    s.FormattedSize = "0 B";
    return s;
  }
  int64_t sum = 0;
  (void)iter(Root.get(), [&](const MerkleNode& n) -> base::Status {
    ++s.TotalNodes;
    sum += static_cast<int64_t>(n.RelativePath.size() + n.Hash.size() + n.RHash.size() + n.Type.size() + sizeof(MerkleNode));
    if (!n.Children.empty()) sum += static_cast<int64_t>(sizeof(std::vector<MerkleNode>) + 8 * n.Children.capacity());
    if (n.Type == kNodeTypeLeaf) {
      ++s.FileNodes;
    } else if (n.Type == kNodeTypeDir || n.Type == kNodeTypeRoot) {
      ++s.DirNodes;
    }
    return base::Ok();
  });
  s.TotalMemoryBytes = sum + static_cast<int64_t>(sizeof(MerkleTree) + RootPath.size());
  if (s.TotalNodes > 0) s.MemoryPerNode = s.TotalMemoryBytes / s.TotalNodes;
  s.FormattedSize = formatBytes(s.TotalMemoryBytes);
  return s;
}

void MerkleTree::PrintMemoryStats(FILE* out) const {
  MemoryStats s = GetMemoryStats();
  std::string text = "=== MerkleTree Memory Usage Statistics ===\n";
  text += fmt::format("Root Hash: {}\n", Root ? Root->RHash : "");
  text += fmt::format("Total Nodes: {}\n  - File Nodes: {}\n  - Directory Nodes: {}\n", s.TotalNodes, s.FileNodes, s.DirNodes);
  text += fmt::format("Total Memory Usage: {} ({} bytes)\n", s.FormattedSize, s.TotalMemoryBytes);
  if (s.TotalNodes > 0) text += fmt::format("Average Per Node: {} ({} bytes)\n", formatBytes(s.MemoryPerNode), s.MemoryPerNode);
  text += std::string(42, '=') + "\n";
  std::fputs(text.c_str(), out);
}

void MerkleTree::CompareWithSystemMemory(FILE* out) const {
  ::malloc_trim(0);
  MemoryStats s = GetMemoryStats();
  struct mallinfo2 mi = ::mallinfo2();
  const int64_t allocated = static_cast<int64_t>(mi.uordblks + mi.hblkhd);
  const int64_t obtained = static_cast<int64_t>(mi.arena + mi.hblkhd);
  int64_t peak = 0;  // the resident high-water mark stands for "all bytes ever allocated"
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atoll(line.c_str() + 6) * 1024;
  }
  std::string text = "=== MerkleTree vs System Memory Comparison ===\n";
  text += fmt::format("MerkleTree Usage: {}\n", s.FormattedSize);
  text += fmt::format("System Heap Allocation: {}\n", formatBytes(allocated));
  text += fmt::format("System Total Allocation: {}\n", formatBytes(peak));
  text += fmt::format("System Memory Obtained: {}\n", formatBytes(obtained));
  if (allocated != 0) {
    text += fmt::format("MerkleTree Percentage of System Heap: {:.2f}%\n",
                        static_cast<double>(s.TotalMemoryBytes) / static_cast<double>(allocated) * 100.0);
  }
  text += std::string(46, '=') + "\n";
  std::fputs(text.c_str(), out);
}

std::string formatBytes(int64_t bytes) {
  if (bytes >= 1073741824) return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1073741824.0);
  if (bytes >= 1048576) return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1048576.0);
  if (bytes >= 1024) return fmt::format("{:.2f} KB", static_cast<double>(bytes) / 1024.0);
  if (bytes == 0) return "0 B";
  return fmt::format("{} B", bytes);
}

std::shared_ptr<MerkleTree> buildSubMerkleTree(const std::string& originRootPath, MerkleNode node) {
  std::string joined = util::pathx::Join(originRootPath, node.RelativePath);
  std::string dir = joined.substr(0, joined.rfind('/') == std::string::npos ? 0 : joined.rfind('/'));
  auto t = NewMerkleTree(dir.size() > originRootPath.size() ? dir : originRootPath);
  t->Root->Type = kNodeTypeRoot;
  t->Root->RelativePath = ".";
  t->Root->Children.push_back(std::move(node));
  return t;
}

// ---- the tree file ----

base::Result<std::string> MarshalTree(const MerkleTree& t, bool indent) {
  TreeWriter w(indent);
  w.out += '{';
  w.Key(1, "root", true);
  if (t.Root) {
    w.Node(*t.Root, 1);
  } else {
    w.out += "null";
  }
  w.Key(1, "rootPath", false);
  ::kemor::util::AppendGoJsonString(w.out, t.RootPath);
  const std::pair<const char*, int64_t> ints[] = {
      {"dirNum", t.DirNum},         {"fileNum", t.FileNum},       {"indexingFileNum", t.IndexingFileNum},
      {"maxDepth", t.MaxDepth},     {"maxFileNum", t.MaxFileNum}, {"maxIndexingFileNum", t.MaxIndexingFileNum},
      {"maxDirFileNum", t.MaxDirFileNum}, {"maxIndexingDirFileNum", t.MaxIndexingDirFileNum}};
  for (const auto& [k, v] : ints) {
    w.Key(1, k, false);
    w.out += std::to_string(v);
  }
  w.Key(1, "enablesSimHash", false);
  w.out += t.EnablesSimHash ? "true" : "false";
  w.Key(1, "simHasher", false);
  if (auto st = w.Raw(t.SimHasher.empty() ? "null" : t.SimHasher, 1); !st) return base::Fail(st.error());
  w.Key(1, "simHashCache", false);
  if (auto st = w.Raw(t.SimHashCache.empty() ? "null" : t.SimHashCache, 1); !st) return base::Fail(st.error());
  w.Newline(0);
  w.out += '}';
  return std::move(w.out);
}

base::Result<std::shared_ptr<MerkleTree>> UnmarshalTree(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail("invalid JSON");
  auto t = std::make_shared<MerkleTree>();
  try {
    from_json(j, *t);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
  return t;
}

base::Result<std::string> compressData(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 7);
  if (ZSTD_isError(n)) return base::Failf("failed to create zstd encoder: {}", ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

base::Result<std::string> decompressData(std::string_view data) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return base::Fail("failed to create zstd decoder: out of memory");
  ZSTD_initDStream(ds);
  std::string out;
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(ds, &o, &in);
    if (ZSTD_isError(last)) {
      std::string why = ZSTD_getErrorName(last);
      ZSTD_freeDStream(ds);
      return base::Failf("failed to decompress data: {}", why);
    }
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDStream(ds);
  if (data.empty() || last != 0) return base::Fail("failed to decompress data: unexpected EOF");
  return out;
}

base::Status SaveToFile(const MerkleTree* t, const std::string& filePath, bool compress) {
  if (!t) return base::Fail("merkle tree is nil");
  auto text = MarshalTree(*t, !compress);
  if (!text) return base::Fail(text.error().Wrap("failed to marshal merkle tree"));
  std::string bytes = std::move(*text);
  if (compress) {
    auto c = compressData(bytes);
    if (!c) return base::Fail(c.error().Wrap("failed to compress data"));
    bytes = std::move(*c);
  }
  if (auto st = util::WriteFileAtomic(filePath, bytes, 0644); !st) return base::Fail(st.error().Wrap("failed to write file"));
  t->log().Infof("[mtree] MerkleTree saved to file: {} (compressed: {})", filePath, compress);
  return base::Ok();
}

base::Result<std::shared_ptr<MerkleTree>> LoadFromFile(const std::string& filePath, bool decompress) {
  auto bytes = ReadWhole(filePath);
  if (!bytes) return base::Fail(bytes.error().Wrap("failed to read file"));
  std::string text = std::move(*bytes);
  if (decompress) {
    auto d = decompressData(text);
    if (!d) return base::Fail(d.error().Wrap("failed to decompress data"));
    text = std::move(*d);
  }
  auto t = UnmarshalTree(text);
  if (!t) return base::Fail(t.error().Wrap("failed to unmarshal merkle tree"));
  if (!(*t)->BaseIgnoreFunc) (*t)->BaseIgnoreFunc = helper::ignore::BaseIgnoreFunc;
  if (!(*t)->IndexIgnoreFunc) (*t)->IndexIgnoreFunc = helper::ignore::IndexIgnoreFunc;
  return t;
}

void to_json(nlohmann::json& j, const MerkleNode& n) {
  j = nlohmann::json{{"relativePath", n.RelativePath}, {"hash", n.Hash}, {"rhash", n.RHash}, {"indexing", n.Indexing},
                     {"type", n.Type}, {"fileType", n.FileType}, {"mtime", n.MTime}};
  if (n.Size != 0) j["size"] = n.Size;
  if (!n.Children.empty()) j["children"] = n.Children;
}

void from_json(const nlohmann::json& j, MerkleNode& n) {
  n = MerkleNode{};
  NodeFromJson(j, n);
}

void to_json(nlohmann::json& j, const MerkleTree& t) {
  j = nlohmann::json::object();
  j["root"] = t.Root ? nlohmann::json(*t.Root) : nlohmann::json(nullptr);
  j["rootPath"] = t.RootPath;
  j["dirNum"] = t.DirNum.load();
  j["fileNum"] = t.FileNum.load();
  j["indexingFileNum"] = t.IndexingFileNum.load();
  j["maxDepth"] = t.MaxDepth;
  j["maxFileNum"] = t.MaxFileNum;
  j["maxIndexingFileNum"] = t.MaxIndexingFileNum;
  j["maxDirFileNum"] = t.MaxDirFileNum;
  j["maxIndexingDirFileNum"] = t.MaxIndexingDirFileNum;
  j["enablesSimHash"] = t.EnablesSimHash;
  j["simHasher"] = nlohmann::json::parse(t.SimHasher.empty() ? "null" : t.SimHasher, nullptr, false);
  j["simHashCache"] = nlohmann::json::parse(t.SimHashCache.empty() ? "null" : t.SimHashCache, nullptr, false);
}

void from_json(const nlohmann::json& j, MerkleTree& t) {
  t.Root.reset();
  if (auto it = j.find("root"); it != j.end() && it->is_object()) {
    t.Root = std::make_shared<MerkleNode>();
    NodeFromJson(*it, *t.Root);
  }
  t.RootPath = j.value("rootPath", "");
  t.DirNum = JsonInt(j, "dirNum");
  t.FileNum = JsonInt(j, "fileNum");
  t.IndexingFileNum = JsonInt(j, "indexingFileNum");
  t.MaxDepth = JsonInt(j, "maxDepth");
  t.MaxFileNum = JsonInt(j, "maxFileNum");
  t.MaxIndexingFileNum = JsonInt(j, "maxIndexingFileNum");
  t.MaxDirFileNum = JsonInt(j, "maxDirFileNum");
  t.MaxIndexingDirFileNum = JsonInt(j, "maxIndexingDirFileNum");
  if (auto it = j.find("enablesSimHash"); it != j.end() && it->is_boolean()) t.EnablesSimHash = it->get<bool>();
  auto raw = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it == j.end() ? "null" : it->dump();
  };
  t.SimHasher = raw("simHasher");
  t.SimHashCache = raw("simHashCache");
}

}  // namespace kemor::tree::mtree
