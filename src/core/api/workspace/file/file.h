#pragma once
// workingSpaceFile/operate: the editor's operation on one file version of an agent's edit (accept, reject,
// cancel, apply and the editor's apply marks), passed to the chat's working space. A failure travels in
// the result's error code and message; the reply is always a result.
#include "core/transport/handler/rpc/typed.h"
#include "definition/records.h"
#include "definition/working_space_records.h"

namespace kemor::core::api::workspace::file {

namespace rpc = core::transport::handler::rpc;

base::Result<definition::BaseResult> OperateHandler(rpc::HandlerContext& hc, definition::WorkingSpaceFileOperateParams& p);

void InitHandlers();

}  // namespace kemor::core::api::workspace::file
