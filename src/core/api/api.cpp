#include "core/api/api.h"

#include <mutex>

#include "common/logging/logging.h"
#include "core/api/agent/agent.h"
#include "core/api/auth/auth.h"
#include "core/api/config/config.h"
#include "core/api/extension/extension.h"
#include "core/api/feature/feature.h"
#include "core/api/knowledge/knowledge.h"
#include "core/api/multimodal/multimodal.h"
#include "core/api/system/system.h"
#include "core/api/workspace/file/file.h"
#include "core/profiler/api/api.h"

namespace kemor::core::api {

void Initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    agent::InitHandlers();
    system::InitHandlers();
    auth::InitHandlers();
    namespace rpc = core::transport::handler::rpc;
    rpc::RegisterTypedHandler<definition::FeatureFlagsParams, definition::FeatureFlagsResult>("feature/getFeatureFlags",
                                                                                              feature::GetFeatureFlagsHandler);
    config::InitHandlers();
    extension::InitHandlers();
    rpc::RegisterTypedHandler<definition::KBListParams, definition::KBListResult>("kb/list", knowledge::ListKnowledgeBaseHandler);
    rpc::RegisterTypedHandler<definition::ImageUploadParams, definition::ImageUploadResult>("image/upload",
                                                                                            multimodal::UploadImageHandler);
    workspace::file::InitHandlers();
    // "profiler/start" is registered last
    profiler::api::Register();
    common::logging::Info("API handlers initialized");
  });
}

}  // namespace kemor::core::api
