// The receive loop, the dispatch of what the engine pushes, requests and replies of the console,
// and the pending chat requests.
#include <fmt/format.h>

#include "console/output/output.h"
#include "console/tavish/tavish_tool.h"
#include "console/util/util.h"

namespace kemor::console::tavish {

using output::Data;
using output::Print;

namespace {

// A member of a parameter block: absent and null leave the default; another type is a decode error.
struct Decoder {
  const Json& j;
  std::optional<std::string> err;

  void Str(const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) return Fail(key, "string");
    out = it->get<std::string>();
  }
  void Int(const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number_integer()) return Fail(key, "int");
    out = it->get<int64_t>();
  }
  void Bool(const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) return Fail(key, "bool");
    out = it->get<bool>();
  }
  void Map(const char* key, Json& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_object()) return Fail(key, "map[string]interface {}");
    out = *it;
  }
  void Any(const char* key, Json& out) {
    if (auto it = j.find(key); it != j.end()) out = *it;
  }
  void Fail(const char* key, const char* type) {
    if (!err) err = fmt::format("json: cannot unmarshal into field {} of type {}", key, type);
  }
};

// The parameter block of a message as an object: absent fails, null decodes to nothing.
base::Result<Json> ParamsObject(const Json& msg) {
  auto it = msg.find("params");
  if (it == msg.end()) return base::Fail("unexpected end of JSON input");
  if (it->is_null()) return Json::object();
  if (!it->is_object()) return base::Failf("json: cannot unmarshal {} into a record", it->type_name());
  return *it;
}

// The request record every incoming body is decoded as.
base::Status CheckRequestRecord(const Json& msg) {
  if (!msg.is_object()) return base::Failf("json: cannot unmarshal {} into a request record", msg.type_name());
  auto v = msg.find("jsonrpc");
  if (v == msg.end() || !v->is_string() || v->get<std::string>() != "2.0") {
    return base::Failf("invalid RPC version {}", v == msg.end() ? std::string() : (v->is_string() ? v->get<std::string>() : v->dump()));
  }
  if (auto m = msg.find("method"); m != msg.end() && !m->is_null() && !m->is_string()) {
    return base::Fail("json: cannot unmarshal method into a string");
  }
  if (auto id = msg.find("id"); id != msg.end() && !id->is_null() && !id->is_string() && !id->is_number_integer()) {
    return base::Fail("invalid id type");
  }
  return base::Ok();
}

}  // namespace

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
      }
      Print(output::LevelError, "socket",
            fmt::format("Read message error: {} (received {} messages before error)", body.error().String(), count),
            Data{{"error", body.error().String()}, {"messageCount", count}});
      // A connection the reconnect has already replaced must not start another reconnect.
      if (current) Spawn([this] { reconnect(); });
      return;
    }
    ++count;
    Json msg = Json::parse(*body, nullptr, false);
    base::Status st = msg.is_discarded() ? base::Status(base::Fail("invalid character in JSON input")) : CheckRequestRecord(msg);
    if (!st) {
      Print(output::LevelError, "socket", fmt::format("Failed to unmarshal response: {}", st.error().String()),
            Data{{"error", st.error().String()}, {"rawMessage", *body}});
      continue;
    }
    handleMessage(msg);
  }
}

