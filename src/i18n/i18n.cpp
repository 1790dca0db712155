#include "i18n/i18n.h"

#include "i18n/embedded_files.h"

namespace kemor::i18n {

std::shared_ptr<const types::FileSet> ZarnEmbedResources() {
  static const std::shared_ptr<const types::FileSet> set = [] {
    std::vector<types::EmbeddedFile> files;
    for (const auto& f : ModuleResourceFiles()) {
      if (!f.path.empty()) files.push_back({f.path, f.text});
    }
    return std::make_shared<const types::FileSet>(std::move(files));
  }();
  return set;
}

base::Result<std::shared_ptr<manager::Manager>> NewManager(types::ManagerConfig* config) { return manager::Manager::New(config); }

}  // namespace kemor::i18n
