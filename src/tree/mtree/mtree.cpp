#include "tree/mtree/mtree.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kemor::tree::mtree {
namespace {

namespace fs = std::filesystem;

void CountNode(const MerkleNode& n, int64_t& dirs, int64_t& files, int64_t& indexing) {
  if (n.Type == kNodeTypeDir) ++dirs;
  if (n.Type == kNodeTypeLeaf) {
    ++files;
    if (n.Indexing) ++indexing;
  }
  for (const auto& c : n.Children) CountNode(c, dirs, files, indexing);
}

struct Fnv {
  uint64_t h = 14695981039346656037ull;
  void Add(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
  }
  std::string Hex() const { return fmt::format("{:016x}", h); }
};

}  // namespace

std::tuple<int64_t, int64_t, int64_t> MerkleTree::Count() const {
  int64_t dirs = 0, files = 0, indexing = 0;
  if (Root) CountNode(*Root, dirs, files, indexing);
  return {dirs, files, indexing};
}

void MerkleTree::Recount() { std::tie(DirNum, FileNum, IndexingFileNum) = Count(); }

base::Status ComputeNodeHash(const std::string& rootPath, MerkleNode& node) {
  if (node.Type == kNodeTypeLeaf) {
    fs::path p = fs::path(rootPath) / node.RelativePath;
    std::error_code ec;
    auto mtime = fs::last_write_time(p, ec);
    if (ec) return base::Failf("stat {}: {}", p.string(), ec.message());
    auto sys = std::chrono::file_clock::to_sys(mtime);
    node.MTime = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    Fnv f;
    if (node.Indexing) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      f.Add(ss.str());
    } else {
      f.Add(node.RelativePath);
    }
    node.Hash = f.Hex();
    node.RHash = node.Hash;
    node.FileType = p.extension().string();
    return base::Ok();
  }
  if (node.Type == kNodeTypeDir || node.Type == kNodeTypeRoot) {
    std::sort(node.Children.begin(), node.Children.end(),
              [](const MerkleNode& a, const MerkleNode& b) { return a.RelativePath < b.RelativePath; });
    Fnv f;
    for (const auto& c : node.Children) {
      f.Add(c.RelativePath);
      f.Add("\n");
      f.Add(c.Hash);
      f.Add("\n");
    }
    node.Hash = f.Hex();
    return base::Ok();
  }
  return base::Failf("node type is not valid: {}", node.Type);
}

void to_json(nlohmann::json& j, const MerkleNode& n) {
  j = nlohmann::json{{"relativePath", n.RelativePath}, {"hash", n.Hash}, {"rhash", n.RHash}, {"indexing", n.Indexing},
                     {"type", n.Type}, {"fileType", n.FileType}, {"mtime", n.MTime}};
  if (!n.Children.empty()) j["children"] = n.Children;
}

void from_json(const nlohmann::json& j, MerkleNode& n) {
  n.RelativePath = j.value("relativePath", "");
  n.Hash = j.value("hash", "");
  n.RHash = j.value("rhash", "");
  n.Indexing = j.value("indexing", false);
  n.Type = j.value("type", "");
  n.FileType = j.value("fileType", "");
  n.MTime = j.value("mtime", int64_t{0});
  n.Children.clear();
  if (auto it = j.find("children"); it != j.end() && it->is_array()) n.Children = it->get<std::vector<MerkleNode>>();
}

void to_json(nlohmann::json& j, const MerkleTree& t) {
  j = nlohmann::json::object();
  j["root"] = t.Root ? nlohmann::json(*t.Root) : nlohmann::json(nullptr);
  j["rootPath"] = t.RootPath;
  j["dirNum"] = t.DirNum;
  j["fileNum"] = t.FileNum;
  j["indexingFileNum"] = t.IndexingFileNum;
  j["maxDepth"] = t.MaxDepth;
  j["maxFileNum"] = t.MaxFileNum;
}

void from_json(const nlohmann::json& j, MerkleTree& t) {
  t.Root.reset();
  if (auto it = j.find("root"); it != j.end() && it->is_object()) t.Root = std::make_shared<MerkleNode>(it->get<MerkleNode>());
  t.RootPath = j.value("rootPath", "");
  t.DirNum = j.value("dirNum", int64_t{0});
  t.FileNum = j.value("fileNum", int64_t{0});
  t.IndexingFileNum = j.value("indexingFileNum", int64_t{0});
  t.MaxDepth = j.value("maxDepth", int64_t{0});
  t.MaxFileNum = j.value("maxFileNum", int64_t{0});
}

}  // namespace kemor::tree::mtree
