#pragma once
// The directory-entry view and the ignore functions that a hashed tree calls for every entry of its walk.
// The defaults ask the folder's shared ProjectIgnore: the base set keeps a path out of the tree, the index
// set keeps a file in the tree but out of indexing.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/file_kind.h"

namespace kemor::indexing {
class ProjectIgnore;
}

namespace kemor::tree::mtree::helper::ignore {

// A file status seen as a directory entry; the name is the given base name, else empty.
class StatDirEntry {
 public:
  StatDirEntry(const struct stat& fi, std::string fileBaseName) : fi_(fi), fileBaseName_(std::move(fileBaseName)) {}
  const std::string& Name() const { return fileBaseName_; }
  bool IsDir() const { return S_ISDIR(fi_.st_mode); }
  // The type bits of the mode (S_IFMT).
  mode_t Type() const { return fi_.st_mode & S_IFMT; }
  const struct stat& Info() const { return fi_; }
  // The file's classification when the walk has already read its first bytes (null: not known).
  const util::IndexFileInfo* Classification() const { return classification_; }
  void SetClassification(const util::IndexFileInfo* c) { classification_ = c; }

 private:
  struct stat fi_;
  std::string fileBaseName_;
  const util::IndexFileInfo* classification_ = nullptr;
};

// (root path, relative path, entry) -> true when the entry is ignored. A null entry counts as ignored.
using IgnoreFunc = std::function<bool(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry)>;
// The generation of the rules an ignore function answers from (0: unknown). A tree built at one non-zero
// generation lends its ignore verdicts for unchanged entries to a rebuild at the same generation.
using IgnoreStampFunc = std::function<uint64_t(const std::string& rootPath)>;

// The base set of NewProjectIgnore(rootPath).
bool BaseIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry);
// The index set of NewProjectIgnore(rootPath).
bool IndexIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry);
// The generation of NewProjectIgnore(rootPath), the stamp of the two functions above.
uint64_t ProjectIgnoreStamp(const std::string& rootPath);

// The categories `flags` (indexing::IgnoreFlag) of one given rule set, and its stamp.
IgnoreFunc ProjectIgnoreFunc(std::shared_ptr<indexing::ProjectIgnore> pi, uint32_t flags);
IgnoreStampFunc ProjectIgnoreStampFunc(std::shared_ptr<indexing::ProjectIgnore> pi);

}  // namespace kemor::tree::mtree::helper::ignore
