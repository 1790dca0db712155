#pragma once
// temporary: replaced by the real package (memory store). One stored long-term memory.
#include <cstdint>
#include <string>

namespace kemor::memory::storage {

struct MemoryRecord {
  std::string ID;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  std::string Scope;
  std::string ScopeId;
  std::string Keywords;  // comma-separated
  std::string Title;
  std::string Content;
  std::string UserId;
  double QualityScore = 0;
  int64_t Freq = 0;
  double Distance = 0;
  std::string Source;
  std::string Type;
  std::string Category;
  double RetentionScore = 0;
  int64_t NextReviewTime = 0;
  int64_t LastReviewTime = 0;
  int64_t ForgetCount = 0;
  std::string Status;
  std::string ReviewHistory;
};

}  // namespace kemor::memory::storage
