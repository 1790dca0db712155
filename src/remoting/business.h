#pragma once
// The end of a business run (an agent turn's accounting record) at the remote service.
#include <string>

#include "base/context.h"
#include "definition/records.h"

namespace kemor::remoting {

// A new business tag of the type: product "ide" ("jb_plugin" in the plug-in build form), the engine's
// version, the id (a new one when empty), begun now (Unix ms), stage "start".
definition::BusinessInfo InitBusinessInfo(const base::Context& ctx, const std::string& type, const std::string& id);

// Finishes the business run in a background task. The service's business accounting is not reached
// yet: nothing is sent.
void AsyncFinishBusiness(const base::Context& ctx, const std::string& sessionId, definition::BusinessInfo business);

}  // namespace kemor::remoting
