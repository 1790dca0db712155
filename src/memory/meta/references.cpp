#include "memory/meta/references.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/logging/logging.h"
#include "util/record_io.h"

namespace kemor::memory::meta {

KEMOR_RECORD_JSON(MemoryReferenceItem)
KEMOR_RECORD_JSON(RuleReferenceItem)
KEMOR_RECORD_JSON(WikiReferenceItem)
KEMOR_RECORD_JSON(RequestReferenceResult)

namespace {

namespace lg = ::kemor::common::logging;

struct RequestReferenceRecord {
  std::shared_mutex Mutex;
  std::map<std::string, MemoryReferenceItem> MemoryRefs;
  std::map<std::string, RuleReferenceItem> RuleRefs;
  std::map<std::string, WikiReferenceItem> WikiRefs;
};

std::shared_mutex g_requestReferenceMapMutex;
std::map<std::string, std::shared_ptr<RequestReferenceRecord>> g_requestReferenceMap;

// Lock order: the registry before a record; the registry lock is released before the record's is taken.
std::shared_ptr<RequestReferenceRecord> getOrCreateReferenceRecord(const std::string& requestId) {
  std::unique_lock lock(g_requestReferenceMapMutex);
  auto& rec = g_requestReferenceMap[requestId];
  if (!rec) rec = std::make_shared<RequestReferenceRecord>();
  return rec;
}

}  // namespace

void AddRuleReference(const std::string& requestId, const std::string& fileName, const std::string& triggerType,
                      const std::string& relativePath) {
  if (requestId.empty() || relativePath.empty()) return;
  auto rec = getOrCreateReferenceRecord(requestId);
  std::unique_lock lock(rec->Mutex);
  if (rec->RuleRefs.contains(relativePath)) return;
  rec->RuleRefs.emplace(relativePath, RuleReferenceItem{fileName, triggerType, relativePath});
  lg::Debugf("[memory]-[meta] added rule reference: requestId={}, fileName={}, trigger={}", requestId, fileName,
             triggerType);
}

RequestReferenceResult GetRequestReferences(const std::string& requestId) {
  RequestReferenceResult out;
  if (requestId.empty()) return out;
  std::unique_lock lock(g_requestReferenceMapMutex);
  auto it = g_requestReferenceMap.find(requestId);
  if (it == g_requestReferenceMap.end()) return out;
  {
    std::shared_lock recLock(it->second->Mutex);
    for (const auto& [k, v] : it->second->MemoryRefs) out.MemoryList.push_back(v);
    for (const auto& [k, v] : it->second->RuleRefs) out.RuleList.push_back(v);
    for (const auto& [k, v] : it->second->WikiRefs) out.WikiList.push_back(v);
  }
  out.MemoryCount = static_cast<int64_t>(out.MemoryList.size());
  out.RuleCount = static_cast<int64_t>(out.RuleList.size());
  out.WikiCount = static_cast<int64_t>(out.WikiList.size());
  g_requestReferenceMap.erase(it);
  lg::Debugf("[memory]-[meta] get and clear request references: requestId={}, memory={}, rule={}, wiki={}", requestId,
             out.MemoryCount, out.RuleCount, out.WikiCount);
  return out;
}

}  // namespace kemor::memory::meta
