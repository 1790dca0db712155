#include "indexing/file_change/file_change.h"

#include <algorithm>

#include "base/clock.h"
#include "util/text_diff.h"

namespace kemor::indexing::file_change {
namespace {

constexpr int64_t kJoinWindowMs = 10000;
constexpr size_t kMaxJoinLineBreaks = 5;

int64_t LineBreaks(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

}  // namespace

FileChange::FileChange(const definition::WillChangeTextDocumentParams& p) : FilePath(p.filePath) {
  before_ = p.originalFragment;
  after_ = p.originalFragment;
  startLine_ = p.originalStartLine;
  endLine_ = p.originalEndLine;
  Apply(p);
}

void FileChange::Apply(const definition::WillChangeTextDocumentParams& p) {
  for (const auto& e : p.events) {
    after_ = e.newFragment;
    startLine_ = std::min(startLine_, e.startLine);
    endLine_ = std::max(endLine_, e.startLine + LineBreaks(e.newFragment));
  }
  patch_.reset();
  UpdateTime.store(base::UnixMillis(base::Now()));
}

bool FileChange::ShouldJoin(const definition::WillChangeTextDocumentParams& p) const {
  if (p.filePath != FilePath) return false;
  if (base::UnixMillis(base::Now()) - UpdateTime.load() >= kJoinWindowMs) return false;
  std::lock_guard lock(mu_);
  for (const auto& e : p.events) {
    if (static_cast<size_t>(LineBreaks(e.newFragment)) > kMaxJoinLineBreaks) return false;
    if (e.startLine < startLine_ || e.startLine > endLine_ + 1) return false;
  }
  return true;
}

void FileChange::Join(const definition::WillChangeTextDocumentParams& p) {
  std::lock_guard lock(mu_);
  Apply(p);
}

std::string FileChange::GetDiffPatch() {
  std::lock_guard lock(mu_);
  if (!patch_) {
    auto d = util::GetDiff(before_, after_);
    patch_ = d ? *d : "";
  }
  return *patch_;
}

std::shared_ptr<FileChange> BuildFileChange(const definition::WillChangeTextDocumentParams& p) {
  return std::make_shared<FileChange>(p);
}

}  // namespace kemor::indexing::file_change
