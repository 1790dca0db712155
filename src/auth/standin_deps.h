#pragma once
// temporary: replaced by the real package. The account code's data-policy monitor: after a login it reads
// the user's data-policy consent from the service and keeps re-reading it; neither the status read nor
// the poll exists yet.

#include "base/context.h"

namespace kemor::auth {

// Checks the consent once and starts the monitor; does nothing yet.
void InitDataPolicySignStatus(const base::Context& ctx);

}  // namespace kemor::auth
