#pragma once
// The accounting record of one model run (a "business"), as it starts.
#include <string>

#include "base/context.h"
#include "definition/records.h"

namespace kemor::components {

// A new run of the given type: product "ide" ("jb_plugin" in the plug-in build), the engine version,
// the id (a new UUID when empty), the begin time in Unix milliseconds and the stage "start".
definition::BusinessInfo InitBusinessInfo(const base::Context& ctx, const std::string& businessType,
                                          const std::string& businessId);

}  // namespace kemor::components
