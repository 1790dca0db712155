#pragma once
// What a chat request drew on, kept in memory per request id until the request's references are read:
// the project rules it applied (and, as their writers land, its memories and wiki pages). Reading clears.
#include <cstdint>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::memory::meta {

struct MemoryReferenceItem {
  std::string MemoryId;
  std::string Title;
  std::string Scope;
  KEMOR_FIELDS(io("memory_id", s.MemoryId); io("title", s.Title); io("scope", s.Scope);)
};
KEMOR_RECORD(MemoryReferenceItem);

struct RuleReferenceItem {
  std::string FileName;
  std::string TriggerType;
  std::string RelativePath;
  KEMOR_FIELDS(io("file_name", s.FileName); io("trigger_type", s.TriggerType); io("relative_path", s.RelativePath);)
};
KEMOR_RECORD(RuleReferenceItem);

struct WikiReferenceItem {
  std::string Subtitle;
  std::string Title;
  std::string WikiId;
  KEMOR_FIELDS(io("subtitle", s.Subtitle); io("title", s.Title); io("wiki_id", s.WikiId);)
};
KEMOR_RECORD(WikiReferenceItem);

struct RequestReferenceResult {
  int64_t MemoryCount = 0;
  std::vector<MemoryReferenceItem> MemoryList;
  int64_t RuleCount = 0;
  std::vector<RuleReferenceItem> RuleList;
  int64_t WikiCount = 0;
  std::vector<WikiReferenceItem> WikiList;
  KEMOR_FIELDS(io("memory_count", s.MemoryCount); io("memory_list", s.MemoryList); io("rule_count", s.RuleCount);
               io("rule_list", s.RuleList); io("wiki_count", s.WikiCount); io("wiki_list", s.WikiList);)
};
KEMOR_RECORD(RequestReferenceResult);

// Records the rule once per relative path for the request; nothing for an empty request id or path.
void AddRuleReference(const std::string& requestId, const std::string& fileName, const std::string& triggerType,
                      const std::string& relativePath);
// The request's references (lists in no fixed order), removed from the registry; empty for an empty id or a
// request without references.
RequestReferenceResult GetRequestReferences(const std::string& requestId);

}  // namespace kemor::memory::meta
