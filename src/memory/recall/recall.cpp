#include "memory/recall/recall.h"

#include <map>
#include <mutex>

namespace kemor::memory::recall {

namespace {
struct StoppedEntry {
  bool value = false;
  base::TimePoint until;
};
std::mutex g_stoppedRequestsMu;
std::map<std::string, StoppedEntry>& StoppedRequests() {
  static std::map<std::string, StoppedEntry> m;
  return m;
}
}  // namespace

std::string AppendMemoryPromptForChat(const std::string& systemPrompt, const definition::JsonMap& extra) {
  auto it = extra.find("key_long_term_memory_prompt");
  if (it == extra.end() || !it->second.is_string()) return systemPrompt;
  const auto& memory = it->second.get_ref<const std::string&>();
  if (memory.empty()) return systemPrompt;
  return systemPrompt + "\n\n" + memory;
}

void StopRequestCacheSet(const std::string& requestId, bool value, base::Duration expiry) {
  const auto now = base::Now();
  std::lock_guard lk(g_stoppedRequestsMu);
  auto& m = StoppedRequests();
  // Expired entries go whenever a new one comes, so the map holds at most the last minutes' stops.
  for (auto it = m.begin(); it != m.end();) it = it->second.until <= now ? m.erase(it) : std::next(it);
  m[requestId] = {value, now + expiry};
}

bool StopRequestCacheGet(const std::string& requestId) {
  std::lock_guard lk(g_stoppedRequestsMu);
  auto& m = StoppedRequests();
  auto it = m.find(requestId);
  return it != m.end() && it->second.until > base::Now() && it->second.value;
}

}  // namespace kemor::memory::recall
