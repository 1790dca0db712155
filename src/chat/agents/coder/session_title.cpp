#include "chat/agents/coder/session_title.h"

#include <chrono>

#include "agent-graph/definition/message.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/support/model_turn.h"
#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "definition/chat_ask_records.h"
#include "prompt/render.h"
#include "remoting/sse/agent_request.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;

namespace {

constexpr size_t kTitleMaxRunes = 60;
constexpr size_t kTitleKeptRunes = 57;

ag::Message TitleMessage(const char* role, std::string content) {
  ag::Message m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

}  // namespace

std::string buildSystemPrompt(const std::string& sessionId, const std::string& requestId) {
  ::kemor::prompt::BaseInput in;
  in.RequestId = requestId;
  in.SessionId = sessionId;
  auto text = ::kemor::prompt::RenderSessionTitleSystemPrompt(in);
  if (!text) {
    lg::Default().Errorf("render session title system prompt error, requestId={}, err={}", requestId, text.error());
    return "";
  }
  return *text;
}

std::string getSessionTitleFromLLM(const base::Context& ctx, const std::string& question) {
  definition::AskParams ask;
  ask.sessionId = ::kemor::util::NewUUID();
  ask.requestId = ::kemor::util::NewUUID();
  ask.sessionType = "chat";
  ask.mode = "agent";
  ask.chatTask = "QUEST_REQUIREMENT_NAMEING";
  ask.chatContext = question;
  ask.questionText = question;
  ask.stream = true;

  std::vector<ag::Message> messages{TitleMessage(ag::kRoleSystem, buildSystemPrompt(ask.sessionId, ask.requestId)),
                                    TitleMessage(ag::kRoleUser, question)};
  for (const auto& m : messages) {
    lg::Default().Debugf("[sessionTitle] message, requestId={}, message={}", ask.requestId, ag::Json(m).dump());
  }
  auto fail = [&](const std::string& err) {
    lg::Default().Errorf("get session title from query:agent execute request finished unexpected, requestId={}, err={}",
                         ask.requestId, err);
    return question;
  };
  auto envelope = support::BuildRemoteChatMessageParam(ctx, ask, messages, {}, "");
  if (!envelope) return fail(envelope.error().String());
  auto [model, hasModel] = support::PrepareModelConfig(ask, 0);
  if (hasModel) envelope->model_config = model;
  envelope->task_id = "agent_summary";
  envelope->agent_id = "agent_common";

  ::kemor::remoting::sse::CommonAgentRequestParams p;
  p.ServiceName = "agent_chat_generation";
  p.FetchKey = "llm_model_result";
  p.ModelRequest = ::kemor::remoting::RequestBody::ChatAsk(*envelope);
  p.Timeout = std::chrono::seconds(120);
  p.RequestId = ask.requestId;
  p.AgentId = "agent_common";
  p.OutputFormatVersion = "2";
  // The title outlives the turn that asked for it: the call keeps the caller's values, not its end.
  auto [resp, st] = ::kemor::remoting::sse::ExecuteStreamedAgentRequestWithModelConfig(
      base::WithoutCancel(ctx), std::move(p), hasModel ? &model : nullptr);
  if (!st) return fail(st.error().String());
  if (resp.GetError()) return fail(resp.GetError()->String());
  if (resp.Text.empty()) return fail("empty title");
  if (::kemor::util::RuneCount(resp.Text) <= kTitleMaxRunes) return resp.Text;
  return std::string(compact::RunePrefix(resp.Text, kTitleKeptRunes)) + "...";
}

base::Status SyncSessionTitle(const base::Context& ctx, const std::string& sessionId, const std::string& title,
                              const std::string& chatTask) {
  if (sessionId.empty()) return base::Fail(base::Error("sessionId not found"));
  if (title.empty()) return base::Fail(base::Error("sessionTitle not found"));
  definition::SessionTitleInfo info{sessionId, chatTask == "FREE_INPUT" ? getSessionTitleFromLLM(ctx, title) : title};
  lg::FromContext(ctx).Debugf("[SyncSessionTitle], sessionId={}, message={}", sessionId, info.sessionTitle);
  if (auto st = core::transport::SendRequestWithTimeout(ctx, "session/title/update", definition::Json(info).dump(),
                                                        nullptr, std::chrono::seconds(5));
      !st) {
    return st;
  }
  auto sessions = storage::database::ChatSessionTemplate();
  if (!sessions) return base::Fail(base::Error("chat database is not ready"));
  return sessions->UpdateChatSessionTitle(sessionId, info.sessionTitle);
}

}  // namespace kemor::chat::agents::coder
