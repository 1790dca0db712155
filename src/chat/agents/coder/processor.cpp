#include "chat/agents/coder/processor.h"

#include <any>
#include <memory>

#include "base/clock.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/support/memory_state.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"
#include "memory/stm/add_history.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder {

namespace lg = ::kemor::common::logging;
namespace ag = ::kemor::agent_graph::definition;

namespace {

constexpr int64_t kToolTruncateFloor = 100000;

const definition::AskParams* AskIn(const common::CoderAgentState& state) {
  auto it = state.Inputs.find(support::kKeyChatAskParams);
  if (it == state.Inputs.end()) return nullptr;
  if (const auto* a = std::any_cast<definition::AskParams>(&it->second)) return a;
  if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&it->second)) return p->get();
  return nullptr;
}

std::optional<definition::ChatRecord> StoredRecord(service::ChatSessionServiceManager& store, const std::string& requestId,
                                                   const std::string& sessionId, base::Error* err = nullptr) {
  definition::ChatRecord key;
  key.requestId = requestId;
  key.sessionId = sessionId;
  auto r = store.GetChat(key);
  if (!r) {
    if (err) *err = r.error();
    return std::nullopt;
  }
  if (r->requestId.empty()) return std::nullopt;
  return *r;
}

}  // namespace

base::Status saveMessageHistory(const common::CoderAgentState& state, ag::Message* message,
                                const std::vector<ag::JsonMap>& extras) {
  const auto* ask = AskIn(state);
  const std::string requestId = ask ? ask->requestId : "", sessionId = ask ? ask->sessionId : "";
  if (message) lg::Debugf("[common_dev_agent] message, requestId={}, message={}", requestId, ag::Json(*message).dump());
  if (!message || message->Content == "empty message") return base::Ok();
  if (message->Role == ag::kRoleTool && state.MaxInputTokens > kToolTruncateFloor &&
      static_cast<int64_t>(::kemor::util::RuneCount(message->Content)) > state.MaxInputTokens) {
    message->Content = kTruncatedToolContentPrefix +
                       std::string(compact::RunePrefix(message->Content, static_cast<size_t>(state.MaxInputTokens)));
  }
  return ::kemor::memory::stm::AddMessageHistory(sessionId, requestId, *message, extras);
}

void updateChatRecordAnswer(const std::string& requestId, const std::string& sessionId, const std::string& text) {
  if (text.empty()) return;
  auto store = service::SessionServiceManager();
  if (!store) return;
  auto record = StoredRecord(*store, requestId, sessionId);
  if (!record) return;
  record->answer += text;
  store->UpdateChatContent(*record);
}

void updateChatStatus(const std::string& sessionId, const std::string& requestId, int64_t finishCode,
                      const std::string& reason) {
  if (finishCode == 200) return;
  auto store = service::SessionServiceManager();
  if (!store) return;
  auto record = StoredRecord(*store, requestId, sessionId);
  if (!record) return;
  std::string status;
  try {
    status = definition::Json(common::AgentFinishStatus{finishCode, reason}).dump();
  } catch (const std::exception& e) {
    lg::Errorf("marshal finish status failed, requestId={}, error={}", requestId, e.what());
    return;
  }
  record->gmtModified = base::UnixMillis(base::Now());
  record->errorResult = std::move(status);
  if (auto st = store->UpdateChat(*record); !st) {
    lg::Errorf("update chat status failed, requestId={}, error={}", requestId, st.error());
  }
}

void updateChatRecordExtra(const std::string& requestId, const std::string& sessionId, const std::string& references) {
  if (references.empty()) return;
  auto store = service::SessionServiceManager();
  if (!store) return;
  base::Error err("chat record not found");
  auto record = StoredRecord(*store, requestId, sessionId, &err);
  if (!record) {
    lg::Errorf("get chat record failed, requestId={}, error={}", requestId, err);
    return;
  }
  definition::Json extra = definition::Json::object();
  if (!record->extra.empty() && record->extra != "{}") {
    extra = definition::Json::parse(record->extra, nullptr, false);
    if (extra.is_discarded() || !extra.is_object()) {
      lg::Warnf("parse existing extra failed, requestId={}, error={}, skip update to preserve original extra", requestId,
                "not a JSON object");
      return;
    }
  }
  auto parsed = definition::Json::parse(references, nullptr, false);
  if (parsed.is_discarded()) {
    lg::Errorf("parse context reference failed, requestId={}, error={}", requestId, "invalid JSON");
    return;
  }
  extra["contextReference"] = std::move(parsed);
  std::string text;
  try {
    text = extra.dump();
  } catch (const std::exception& e) {
    lg::Errorf("marshal extra failed, requestId={}, error={}", requestId, e.what());
    return;
  }
  store->UpdateChatExtra(text, *record);
}

}  // namespace kemor::chat::agents::coder
