// The summarising compactor: old turns dropped when even the history is too long, the conversation sent
// to the model with a summary instruction, the summary merged with the kept messages and stored.
#include <algorithm>

#include <fmt/format.h>

#include "agent-graph/memory/memory.h"
#include "auth/user_info.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "definition/records.h"
#include "definition/request_keys.h"
#include "extension/plan/task_tree.h"
#include "prompt/render.h"
#include "remoting/sse/agent_request.h"
#include "util/chat/context_strip.h"
#include "util/offload.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;

namespace {

constexpr int64_t kCompactDirCharLimit = 180000;
constexpr size_t kInnerAssistantBytes = 1000;
constexpr size_t kInnerToolArgumentsBytes = 500;

std::optional<definition::AskParams> AskOf(const base::Context& ctx, const CompactParams* params) {
  if (params && params->AskParams) return params->AskParams;
  if (const auto* a = ctx.Value(definition::kContextKeyChatAskParams)) return *a;
  return std::nullopt;
}

std::string TranscriptNotice(const std::string& path) {
  return fmt::format(
      "10. Full Conversation Transcript:\n"
      "   The complete conversation before this summary is saved at: {0}\n"
      "   WARNING: The above summary is LOSSY. Details were dropped and marked with \"[Code details omitted - see "
      "transcript]\", \"[Tool results omitted - see transcript]\" or \"[Full context in transcript]\". When the user "
      "asks about earlier details (\"what did we change before?\", \"which file was that?\", \"what was the exact "
      "error?\"), look them up in the transcript instead of guessing.\n"
      "   How to search it: use the grep_code tool, for example to find the user's questions search for "
      "\"<user_query>\" with the include pattern \"{0}\".\n"
      "   How to read it: use the read_file tool, for example file path \"{0}\", start line 1, end line 100.\n"
      "   Format: user turns follow a \"User:\" marker and answers an \"Assistant:\" marker; reasoning is in "
      "<think>...</think> blocks; tool calls are \"[Tool call]\" lines with their parameters indented below; "
      "\"[Tool result]\" lines mark where results were, without the results.\n"
      "   Best practices: search first, then read only the line ranges you need; the file can exceed 100KB.",
      path);
}

// The plan's Markdown when the session has an unfinished plan.
std::optional<std::string> PlanProgress(const base::Context& ctx) {
  const auto* sid = ctx.Value(chains::common::CtxKeySessionId);
  if (!sid || sid->empty()) return std::nullopt;
  if (::kemor::extension::plan::HasAllTasksFinished(*sid)) return std::nullopt;
  auto plan = ::kemor::extension::plan::GenerateDetailPlan(*sid);
  if (!plan) return std::nullopt;
  return plan->MarkdownContent;
}

MessagePtr LastOfRole(const Messages& messages, const char* role) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (*it && (*it)->Role == role) return *it;
  }
  return nullptr;
}

bool HasPair(const std::string& s, std::string_view open, std::string_view close) {
  return s.find(open) != std::string::npos && s.find(close) != std::string::npos;
}

MessagePtr TextMessage(const char* role, std::string content) {
  auto m = std::make_shared<ag::Message>();
  m->Role = role;
  m->Content = std::move(content);
  return m;
}

