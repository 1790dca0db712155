#include "tree/mtree/helper/ignore/ignore.h"

#include "indexing/project_ignore.h"
#include "util/paths.h"

namespace kemor::tree::mtree::helper::ignore {
namespace {

class EntryRule : public indexing::IgnoreRule {
 public:
  EntryRule(indexing::IgnoreFlag flags, bool isDir) : flags_(flags), isDir_(isDir) {}
  indexing::IgnoreFlag GetFlags() const override { return flags_; }
  bool IsDirectory() const override { return isDir_; }

 private:
  indexing::IgnoreFlag flags_;
  bool isDir_;
};

bool AskProjectIgnore(const indexing::ProjectIgnore& pi, const std::string& rootPath, const std::string& relPath,
                      const StatDirEntry* entry, indexing::IgnoreFlag flags) {
  if (entry == nullptr) return true;
  const EntryRule rule(flags, entry->IsDir());
  return pi.IsIgnored(util::pathx::Join(rootPath, relPath), &entry->Info(), &rule, entry->Classification());
}

}  // namespace

bool BaseIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry) {
  if (entry == nullptr) return true;
  return AskProjectIgnore(*indexing::NewProjectIgnore(rootPath), rootPath, relPath, entry, indexing::IgnoreModeBase);
}

bool IndexIgnoreFunc(const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry) {
  if (entry == nullptr) return true;
  return AskProjectIgnore(*indexing::NewProjectIgnore(rootPath), rootPath, relPath, entry, indexing::IgnoreModeIndex);
}

uint64_t ProjectIgnoreStamp(const std::string& rootPath) { return indexing::NewProjectIgnore(rootPath)->Generation(); }

IgnoreFunc ProjectIgnoreFunc(std::shared_ptr<indexing::ProjectIgnore> pi, uint32_t flags) {
  return [pi = std::move(pi), flags](const std::string& rootPath, const std::string& relPath, const StatDirEntry* entry) {
    return AskProjectIgnore(*pi, rootPath, relPath, entry, flags);
  };
}

IgnoreStampFunc ProjectIgnoreStampFunc(std::shared_ptr<indexing::ProjectIgnore> pi) {
  return [pi = std::move(pi)](const std::string&) { return pi->Generation(); };
}

}  // namespace kemor::tree::mtree::helper::ignore
