#include "core/heartbeat/tasks.h"

#include "base/hook.h"

namespace kemor::core::heartbeat {

namespace {
base::Hook<PromptTemplateCheck>& PromptCheckHook() {
  static base::Hook<PromptTemplateCheck> hook;
  return hook;
}
}  // namespace

PromptTemplateCheck SetPromptTemplateCheck(PromptTemplateCheck check) { return PromptCheckHook().Set(std::move(check)); }

void RunTasks(const std::vector<Task>& tasks) {
  for (const auto& task : tasks) {
    auto name = task.find("name");
    if (name == task.end() || name->second != kTaskAgentAbTest) continue;
    auto checksum = task.find(kPromptChecksum);
    if (checksum == task.end()) continue;
    if (auto check = PromptCheckHook().Get()) (*check)(checksum->second);
  }
}

}  // namespace kemor::core::heartbeat
