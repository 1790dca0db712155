#pragma once
// image/upload: accepts a local image at once and reports its uploaded address later to every client.
#include "core/transport/handler/rpc/typed.h"
#include "definition/service_records.h"

namespace kemor::core::api::multimodal {

namespace rpc = core::transport::handler::rpc;

base::Result<definition::ImageUploadResult> UploadImageHandler(rpc::HandlerContext& hc, definition::ImageUploadParams& p);

}  // namespace kemor::core::api::multimodal
