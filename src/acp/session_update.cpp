#include "acp/session_update.h"

#include "common/logging/logging.h"

namespace kemor::acp {

void PushSessionUpdate(const base::Context& ctx, const std::string& sessionId, const acp_sdk::api::Meta&,
                       const acp_sdk::api::UpdateUnion&) {
  ::kemor::common::logging::FromContext(ctx).Warnf("session {} is not active, skip pushing update", sessionId);
}

}  // namespace kemor::acp