void TavishTool::handleMessage(const Json& msg) {
  std::string method;
  if (auto m = msg.find("method"); m != msg.end() && m->is_string()) method = m->get<std::string>();
  std::optional<Json> id;
  if (auto i = msg.find("id"); i != msg.end() && !i->is_null()) id = *i;
  auto decodeFailure = [](const std::string& text) {
    Print(output::LevelError, "message", text, Data{{"error", text}});
  };

  if (method == "chat/answer") {
    auto p = ParamsObject(msg);
    std::string requestId, text;
    if (p) {
      Decoder d{*p};
      d.Str("requestId", requestId);
      d.Str("text", text);
      if (d.err) p = base::Fail(*d.err);
    }
    if (!p) return decodeFailure(fmt::format("chatResponse unmarshal error: {}", p.error().String()));
    callbacks_->OnChatResponse(requestId, text);
  } else if (method == "chat/finish") {
    auto p = ParamsObject(msg);
    std::string requestId, reason;
    int64_t statusCode = 0;
    if (p) {
      Decoder d{*p};
      d.Str("requestId", requestId);
      d.Str("reason", reason);
      d.Int("statusCode", statusCode);
      if (d.err) p = base::Fail(*d.err);
    }
    if (!p) return decodeFailure(fmt::format("finishResponse unmarshal error: {}", p.error().String()));
    callbacks_->OnChatFinish(requestId, statusCode, reason);
    releasePendingRequest(requestId);
  } else if (method == "tool/invoke") {
    auto p = ParamsObject(msg);
    std::string sessionId, requestId, toolCallId, name;
    Json parameters;
    bool async = false;
    if (p) {
      Decoder d{*p};
      d.Str("sessionId", sessionId);
      d.Str("requestId", requestId);
      d.Str("toolCallId", toolCallId);
      d.Str("name", name);
      d.Map("parameters", parameters);
      d.Bool("async", async);
      if (d.err) p = base::Fail(*d.err);
    }
    if (!p) return decodeFailure(fmt::format("toolInvokeRequest unmarshal error: {}", p.error().String()));
    auto result = callbacks_->OnToolInvoke(sessionId, requestId, toolCallId, name, parameters, async);
    ToolInvokeResponse r;
    if (result) {
      r = *result;
    } else {
      r.errorMessage = "not implement";
    }
    r.toolCallId = toolCallId;
    (void)SendMessageToServer("tool/invokeResult", ToJson(r));
  } else if (method == "tool/call/sync") {
    auto p = ParamsObject(msg);
    std::string sessionId, requestId, projectPath, toolCallId, toolCallStatus, errorMsg, toolCallName;
    Json parameters, results, extraParameters;
    int64_t errorCode = 0;
    if (p) {
      Decoder d{*p};
      d.Str("sessionId", sessionId);
      d.Str("requestId", requestId);
      d.Str("projectPath", projectPath);
      d.Str("toolCallId", toolCallId);
      d.Str("toolCallStatus", toolCallStatus);
      d.Map("parameters", parameters);
      d.Any("results", results);
      d.Int("errorCode", errorCode);
      d.Str("errorMsg", errorMsg);
      d.Str("toolCallName", toolCallName);
      d.Map("extraParameters", extraParameters);
      if (d.err) p = base::Fail(*d.err);
    }
    if (!p) return decodeFailure(fmt::format("agentPauseRequest unmarshal error: {}", p.error().String()));
    bool approval = callbacks_->OnToolCall(sessionId, requestId, projectPath, toolCallId, toolCallStatus, parameters, results,
                                           errorCode, errorMsg, toolCallName, extraParameters);
    Json confirm;
    confirm["sessionId"] = sessionId;
    confirm["requestId"] = requestId;
    confirm["toolCallId"] = toolCallId;
    confirm["approval"] = approval;
    confirm["meta"] = nullptr;
    (void)SendMessageToServer("tool/call/approve", confirm);
  } else if (!method.empty()) {
    Data data{{"method", method}};
    if (auto it = msg.find("params"); it != msg.end()) data["params"] = it->dump();
    Print(output::LevelWarning, "socket", fmt::format("Unhandled message method: {}", method), data);
  }
  SendSuccessResponse(id);
}

base::Status TavishTool::SendMessageToServer(const std::string& method, const Json& params) {
  std::lock_guard lock(mutex_);
  if (!unixConn_) return base::Fail("no active unix socket connection");
  std::string paramsText;
  try {
    paramsText = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()).Wrap("failed to marshal params"));
  }
  auto body = util::WireRequest(method, paramsText);
  if (!body) return base::Fail(body.error().Wrap("request JSON marshal error"));
  if (auto st = SendFramedLocked(*body); !st) return base::Fail(st.error().Wrap("failed to send message"));
  return base::Ok();
}

void TavishTool::SendSuccessResponse(const std::optional<Json>& id) {
  Json reply;
  reply["jsonrpc"] = "2.0";
  reply["result"] = Json::parse(R"({"success":true})");
  if (id) reply["id"] = *id;
  std::lock_guard lock(mutex_);
  if (!unixConn_) return;
  (void)SendFramedLocked(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
