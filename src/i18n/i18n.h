#pragma once
// The localisation module's entry: the manager constructor and the module's built-in resource set.

#include <memory>

#include "i18n/manager/manager.h"
#include "i18n/types/types.h"

namespace kemor::i18n {

// The module's built-in catalogue: "resources/en_US.properties" and "resources/zh_CN.properties".
std::shared_ptr<const types::FileSet> ZarnEmbedResources();

base::Result<std::shared_ptr<manager::Manager>> NewManager(types::ManagerConfig* config);

}  // namespace kemor::i18n
