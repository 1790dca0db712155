#pragma once
// The directory-entry view and the ignore functions that a hashed tree calls for every entry of its walk.
// The defaults ask the folder's shared ProjectIgnore: the base set keeps a path out of the tree, the index
// set keeps a file in the tree but out of indexing.

#include <sys/stat.h>

#include <functional>
#include <string>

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

 private:
  struct stat fi_;
  std::string fileBaseName_;
};

// (root path, relative path, entry) -> true when the entry is ignored. A null entry counts as ignored.
using IgnoreFunc = std::function<bool(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry)>;

// The base set of NewProjectIgnore(rootPath).
bool BaseIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry);
// The index set of NewProjectIgnore(rootPath).
bool IndexIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry);

}  // namespace kemor::tree::mtree::helper::ignore
