#include "core/heartbeat/tasks.h"

#include <nlohmann/json.hpp>

#include "base/hook.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"

namespace kemor::core::heartbeat {

namespace {

namespace log = common::logging;

base::Hook<PromptTemplateCheck>& PromptCheckHook() {
  static base::Hook<PromptTemplateCheck> hook;
  return hook;
}

base::Hook<FlagClientLister>& FlagClientHook() {
  static base::Hook<FlagClientLister> hook;
  return hook;
}

constexpr int64_t kDefaultStorageFileNumLimit = 6000;

// Sends one client the flags of its IDE, in a task of its own. A crash in it is dropped.
void PublishFlags(FlagClient client) {
  stable::GoSafe(
      base::Background(),
      [client = std::move(client)] {
        try {
          auto flags = experiment::ConfigService().GetExperimentConfigsByIdeConfig(client.Ide);
          if (!flags || flags->empty()) return;
          nlohmann::json features(*flags);
          if (auto st = client.Notify(kPublishExperimental, nlohmann::json{{"features", features}}.dump()); !st) {
            log::Infof("Failed to send abFeatures to socket client {}, idePlatform {}", client.Id, client.Ide.idePlatform);
          }
          log::Debugf("Send abFeatures to socket client {}, idePlatform {}, config {}", client.Id, client.Ide.idePlatform,
                      features.dump());
        } catch (...) {
        }
      },
      stable::SceneSystem);
}

void RefreshAbFeatures(const Task& task) {
  auto lister = FlagClientHook().Get();
  if (!lister) return;
  auto clients = (*lister)();
  if (!clients) return;
  Task flags = task;
  flags.erase("name");
  if (!experiment::ConfigService().UpdateAll(flags)) return;
  UpdateCodebaseAbFeature();
  for (auto& c : *clients) PublishFlags(std::move(c));
}

void CheckPromptTemplates(const Task& task) {
  auto checksum = task.find(kPromptChecksum);
  if (checksum == task.end()) return;
  if (auto check = PromptCheckHook().Get()) (*check)(checksum->second);
}

}  // namespace

PromptTemplateCheck SetPromptTemplateCheck(PromptTemplateCheck check) { return PromptCheckHook().Set(std::move(check)); }
FlagClientLister SetFlagClientLister(FlagClientLister lister) { return FlagClientHook().Set(std::move(lister)); }

void UpdateCodebaseAbFeature() {
  auto limit = experiment::ConfigService().GetIntConfigValue("embedding.machine.storage.file.num.limit",
                                                             experiment::ScopeClient, kDefaultStorageFileNumLimit);
  config::UpdateMaxClientStorageFileNum(static_cast<int>(limit));
}

void RunTasks(const std::vector<Task>& tasks) {
  for (const auto& task : tasks) {
    auto name = task.find("name");
    if (name == task.end()) continue;
    if (name->second == kTaskAbFeature) {
      RefreshAbFeatures(task);
    } else if (name->second == kTaskAgentAbTest) {
      CheckPromptTemplates(task);
    }
  }
}

}  // namespace kemor::core::heartbeat
