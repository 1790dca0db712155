#include "indexing/vector/chat_vector.h"

#include <mutex>


namespace kemor::indexing::vector {

namespace {
std::mutex mu;
FileIndexerLookup& Lookup() {
  static auto* l = new FileIndexerLookup();
  return *l;
}
}  // namespace

void SetFileIndexerLookup(FileIndexerLookup lookup) {
  std::lock_guard lock(mu);
  Lookup() = std::move(lookup);
}

std::tuple<base::Context, std::shared_ptr<FileIndexer>, bool> GetFileIndexerFromContextWithFallback(
    const base::Context& ctx, const std::vector<definition::WorkspaceFolder>& folders) {
  FileIndexerLookup l;
  {
    std::lock_guard lock(mu);
    l = Lookup();
  }
  if (l) {
    auto [c, idx] = l(ctx, folders);
    if (idx) return {c, idx, true};
  }
  return {ctx, nullptr, false};
}

}  // namespace kemor::indexing::vector
