// temporary: replaced by the real package.
#include "auth/standin_deps.h"

namespace kemor::auth {

void InitDataPolicySignStatus(const base::Context&) {}

}  // namespace kemor::auth
