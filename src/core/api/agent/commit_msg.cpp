#include "core/api/agent/commit_msg.h"

#include "chat/commit_msg.h"
#include "core/monitor/monitor.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/handler/rpc/typed.h"
#include "definition/records.h"

namespace kemor::core::api::agent {

namespace rpc = core::transport::handler::rpc;

base::Result<definition::CommitMsgGenerateResult> GenerateCommitMsgHandler(rpc::HandlerContext& hc,
                                                                           definition::CommitMsgGenerateParam& p) {
  base::Context ctx = core::transport::CopyContext(hc.Ctx());
  ctx = base::WithValue(ctx, definition::kContextKeyWorkspace, hc.Workspace);
  if (hc.IdeConfig) ctx = base::WithValue(ctx, definition::kContextKeyIdeConfig, *hc.IdeConfig);
  return ::kemor::chat::GenerateCommitMsg(ctx, p);
}

void RegisterCommitMsgHandler() {
  rpc::RegisterTypedHandler<definition::CommitMsgGenerateParam, definition::CommitMsgGenerateResult>(
      "commitMsg/generate", GenerateCommitMsgHandler, {rpc::WithMonitor(core::monitor::DefaultApiMonitorWithRequestId)});
}

}  // namespace kemor::core::api::agent
