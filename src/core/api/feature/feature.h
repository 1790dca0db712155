#pragma once
// feature/getFeatureFlags: which client features are switched on.
#include "core/transport/handler/rpc/typed.h"
#include "definition/settings_records.h"

namespace kemor::core::api::feature {

namespace rpc = core::transport::handler::rpc;

base::Result<definition::FeatureFlagsResult> GetFeatureFlagsHandler(rpc::HandlerContext& hc, definition::FeatureFlagsParams& p);

}  // namespace kemor::core::api::feature
