#include "i18n/hook/hook.h"

#include <sys/stat.h>

#include <filesystem>

namespace kemor::i18n::hook {
namespace lg = common::logging;

// The hook holds the exporter weakly: the manager owns the hook, and the hook must not keep it alive.
DumpHook::DumpHook(DumpConfig config, std::shared_ptr<const manager::ResourceExporter> exporter)
    : config_(std::move(config)), exporter_(exporter) {}

base::Result<std::shared_ptr<DumpHook>> NewDumpHook(DumpConfig config, std::shared_ptr<const manager::ResourceExporter> exporter) {
  if (config.fileFormat.empty()) config.fileFormat = std::string(types::kFormatProperties);
  if (!config.Logger) config.Logger = lg::Logger();
  if (config.OutputDir.empty()) return base::Fail(base::Error("output_dir is required").Wrap("invalid dump config"));
  if (!types::IsValidFormat(config.fileFormat)) {
    return base::Fail(base::Errorf("invalid file format: {}", config.fileFormat).Wrap("invalid dump config"));
  }
  if (!exporter) return base::Fail("resource exporter is required");
  std::error_code ec;
  std::filesystem::create_directories(config.OutputDir, ec);
  if (ec) return base::Fail(base::Error(ec.message()).Wrap(fmt::format("failed to create output directory {}", config.OutputDir)));
  ::chmod(config.OutputDir.c_str(), 0755);
  return std::make_shared<DumpHook>(std::move(config), std::move(exporter));
}

void DumpHook::OnUpdate(const types::UpdateEvent& event) {
  if (event.Type != types::kEventAfterUpdate) return;
  auto exporter = exporter_.lock();
  if (!exporter) return;
  auto st = exporter->ExportToFiles(config_.OutputDir, config_.fileFormat, config_.NamePrefix);
  struct Notify {
    const DumpConfig& c;
    const base::Status& st;
    ~Notify() {
      if (c.OnDumped) c.OnDumped(st);
    }
  } notify{config_, st};
  if (!st) {
    config_.Logger->Errorw("Failed to dump resources", {lg::Str("output_dir", config_.OutputDir), lg::Str("updater", event.UpdaterName),
                                                        lg::Str("error", st.error().String())});
    return;
  }
  config_.Logger->Infow("Successfully dumped resources", {lg::Str("output_dir", config_.OutputDir), lg::Str("updater", event.UpdaterName),
                                                          lg::Str("format", config_.fileFormat), lg::Str("prefix", config_.NamePrefix)});
}

}  // namespace kemor::i18n::hook