// Thins every message in place: tool results cleared, context blocks removed, assistant texts cut and
// long tool arguments dropped.
Messages executeInnerProgrammaticCompact(const Messages& messages) {
  Messages out;
  for (const auto& m : messages) {
    if (!m) continue;
    if (m->Role == ag::kRoleTool) {
      m->Content = "[Old tool result content cleared]";
    } else if (m->Role == ag::kRoleUser) {
      if (!m->MultiContent.empty()) {
        std::vector<ag::ChatMessagePart> kept;
        for (auto& p : m->MultiContent) {
          p.Text = ::kemor::util::chat::RemoveContextContent(p.Text);
          if (!p.Text.empty()) kept.push_back(std::move(p));
        }
        m->MultiContent = std::move(kept);
      } else {
        m->Content = ::kemor::util::chat::RemoveContextContent(m->Content);
      }
    } else if (m->Role == ag::kRoleAssistant) {
      m->Content = std::string(::kemor::util::TruncateUtf8(m->Content, kInnerAssistantBytes));
      for (auto& tc : m->ToolCalls) {
        if (tc.Function.Arguments.size() > kInnerToolArgumentsBytes) tc.Function.Arguments = "{}";
      }
      m->ReasoningItem.reset();
      m->ReasoningContent.clear();
      m->ReasoningContentSignature.clear();
    } else if (m->Role != ag::kRoleSystem) {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

std::pair<CompactResult, base::Status> fallbackToLastUserMessage(const Messages& messages, int64_t limit) {
  Messages list;
  if (!messages.empty()) list.push_back(messages.front());
  if (auto user = LastOfRole(messages, ag::kRoleUser)) {
    if (!user->MultiContent.empty()) {
      std::vector<ag::ChatMessagePart> kept;
      for (auto& p : user->MultiContent) {
        p.Text = ::kemor::util::chat::RemoveContextContent(p.Text);
        if (!p.Text.empty()) kept.push_back(std::move(p));
      }
      user->MultiContent = std::move(kept);
    }
    if (list.empty() || list.front() != user) list.push_back(user);
  }
  auto text = SerializeForCount(list);
  if (!text) return {CompactResult{messages}, base::Fail(base::Error("messages serialize error"))};
  if (static_cast<int64_t>(::kemor::util::RuneCount(*text)) < limit) {
    CompactResult r;
    r.Messages = std::move(list);
    return {r, base::Ok()};
  }
  return {CompactResult{messages},
          base::Fail(base::Error("messages still exceed token limit after truncation, cannot proceed with compact"))};
}

}  // namespace

base::Result<Messages> BaseCompactor::preProcess(const base::Context&, const CompactContext& figures,
                                                 const Messages& messages) {
  const int64_t allowed = figures.MessageAllowedToken();
  if (figures.MessageTokenCount() <= allowed || messages.size() < 2) return messages;
  // Turn cut: the oldest user turn from which on the conversation fits. A later start keeps a part of an
  // earlier candidate, so the counts only fall with the start: the first fitting start is found by halving
  // (one tokenizer run per probe).
  std::vector<size_t> starts;
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    if (messages[i] && messages[i]->Role == ag::kRoleUser) starts.push_back(i);
  }
  auto candidate = [&](size_t i) {
    Messages c;
    c.reserve(messages.size() - i + 1);
    c.push_back(messages.front());
    c.insert(c.end(), messages.begin() + static_cast<std::ptrdiff_t>(i), messages.end());
    return c;
  };
  auto fits = [&](const Messages& list) -> base::Result<bool> {
    auto text = SerializeForCount(list);
    if (!text) return base::Fail(text.error());
    return CountTokens(*text) < allowed;
  };
  size_t lo = 0, hi = starts.size();  // the first fitting start is in [lo, hi); hi: none fits
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    auto ok = fits(candidate(starts[mid]));
    if (!ok) return base::Fail(ok.error());
    if (*ok) hi = mid;
    else lo = mid + 1;
  }
  if (lo < starts.size()) {
    lg::Debugf("[compact] remove history request due to messages tokens over limit");
    return candidate(starts[lo]);
  }
  // Tail cut: the latest model answer before which the conversation fits (the counts grow with the cut
  // position, so halving finds it too).
  std::vector<size_t> answers;
  for (size_t j = 2; j < messages.size(); ++j) {
    if (messages[j] && messages[j]->Role == ag::kRoleAssistant) answers.push_back(j);
  }
  size_t good = 0, bad = answers.size();  // answers[0, good) fit; answers[bad, end) do not
  while (good < bad) {
    const size_t mid = good + (bad - good) / 2;
    auto ok = fits(Messages(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(answers[mid])));
    if (!ok) return base::Fail(ok.error());
    if (*ok) good = mid + 1;
    else bad = mid;
  }
  if (good == 0) return messages;
  const size_t j = answers[good - 1];
  if (!::kemor::core::experiment::ConfigService().GetBoolConfigValue("agent.compact.clear_toolcall.enable", "client",
                                                                    true)) {
    return Messages(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(j));
  }
  auto cleared = clearToolCallResultsAfterIndex(messages, j);
  lg::Debugf("[compact] cleared {} tool call results due to messages tokens over limit", cleared.size());
  return messages;
}

