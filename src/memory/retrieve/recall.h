#pragma once
// Least form of the memory recall until its pipeline lands: the request and result records, the recall
// entry points of the memory search tool, and the recall keywords and categories of sub-agent roles and
// types. Without a recall service installed every recall fails "memory service is not available".
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "memory/storage/memory_record.h"

namespace kemor::memory::retrieve {

struct RecallRequest {
  std::string Query;
  std::string RerankQuery;
  std::vector<std::string> Keywords;
  std::vector<std::string> Categories;
  std::string ScopeId;
  std::string UserId;
  int64_t TopK = 0;
  std::string RequestId;
  std::string SessionId;
  std::vector<std::string> HiddenIntents;
  std::vector<std::string> HiddenIntentKeywords;
};

struct RecallResult {
  std::vector<::kemor::memory::storage::MemoryRecord> Records;  // in rank order
  std::string OverviewPrompt;
  std::vector<std::string> ActivationPaths;
};

// The recall behind ShallowRecallMemory and DeepRecallMemory.
class RecallService {
 public:
  virtual ~RecallService() = default;
  virtual base::Result<RecallResult> Shallow(const RecallRequest& req) = 0;
  virtual base::Result<RecallResult> Deep(const RecallRequest& req) = 0;
};
// Null removes the service.
void SetRecallService(std::shared_ptr<RecallService> service);

base::Result<RecallResult> ShallowRecallMemory(const RecallRequest& req);
base::Result<RecallResult> DeepRecallMemory(const RecallRequest& req);

// Recall keywords by sub-agent role, and the categories a sub-agent type's recall is limited to.
const std::map<std::string, std::vector<std::string>>& RoleKeywordsMap();
const std::map<std::string, std::vector<std::string>>& AgentTypeCategoryMap();

}  // namespace kemor::memory::retrieve
