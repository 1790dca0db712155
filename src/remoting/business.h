#pragma once
// The end of a business run (an agent turn's accounting record) at the remote service.
#include <string>

#include "base/context.h"
#include "definition/records.h"

namespace kemor::remoting {

// Finishes the business run in a background task. The service's business accounting is not reached
// yet: nothing is sent.
void AsyncFinishBusiness(const base::Context& ctx, const std::string& sessionId, definition::BusinessInfo business);

}  // namespace kemor::remoting