base::Result<Messages> BaseCompactor::buildCompactMessages(const base::Context& ctx, const CompactContext&,
                                                           const Messages& messages) {
  ::kemor::prompt::LLMMemoryCondenserSummaryInput in;
  in.PreferredLanguage = support::GetPreferredLanguage(ctx);
  static_cast<::kemor::prompt::BaseInput&>(in).PreferredLanguage = in.PreferredLanguage;
  if (auto ask = AskOf(ctx, nullptr); ask && !ask->sessionId.empty()) {
    in.SessionId = ask->sessionId;
    in.RequestId = ask->requestId;
    in.PlanFilePath = tool::session::GetPlanInfoBySessionId(ctx, ask->sessionId).first;
  }
  auto instruction = ::kemor::prompt::RenderLLMMemoryCondenserSummaryPrompt(in);
  if (!instruction) return base::Fail(instruction.error().Wrap("failed to get summary prompt"));

  Messages out = messages;
  if (!out.empty() && out.back() && out.back()->Role == ag::kRoleUser) out.pop_back();
  bool prefill = ::kemor::core::experiment::ConfigService().GetBoolConfigWithEnv("agent.compact.prefill.enable",
                                                                                "client", true);
  for (size_t i = out.size(); i-- > 1;) {
    if (!out[i] || out[i]->Role != ag::kRoleAssistant) continue;
    if (out[i]->ReasoningItem && out[i]->ReasoningItem->ID.rfind("ac-", 0) == 0) prefill = false;
    break;
  }
  out.push_back(TextMessage(ag::kRoleUser, *instruction));
  if (prefill) out.push_back(TextMessage(ag::kRoleAssistant, kSummarizerPrefill));
  return out;
}

base::Result<CompactResult> BaseCompactor::executeCompact(const base::Context& ctx, const CompactContext& figures,
                                                          const Messages& messages, const ModelTools& tools,
                                                          const CompactParams& params) {
  auto ask = AskOf(ctx, &params);
  if (!ask) return base::Fail(base::Error("failed to execute LLM summarization: no AskParams in context"));
  definition::RemoteChatAsk r = definition::RemoteChatAskOf(*ask);
  r.version = "3";
  r.agent_id = "agent_common";
  r.task_id = "common";
  r.request_id = params.CallId;
  r.parameters.insert(ask->parameters.begin(), ask->parameters.end());
  r.UserType = ::kemor::auth::GetUserType();
  for (const auto& m : messages) {
    if (m) r.messages.push_back(ag::Json(*m));
  }
  for (const auto& t : tools) r.tools.push_back(ag::Json(t));
  support::FillBusinessAndTriggerProcessing(ctx, r);
  if (ask->sessionType.rfind("agent_sub_", 0) == 0) r.business.sub_task = ask->sessionType;
  auto [model, hasModel] = support::PrepareModelConfig(*ask, 0);
  if (hasModel) r.model_config = model;
  if (ask->workspaceMeta) {
    r.metadata = ag::Json{{"mode", ask->mode}, {"workspace", *ask->workspaceMeta}};
    if (ask->patches) r.patches = *ask->patches;
  }

  ::kemor::remoting::sse::CommonAgentRequestParams p;
  p.ServiceName = "agent_chat_generation";
  p.FetchKey = "llm_model_result";
  p.ModelRequest = ::kemor::remoting::RequestBody::ChatAsk(r);
  p.Timeout = std::chrono::seconds(300);
  p.RequestId = params.RequestId;
  p.AgentId = "agent_common";
  p.OutputFormatVersion = "2";
  const base::Context callCtx = params.DisableRespondToContextDone ? base::WithoutCancel(ctx) : ctx;
  auto [resp, st] = ::kemor::remoting::sse::ExecuteStreamedAgentRequestWithModelConfig(callCtx, std::move(p),
                                                                                       hasModel ? &model : nullptr);
  if (!st) return base::Fail(st.error().Wrap("failed to execute LLM summarization"));
  if (resp.GetError()) return base::Fail(resp.GetError()->Wrap("LLM summarization returned error"));
  const auto& u = resp.ChatUsage;
  lg::Debugf("[compact] request_id: {}, CompactTokenUsage {{PromptTokens:{} CompletionTokens:{} TotalTokens:{}}}",
             params.RequestId, u.PromptTokens, u.CompletionTokens, u.TotalTokens);

  std::string transcript;
  if (const std::string ws = definition::GetWorkspacePathFromContext(ctx); !ws.empty() && !ask->sessionId.empty()) {
    if (auto path = ::kemor::util::GetConversationOffloadFilePath(ws, ask->sessionId)) transcript = *path;
  }
  auto summary = std::make_shared<ag::Message>();
  summary->Role = ag::kRoleUser;
  summary->Content = std::string(kContinuationHeader) + resp.Text;
  if (!transcript.empty()) summary->Content += "\n\n" + TranscriptNotice(transcript);
  summary->ResponseMeta.ID = resp.RequestId;
  summary->ResponseMeta.Usage.PromptTokens = u.PromptTokens;
  summary->ResponseMeta.Usage.CompletionTokens = u.CompletionTokens;
  summary->ResponseMeta.Usage.TotalTokens = u.CompletionTokens + figures.ToolsToken() + kSystemPromptTokens;
  summary->ResponseMeta.Usage.CompletionTokensDetails.ReasoningTokens = u.CompletionTokensDetails.ReasoningTokens;
  summary->ResponseMeta.Usage.PromptTokensDetails.CachedTokens = u.PromptTokensDetails.CachedTokens;
  CompactResult out;
  out.Messages = {summary};
  out.SummaryToken = u.CompletionTokens;
  out.PromptTokens = u.PromptTokens;
  return out;
}

