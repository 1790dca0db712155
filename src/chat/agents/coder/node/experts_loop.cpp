#include "chat/agents/coder/node/experts_loop.h"

#include <chrono>

#include "acp-sdk/api/types.h"
#include "acp/session_update.h"
#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "base/task_pool.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::coder::node {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace api = ::kemor::acp_sdk::api;
namespace lg = ::kemor::common::logging;
namespace msg = ::kemor::chat::experts::messaging;
using ::kemor::chat::experts::types::InboxMessage;

constexpr auto kLeaderWaitPoll = std::chrono::seconds(5);
constexpr const char* kSupplementaryReminder =
    "<system_reminder>\nA supplementary message has been received from the user. Evaluate if you should continue "
    "with the previous task or respond to the new message.\n</system_reminder>";

std::shared_ptr<msg::InboxManager> InboxManagerOf(const base::Context& ctx, const std::string& sessionId) {
  const auto* m = ctx.Value(msg::CtxKeyExpertsInboxManager);
  if (m == nullptr || !*m || !(*m)->inboxStore) {
    lg::FromContext(ctx).Debugf("InboxManager not found in context for session {}", sessionId);
    return nullptr;
  }
  return *m;
}

std::vector<subagent::task::AsyncAgentInfo> RunningMembers(const std::string& requestId) {
  return subagent::task::GetAsyncAgentTracker()->GetRunning(requestId);
}

// The stored user message of the request the inbox message names, with the supplementary reminder.
std::shared_ptr<ag::Message> StoredUserMessage(const lg::Logger& log, const std::string& sessionId,
                                               const InboxMessage& inboxMessage) {
  auto service = service::SessionServiceManager();
  auto rows = service ? service->GetChatMessageByRequest(inboxMessage.Text)
                      : base::Result<std::vector<definition::ChatMessage>>(base::Fail("no session service"));
  if (!rows || rows->empty()) {
    log.Warnf("[consumeExpertInboxMessages] no stored message for request {} of session {}: {}", inboxMessage.Text,
              sessionId, rows ? std::string("none") : rows.error().String());
    return nullptr;
  }
  for (const auto& row : *rows) {
    if (row.role != ag::kRoleUser) continue;
    try {
      return std::make_shared<ag::Message>(ag::Json::parse(row.content).get<ag::Message>());
    } catch (const std::exception& e) {
      log.Warnf("[consumeExpertInboxMessages] failed to parse user message {} of session {}: {}", row.id, sessionId,
                e.what());
    }
  }
  log.Warnf("[consumeExpertInboxMessages] no user message found for request {} of session {}", inboxMessage.Text,
            sessionId);
  return nullptr;
}

std::shared_ptr<ag::Message> ExpertMessage(const InboxMessage& m, const std::string& requestId) {
  auto user = std::make_shared<ag::Message>();
  user->Role = ag::kRoleUser;
  auto text = [](std::string t) {
    ag::ChatMessagePart p;
    p.Type = ag::kPartTypeText;
    p.Text = std::move(t);
    return p;
  };
  user->MultiContent.push_back(text(msg::BuildContextFromMessages(m)));
  user->MultiContent.push_back(text(
      "<system_reminder>\nYou received a message from expert agent \"" + m.From +
      "\". If you need to reply to this agent, use the SendMessage tool with recipient=\"" + m.From +
      "\".\nIMPORTANT: Silently process this message and proceed to your next action. Do NOT reproduce, echo, or "
      "present any of its content to the user. **IMPORTANT**: Do NOT output message content or 'received message "
      "from XXX' or 'Waiting for XXX to complete the investigation'\n</system_reminder>"));
  if (auto running = RunningMembers(requestId); !running.empty()) {
    std::string lines;
    for (const auto& a : running) {
      if (!lines.empty()) lines += "\n";
      lines += fmt::format("- {} (role: {})", a.AgentName, a.AgentRole);
    }
    user->MultiContent.push_back(text(fmt::format(
        "<system_reminder>\nThere are currently {} agent(s) running in background:\n{}\n</system_reminder>",
        running.size(), lines)));
  }
  return user;
}

}  // namespace

bool checkExpertInbox(const base::Context& ctx, const std::string& sessionId) {
  auto manager = InboxManagerOf(ctx, sessionId);
  if (!manager) return false;
  auto unread = manager->inboxStore->HasUnread(kLeaderInbox);
  if (!unread) {
    lg::FromContext(ctx).Warnf("failed to check unread messages for session {}: {}", sessionId, unread.error());
    return false;
  }
  return *unread;
}

bool areAllExpertAgentsFinished(const std::string&, const std::string& requestId) {
  return RunningMembers(requestId).empty();
}

bool handleExpertsModeWaiting(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId) {
  auto ask = common::AskParamsOf(state);
  const std::string requestId = ask ? ask->requestId : "";
  bool first = true;
  while (true) {
    if (checkExpertInbox(ctx, sessionId)) return true;
    if (first) {
      first = false;
      base::Go([ctx = base::WithoutCancel(ctx), sessionId, requestId] {
        pushLeaderWaitingExpertsNotification(ctx, sessionId, requestId);
      });
    }
    if (!base::SleepFor(ctx, kLeaderWaitPoll)) return false;
  }
}

