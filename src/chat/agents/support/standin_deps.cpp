#include "chat/agents/support/standin_deps.h"

#include <any>

#include "common/logging/logging.h"
#include "core/monitor/monitor.h"
#include "core/transport/comm_server.h"

namespace kemor::chat::agents::support {

namespace log = common::logging;
using definition::Json;

void DefaultChatHandler::OnFinish(const std::string& reason, int64_t finishCode) const {
  definition::ChatFinish f;
  f.requestId = requestId_;
  f.sessionId = sessionId_;
  f.sessionType = sessionType_;
  f.reason = reason;
  f.statusCode = finishCode;
  f.extra = {{"sessionType", sessionType_}, {"intentType", "common_agent"}, {"mode", "agent"}};
  if (finishCode != 200) {
    std::any param = f;
    core::monitor::ReportChatFinishError("chat/finish", ctx_, &param);
  }
  Json j = f;
  auto s = core::transport::SendRequestWithTimeout(ctx_, "chat/finish", j.dump(), nullptr, std::chrono::seconds(10));
  if (!s) log::FromContext(ctx_).Errorf("send chat/finish failed, requestId: {}, err: {}", requestId_, s.error());
}

}  // namespace kemor::chat::agents::support
