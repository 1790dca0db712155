// The receive loop, the dispatch of what the engine pushes, requests and replies of the console,
// and the pending chat requests.
#include <fmt/format.h>

#include <algorithm>

#include "console/output/output.h"
#include "console/tavish/messages.h"
#include "console/tavish/tavish_tool.h"
#include "core/transport/wire.h"
#include "definition/chat_ask_records.h"

namespace kemor::console::tavish {

using output::Data;
using output::Print;

void TavishTool::receiveUnixSocket(std::shared_ptr<UnixSocketConnection> conn) {
  Print(output::LevelInfo, "socket", "Message receiving loop started");
  int64_t count = 0;
  while (!ctx_.Done()) {
    auto body = conn->ReadMessage();
    if (!body) {
      bool current;
      {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        current = unixConn_ == conn;
        if (!current) {
          // A project connection: reported and forgotten when the engine ended it; one the console closed
          // ends quietly.
          auto it = std::find(projectConns_.begin(), projectConns_.end(), conn);
          if (it == projectConns_.end()) return;
          projectConns_.erase(it);
        }
      }
      Print(output::LevelError, "socket",
            fmt::format("Read message error: {} (received {} messages before error)", body.error().String(), count),
            Data{{"error", body.error().String()}, {"messageCount", count}});
      // A connection the reconnect has already replaced must not start another reconnect.
      if (current) Spawn([this] { reconnect(); });
      return;
    }
    ++count;
    EngineMessage msg;
    if (auto st = DecodeMessage(*body, msg); !st) {
      Print(output::LevelError, "socket", fmt::format("Failed to unmarshal response: {}", st.error().String()),
            Data{{"error", st.error().String()}, {"rawMessage", *body}});
      continue;
    }
    handleMessage(conn, msg);
  }
}

void TavishTool::handleMessage(const std::shared_ptr<UnixSocketConnection>& conn, const EngineMessage& msg) {
  const std::string& method = msg.method;
  auto decodeFailure = [](const std::string& text) {
    Print(output::LevelError, "message", text, Data{{"error", text}});
  };

  if (method == "chat/answer") {
    ChatAnswerParams p;
    if (auto st = DecodeParams(msg, p); !st) return decodeFailure(fmt::format("chatResponse unmarshal error: {}", st.error().String()));
    callbacks_->OnChatResponse(p.requestId, p.text);
  } else if (method == "chat/finish") {
    ChatFinishParams p;
    if (auto st = DecodeParams(msg, p); !st) return decodeFailure(fmt::format("finishResponse unmarshal error: {}", st.error().String()));
    callbacks_->OnChatFinish(p.requestId, p.statusCode, p.reason);
    releasePendingRequest(p.requestId);
  } else if (method == "tool/invoke") {
    return handleToolInvoke(conn, msg);
  } else if (method == "tool/call/sync") {
    ToolCallSyncParams p;
    if (auto st = DecodeParams(msg, p); !st) return decodeFailure(fmt::format("agentPauseRequest unmarshal error: {}", st.error().String()));
    bool approval = callbacks_->OnToolCall(p.sessionId, p.requestId, p.projectPath, p.toolCallId, p.toolCallStatus,
                                           p.parameters.value, p.results, p.errorCode, p.errorMsg, p.toolCallName,
                                           p.extraParameters.value);
    definition::ToolConfirmRequest confirm;
    confirm.sessionId = p.sessionId;
    confirm.requestId = p.requestId;
    confirm.toolCallId = p.toolCallId;
    confirm.approval = approval;
    (void)sendRequestOn(conn, "tool/call/approve", Json(confirm));
  } else if (!method.empty()) {
    Data data{{"method", method}};
    if (msg.params) data["params"] = msg.params->dump();
    Print(output::LevelWarning, "socket", fmt::format("Unhandled message method: {}", method), data);
  } else {
    (void)deliverReply(msg);
  }
  replyOn(conn, msg.id, R"({"success":true})");
}

void TavishTool::handleToolInvoke(const std::shared_ptr<UnixSocketConnection>& conn, const EngineMessage& msg) {
  ToolInvokeParams p;
  if (auto st = DecodeParams(msg, p); !st) {
    std::string text = fmt::format("toolInvokeRequest unmarshal error: {}", st.error().String());
    Print(output::LevelError, "message", text, Data{{"error", text}});
    return;
  }
  // An asynchronous call is acknowledged at once; its result follows as a request of its own.
  if (p.async) replyOn(conn, msg.id, Json{{"toolCallId", p.toolCallId}, {"success", true}}.dump());
  auto result = callbacks_->OnToolInvoke(p.sessionId, p.requestId, p.toolCallId, p.name, p.parameters.value, p.async);
  ToolInvokeResponse r;
  if (result) {
    r = *result;
  } else {
    r.errorMessage = "not implement";
  }
  r.toolCallId = p.toolCallId;
  if (p.async) {
    (void)sendRequestOn(conn, "tool/invokeResult", Json(r));
  } else {
    replyOn(conn, msg.id, Json(r).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

bool TavishTool::deliverReply(const EngineMessage& msg) {
  if (!msg.id.is_string()) return false;
  std::optional<base::Chan<EngineMessage>> waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = replyWaiters_.find(msg.id.get<std::string>());
    if (it == replyWaiters_.end()) return false;
    waiter = it->second;
    replyWaiters_.erase(it);
  }
  (void)waiter->TrySend(msg);
  return true;
}

base::Status TavishTool::sendRequestOn(const std::shared_ptr<UnixSocketConnection>& conn, const std::string& method,
                                       const Json& params, std::string* id) {
  std::lock_guard lock(mutex_);
  if (!conn) return base::Fail("no active unix socket connection");
  auto paramsText = ParamsText(params);
  if (!paramsText) return base::Fail(paramsText.error().Wrap("failed to marshal params"));
  if (auto st = conn->WriteMessage(RequestText(method, std::move(*paramsText), id)); !st) {
    return base::Fail(st.error().Wrap("failed to send message"));
  }
  return base::Ok();
}

void TavishTool::replyOn(const std::shared_ptr<UnixSocketConnection>& conn, const Json& id, std::string_view result) {
  core::transport::RawMessage idText;
  if (!id.is_null()) idText = id.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string reply = core::transport::EncodeResultRaw(core::transport::Dialect::IPC, idText, result);
  std::lock_guard lock(mutex_);
  if (conn) (void)conn->WriteMessage(reply);
}

base::Status TavishTool::SendMessageToServer(const std::string& method, const Json& params) {
  std::shared_ptr<UnixSocketConnection> conn;
  {
    std::lock_guard lock(mutex_);
    conn = unixConn_;
  }
  return sendRequestOn(conn, method, params);
}

void TavishTool::SendSuccessResponse(const std::optional<Json>& id) {
  std::shared_ptr<UnixSocketConnection> conn;
  {
    std::lock_guard lock(mutex_);
    conn = unixConn_;
  }
  replyOn(conn, id ? *id : Json(), R"({"success":true})");
}

base::Status TavishTool::RegisterPendingRequest(const std::string& requestId, const base::Context& ctx) {
  {
    std::lock_guard lock(mutex_);
    if (requestChanMap_.count(requestId)) return base::Failf("request {} is already pending", requestId);
  }
  KEMOR_TRY(chatSemaphore_.Send(ctx, 1));
  std::lock_guard lock(mutex_);
  if (requestChanMap_.count(requestId)) {
    (void)chatSemaphore_.TryRecv();
    return base::Failf("request {} is already pending", requestId);
  }
  requestChanMap_.emplace(requestId, base::Chan<bool>(1));
  ++pendingCount_;
  return base::Ok();
}

void TavishTool::releasePendingRequest(const std::string& requestId) {
  std::lock_guard lock(mutex_);
  auto it = requestChanMap_.find(requestId);
  if (it == requestChanMap_.end()) return;
  (void)it->second.TrySend(true);
  requestChanMap_.erase(it);
  if (--pendingCount_ == 0) pendingCv_.notify_all();
  if (!chatSemaphore_.TryRecv()) Print(output::LevelWarning, "concurrency", "尝试释放未获取的聊天信号量");
}

void TavishTool::releaseAllPendingRequests(const std::string& reason) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    if (!closing_ && reason != "connection closing") {
      Print(output::LevelWarning, "request", fmt::format("Releasing all pending requests: {}", reason), Data{{"reason", reason}});
    }
    for (const auto& [id, _] : requestChanMap_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    std::lock_guard lock(mutex_);
    auto it = requestChanMap_.find(id);
    if (it == requestChanMap_.end()) continue;
    (void)it->second.TrySend(true);
    requestChanMap_.erase(it);
    if (--pendingCount_ == 0) pendingCv_.notify_all();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!chatSemaphore_.TryRecv()) break;
  }
}

size_t TavishTool::PendingCount() {
  std::lock_guard lock(mutex_);
  return pendingCount_;
}

base::Status TavishTool::WaitForAllRequests(std::optional<base::Context> ctx) {
  base::Context c = ctx ? *ctx : ctx_;
  // registered before taking the lock: it runs at once when c is already done
  auto onDone = c.OnDone([this] {
    std::lock_guard lock(mutex_);
    pendingCv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  pendingCv_.wait(lock, [&] { return pendingCount_ == 0 || c.Done(); });
  if (pendingCount_ == 0) return base::Ok();
  return base::Fail(*c.Err());
}

base::Status TavishTool::WaitForAllRequestsWithTimeout(base::Duration d) {
  if (d <= base::Duration::zero()) d = std::chrono::seconds(options_.ChatTimeout);
  auto [ctx, cancel] = base::WithTimeout(ctx_, d);
  auto st = WaitForAllRequests(ctx);
  cancel();
  return st;
}

}  // namespace kemor::console::tavish
