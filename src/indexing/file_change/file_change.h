#pragma once
// One traced edit of a file, built from the editor's will-change events and grown while further events
// continue it. Least form until the indexing pipeline's change tracing lands: the change keeps the
// original fragment and the latest new fragment, and its patch is their unified diff.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "definition/document_records.h"

namespace kemor::indexing::file_change {

class FileChange {
 public:
  explicit FileChange(const definition::WillChangeTextDocumentParams& p);

  const std::string FilePath;
  // Unix ms of the last event merged in.
  std::atomic<int64_t> UpdateTime{0};

  // Same file, last update less than 10 s ago, at most five line breaks in each new fragment, and
  // every event's lines inside the change's range or right after it.
  bool ShouldJoin(const definition::WillChangeTextDocumentParams& p) const;
  void Join(const definition::WillChangeTextDocumentParams& p);
  // The unified diff of the change, computed on first use after the last Join.
  std::string GetDiffPatch();

 private:
  void Apply(const definition::WillChangeTextDocumentParams& p);

  mutable std::mutex mu_;
  std::string before_, after_;
  int64_t startLine_ = 0, endLine_ = 0;
  std::optional<std::string> patch_;
};

std::shared_ptr<FileChange> BuildFileChange(const definition::WillChangeTextDocumentParams& p);

}  // namespace kemor::indexing::file_change
