#pragma once
// kb/list: the knowledge bases the user may attach to a chat.
#include "core/transport/handler/rpc/typed.h"
#include "definition/service_records.h"

namespace kemor::core::api::knowledge {

namespace rpc = core::transport::handler::rpc;

base::Result<definition::KBListResult> ListKnowledgeBaseHandler(rpc::HandlerContext& hc, definition::KBListParams& p);

}  // namespace kemor::core::api::knowledge