base::Result<Messages> SummarizeCompactor::mergeMessages(const base::Context& ctx, const Messages& before,
                                                         const Messages& compacted,
                                                         const std::string& projectRuleAndUserInfo,
                                                         bool keepLastUserQuery) {
  if (keepLastUserQuery) {
    Messages out;
    if (!before.empty() && before.front() && before.front()->Role == ag::kRoleSystem) out.push_back(before.front());
    out.insert(out.end(), compacted.begin(), compacted.end());
    MessagePtr user = LastOfRole(before, ag::kRoleUser);
    if (!user) return out;
    const auto plan = PlanProgress(ctx);
    if (user->MultiContent.empty()) {
      user->Content = ::kemor::util::chat::RemoveContextContent(user->Content);
      if (plan) {
        user->Content = fmt::format("Here is the current plan progress:\n{}\n\nMost recent message from you was:\n{}",
                                    *plan, user->Content);
      }
    } else {
      std::vector<ag::ChatMessagePart> parts;
      if (!projectRuleAndUserInfo.empty()) parts.push_back({ag::kPartTypeText, projectRuleAndUserInfo, nullptr});
      if (plan) parts.push_back({ag::kPartTypeText, fmt::format("The current plan progress is\n{}", *plan), nullptr});
      for (const auto& p : user->MultiContent) {
        if (HasPair(p.Text, "<user_query>", "</user_query>")) {
          parts.push_back({ag::kPartTypeText, ::kemor::util::chat::RemoveContextContent(p.Text), nullptr});
        }
      }
      user->MultiContent = std::move(parts);
    }
    out.push_back(user);
    return out;
  }
  if (compacted.empty()) {
    lg::Warnf("compactedMessages is empty.");
    return compacted;
  }
  const MessagePtr& summary = compacted.front();
  if (!projectRuleAndUserInfo.empty()) {
    if (summary->MultiContent.empty() && !summary->Content.empty()) {
      summary->MultiContent.push_back({ag::kPartTypeText, summary->Content, nullptr});
      summary->Content.clear();
    }
    summary->MultiContent.insert(summary->MultiContent.begin(), {ag::kPartTypeText, projectRuleAndUserInfo, nullptr});
  }
  if (MessagePtr user = LastOfRole(before, ag::kRoleUser)) {
    for (const auto& p : user->MultiContent) {
      if (HasPair(p.Text, "<project_wiki>", "</project_wiki>")) {
        summary->MultiContent.insert(summary->MultiContent.begin(), {ag::kPartTypeText, p.Text, nullptr});
        break;
      }
    }
  }
  return compacted;
}

base::Status SummarizeCompactor::postProcess(const base::Context&, const Messages& merged, const std::string& requestId) {
  return StoreSummary(merged, requestId, "");
}

std::pair<CompactResult, base::Status> SummarizeCompactor::CompactDir(const base::Context& ctx, const MemoryPtr& memory,
                                                                      const CompactParams& params) {
  Messages thinned = executeInnerProgrammaticCompact(memory->Messages());
  auto text = SerializeForCount(thinned);
  if (!text) return {CompactResult{thinned}, base::Fail(base::Error("messages serialize error"))};
  if (static_cast<int64_t>(::kemor::util::RuneCount(*text)) > kCompactDirCharLimit - 1) {
    lg::Errorf("Programmatic compact result still exceeds token limit, fallback to keep only last user message");
    return fallbackToLastUserMessage(thinned, kCompactDirCharLimit);
  }
  memory->SetMessages(thinned);
  return CompactDirect(ctx, memory, *this, FiguresFor(memory), thinned, thinned, params);
}

}  // namespace kemor::chat::agents::coder::compact
