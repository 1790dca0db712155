#pragma once
// The hook that writes the manager's whole store back to files after every applied update.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/logging/logging.h"
#include "i18n/manager/manager.h"

namespace kemor::i18n::hook {

struct DumpConfig {
  std::string OutputDir;
  types::FileFormat fileFormat;
  std::string NamePrefix;
  std::optional<common::logging::Logger> Logger;
  // Called after each dump with its outcome (may be empty).
  std::function<void(const base::Status&)> OnDumped;
};

class DumpHook final : public types::UpdateHook {
 public:
  DumpHook(DumpConfig config, std::shared_ptr<const manager::ResourceExporter> exporter);
  std::string Name() const override { return "DumpHook"; }
  void OnUpdate(const types::UpdateEvent& event) override;

 private:
  DumpConfig config_;
  std::weak_ptr<const manager::ResourceExporter> exporter_;
};

// Checks the configuration and makes the output folder.
base::Result<std::shared_ptr<DumpHook>> NewDumpHook(DumpConfig config, std::shared_ptr<const manager::ResourceExporter> exporter);

}  // namespace kemor::i18n::hook
