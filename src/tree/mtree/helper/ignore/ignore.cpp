#include "tree/mtree/helper/ignore/ignore.h"

#include "indexing/project_ignore.h"
#include "util/paths.h"

namespace kemor::tree::mtree::helper::ignore {
namespace {

bool AskProjectIgnore(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry,
                      indexing::IgnoreFlag flags) {
  if (entry == nullptr) return true;
  std::string path = util::pathx::Join(rootPath, relPath);
  auto rule = indexing::NewIgnoreRule(flags, entry->IsDir());
  return indexing::NewProjectIgnore(rootPath)->IsIgnored(path, &entry->Info(), rule.get());
}

}  // namespace

bool BaseIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry) {
  return AskProjectIgnore(rootPath, relPath, entry, indexing::IgnoreModeBase);
}

bool IndexIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry) {
  return AskProjectIgnore(rootPath, relPath, entry, indexing::IgnoreModeIndex);
}

}  // namespace kemor::tree::mtree::helper::ignore
