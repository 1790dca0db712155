#pragma once
// The accounting record of one business run (a model call the service bills as a unit).
#include <string>

#include "base/context.h"
#include "definition/records.h"

namespace kemor::components {

// A new record in stage "start": product "ide" ("jb_plugin" in the plug-in build form), the engine
// version, the type, the id (a new UUID when empty) and the begin time in Unix milliseconds.
definition::BusinessInfo InitBusinessInfo(const base::Context& ctx, const std::string& businessType,
                                          const std::string& businessId);

}  // namespace kemor::components