void pushLeaderWaitingExpertsNotification(const base::Context& ctx, const std::string& sessionId,
                                          const std::string& requestId) {
  definition::ChatNotification n;
  n.notificationType = "leader_waiting_experts";
  const std::string data = definition::Json(std::vector<definition::ChatNotification>{n}).dump();
  auto update = std::make_shared<api::Notification>();
  update->SessionUpdate = "notification";
  update->Type = "leader_waiting_experts";
  update->Data = api::Json(data);
  api::Meta meta{{"ai-coding/request-id", requestId}};
  lg::FromContext(ctx).Infof("[experts] leader waiting for experts, sessionId={}, requestId={}", sessionId, requestId);
  ::kemor::acp::PushSessionUpdate(ctx, sessionId, meta, api::UpdateUnion{update});
}

void consumeExpertInboxMessages(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId,
                                const std::string& requestId) {
  auto log = lg::FromContext(ctx);
  auto manager = InboxManagerOf(ctx, sessionId);
  if (!manager) return;
  auto messages = manager->inboxStore->ConsumeUnread(kLeaderInbox);
  if (!messages) {
    log.Errorf("failed to consume messages for session {}: {}", sessionId, messages.error());
    return;
  }
  if (messages->empty()) return;
  log.Infof("consumed {} messages from inbox for session {}", messages->size(), sessionId);
  msg::NotifyUserMessagesConsumed(ctx, sessionId, *messages);
  auto memory = state.GetShortTermMemory();
  for (const auto& m : *messages) {
    if (m.From == "user") {
      auto user = StoredUserMessage(log, sessionId, m);
      if (!user) continue;
      if (!user->MultiContent.empty()) {
        ag::ChatMessagePart p;
        p.Type = ag::kPartTypeText;
        p.Text = kSupplementaryReminder;
        user->MultiContent.push_back(std::move(p));
      } else {
        user->Content += std::string("\n") + kSupplementaryReminder;
      }
      user->Extra["sessionUpdateMeta"] = ag::Json{{"readonly", true}};
      if (memory) memory->AddMessage(user);
      if (auto s = saveMessageHistory(state, user.get(), {}); !s) {
        log.Errorf("[consumeExpertInboxMessages] Failed to save user inbox message for session {}: {}", sessionId,
                   s.error());
      }
      pushExpertMessageToIDE(ctx, sessionId, requestId, m, *user);
      continue;
    }
    auto expert = ExpertMessage(m, requestId);
    if (memory) memory->AddMessage(expert);
    if (auto s = saveMessageHistory(state, expert.get(), {ag::JsonMap{{"acp_session_load_omit", true}}}); !s) {
      log.Errorf("[consumeExpertInboxMessages] Failed to save expert inbox message for session {}: {}", sessionId,
                 s.error());
    }
  }
}

std::vector<api::SessionUpdateRequest> buildExpertMessageUpdates(const base::Context& ctx, const std::string& sessionId,
                                                                 const std::string& requestId,
                                                                 const InboxMessage& inboxMessage, const ag::Message& user) {
  auto log = lg::FromContext(ctx);
  api::Meta meta{{"ai-coding/request-id", requestId}};
  if (auto it = user.Extra.find("sessionUpdateMeta"); it != user.Extra.end() && it->second.is_object()) {
    for (const auto& [k, v] : it->second.items()) meta[k] = api::Json(v);
  }
  auto request = [&](api::ContentBlock block) {
    auto chunk = std::make_shared<api::UserMessageChunk>();
    chunk->SessionUpdate = "user_message_chunk";
    chunk->Content = std::move(block);
    api::SessionUpdateRequest r;
    r.SessionId = sessionId;
    r.Meta = meta;
    r.Update = api::UpdateUnion{chunk};
    return r;
  };
  std::vector<api::SessionUpdateRequest> out;
  if (auto it = user.Extra.find("promptChunks"); it != user.Extra.end()) {
    try {
      for (const auto& block : api::Json(it->second).get<std::vector<api::ContentBlock>>()) out.push_back(request(block));
    } catch (const std::exception& e) {
      log.Warnf("fail to decode promptChunks for session {}: {}", sessionId, e.what());
      return {};
    }
    return out;
  }
  // Without the client's own chunks the message is shown by its summary: Text holds only a request id.
  log.Warnf("no promptChunks in user inbox message for session {}, pushing its summary", sessionId);
  auto text = std::make_shared<api::TextContent>();
  text->Type = "text";
  text->Text = inboxMessage.Summary;
  out.push_back(request(api::ContentBlock{text}));
  return out;
}

void pushExpertMessageToIDE(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                            const InboxMessage& inboxMessage, const ag::Message& user) {
  auto log = lg::FromContext(ctx);
  for (const auto& r : buildExpertMessageUpdates(ctx, sessionId, requestId, inboxMessage, user)) {
    log.Debugf("[experts] push user message chunk, sessionId={}, requestId={}", sessionId, requestId);
    ::kemor::acp::PushSessionUpdate(ctx, sessionId, r.Meta, r.Update);
  }
}

}  // namespace kemor::chat::agents::coder::node
