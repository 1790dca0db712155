#include "chat/agents/coder/compact/compact.h"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "definition/request_keys.h"
#include "util/chat/context_strip.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {

namespace ag = ::kemor::agent_graph::definition;
namespace mem = ::kemor::agent_graph::memory;
namespace lg = ::kemor::common::logging;

namespace {

constexpr const char* kTruncatedToolPrefix = "Content is too long, tool return Truncated due to length limit.\n\n";
constexpr int64_t kClearToolCallMinTokens = 100000;
constexpr double kClearToolCallFactor = 0.5;

bool ClearToolCallEnabled() {
  return ::kemor::core::experiment::ConfigService().GetBoolConfigValue("agent.compact.clear_toolcall.enable", "client",
                                                                      true);
}

// Stores the cleared contents in the stored tool rows of the turn's request.
void syncClearedToolCallResultsToDatabase(const base::Context& ctx, const Messages& cleared) {
  const auto* ask = ctx.Value(definition::kContextKeyChatAskParams);
  if (!ask) {
    lg::Debugf("[Compact] Failed to get AskParams from context, skip syncing to database");
    return;
  }
  auto store = chat::service::SessionServiceManager();
  if (!store) {
    lg::Debugf("[Compact] Failed to get chat messages from database: {}", "session service is not ready");
    return;
  }
  auto rows = store->GetChatMessageByRequest(ask->requestId);
  if (!rows) {
    lg::Debugf("[Compact] Failed to get chat messages from database: {}", rows.error().String());
    return;
  }
  for (const auto& c : cleared) {
    for (const auto& row : *rows) {
      if (row.role != ag::kRoleTool) continue;
      auto stored = ag::UnmarshalMessage(row.content);
      if (!stored) {
        lg::Debugf("[Compact] Failed to unmarshal message from database: {}", stored.error().String());
        continue;
      }
      if (stored->ToolCallID != c->ToolCallID) continue;
      stored->Content = c->Content;
      auto text = ag::MarshalMessage(*stored);
      if (!text) {
        lg::Debugf("[Compact] Failed to marshal updated message: {}", text.error().String());
        continue;
      }
      if (auto st = store->UpdateChatMessageContent(row.id, *text); !st) {
        lg::Debugf("[Compact] Failed to update chat message content in database: {}", st.error().String());
      } else {
        lg::Debugf("[Compact] Successfully updated tool call result in database, messageId={}, toolCallId={}", row.id,
                   c->ToolCallID);
      }
      break;
    }
  }
}

// Clears the results of the first model answer's tool calls when together they take too much.
bool clearExcessiveToolCallResults(const base::Context& ctx, const BaseCompactor& counter, const Messages& messages,
                                   const CompactContext& figures, double factor) {
  int assistants = 0;
  size_t last = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i] && messages[i]->Role == ag::kRoleAssistant) {
      ++assistants;
      last = i;
    }
  }
  if (assistants != 1) return false;
  Messages tools;
  for (size_t i = last + 1; i < messages.size(); ++i) {
    if (messages[i] && messages[i]->Role == ag::kRoleTool) tools.push_back(messages[i]);
  }
  if (tools.empty()) return false;
  auto text = SerializeForCount(tools);
  if (!text) {
    lg::Warnf("[Compact] Failed to serialize tool messages: {}", text.error().String());
    return false;
  }
  const int64_t tokens = counter.CountTokens(*text);
  const auto threshold = static_cast<int64_t>(static_cast<double>(figures.MessageAllowedToken()) * factor);
  if (tokens < kClearToolCallMinTokens || tokens <= threshold) return false;
  Messages cleared = clearToolCallResultsAfterIndex(messages, last);
  lg::Infof("[Compact] Cleared {} tool call results due to excessive length (tokens: {}, threshold: {})", cleared.size(),
            tokens, threshold);
  syncClearedToolCallResultsToDatabase(ctx, cleared);
  return true;
}

struct LoopCount {
  int64_t newTotal = 0;
  int64_t lastTotal = 0;
  base::Status status = base::Ok();
};

// Tokens of the conversation: the last usage total an assistant message reports, plus the counted
// messages after it.
LoopCount shouldCompactInAgentLoop(const BaseCompactor& counter, const Messages& messages, int64_t toolsToken) {
  LoopCount out;
  try {
    Messages collected;
    for (size_t i = messages.size(); i-- > 1;) {
      const auto& m = messages[i];
      if (!m) continue;
      if (m->Role == ag::kRoleAssistant) {
        if (m->ResponseMeta.Usage.TotalTokens > 0) {
          out.lastTotal = m->ResponseMeta.Usage.TotalTokens;
          break;
        }
        lg::Debugf("[Compact] assitant message totalToken is 0, need call local tokenizer.");
        collected.push_back(m);
      } else if (m->Role == ag::kRoleTool || m->Role == ag::kRoleUser) {
        collected.push_back(m);  // image parts are left out by the serialiser
      }
    }
    std::reverse(collected.begin(), collected.end());
    auto text = SerializeForCount(collected);
    if (!text) {
      lg::Errorf("error calculating token count: {}", text.error().String());
      out.newTotal = out.lastTotal;
      out.status = base::Fail(text.error());
      return out;
    }
    out.newTotal = out.lastTotal + counter.CountTokens(*text);
    if (out.lastTotal <= 0) out.newTotal += toolsToken;
  } catch (const std::exception& e) {
    out.status = base::Fail(base::Error(fmt::format("panic in shouldCompactInAgentLoop: {}", e.what())));
  }
  return out;
}

}  // namespace

std::string_view RunePrefix(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n && pos < s.size(); ++k) {
    size_t len = 1;
    ::kemor::util::DecodeRune(s, pos, len);
    pos += len;
  }
  return s.substr(0, pos);
}

base::Result<std::string> SerializeForCount(const Messages& messages) {
  std::vector<ag::Message> copies;
  copies.reserve(messages.size());
  for (const auto& m : messages) {
    if (m) copies.push_back(*m);
  }
  return ::kemor::util::chat::SerializeMessages(copies);
}

std::pair<int64_t, int64_t> CompactResult::GetCompactTokenMetrics(int64_t systemPromptTokens, int64_t toolsTokens) const {
  int64_t before = PromptTokens - systemPromptTokens - toolsTokens;
  if (before < 0) {
    lg::Debugf("beforeTokens < 0, promptTokens: {}, systemPromptTokens: {}, toolsTokens: {}", PromptTokens,
               systemPromptTokens, toolsTokens);
    before = 0;
  }
  return {before, SummaryToken};
}

void CompactContext::SetMessageAllowedToken(int64_t v) {
  if (v < 0) {
    lg::Warnf("messageAllowedToken below 0, set messageAllowedToken to 0.");
    v = 0;
  }
  messageAllowedToken_ = v;
}

void CompactContext::SetToolsToken(int64_t v) {
  if (v < 0) {
    lg::Warnf("toolsToken below 0, set toolsToken to 0.");
    v = 0;
  }
  toolsToken_ = v;
}

void CompactContext::SetMessageTokenCount(int64_t v) {
  if (v < 0) {
    lg::Warnf("messageTokenCount below 0, set messageTokenCount to 0.");
    v = 0;
  }
  messageTokenCount_ = v;
}

BaseCompactor::BaseCompactor(TokenCountFunc count)
    : count_(count ? std::move(count) : TokenCountFunc([](std::string_view t) {
        return ::kemor::agent_graph::tokenizer::CalDravoTokenCount(t);
      })) {}

CompactContext BaseCompactor::FiguresFor(const MemoryPtr& memory) const {
  std::lock_guard lock(figuresMu_);
  auto it = figures_.find(memory.get());
  if (it == figures_.end() || it->second.memory.lock() != memory) return {};
  return it->second.figures;
}

void BaseCompactor::RecordFigures(const MemoryPtr& memory, const CompactContext& figures) {
  std::lock_guard lock(figuresMu_);
  for (auto it = figures_.begin(); it != figures_.end();) {
    it = it->second.memory.expired() ? figures_.erase(it) : std::next(it);
  }
  figures_[memory.get()] = Recorded{memory, figures};
}

base::Result<bool> BaseCompactor::IsShouldCompact(const base::Context& ctx, const MemoryPtr& memory, int64_t toolsToken,
                                                  double threshold) {
  auto limited = std::dynamic_pointer_cast<mem::TokenLimitedMemory>(memory);
  if (!limited) return base::Fail(base::Error("shortTermMemory is not a TokenLimitedMemory"));
  Messages& messages = limited->Messages();
  CompactContext figures = FiguresFor(memory);
  figures.SetMessageAllowedToken(limited->MaxAllowedSize - toolsToken);
  figures.SetToolsToken(toolsToken);
  RecordFigures(memory, figures);
  if (!(threshold > 0 && threshold <= 1)) return base::Fail(base::Error("threshold must be between 0 and 1"));
  if (messages.empty()) return false;

  const int64_t allowed = figures.MessageAllowedToken();
  for (size_t i = messages.size() - 1; i >= 2 && messages[i] && messages[i]->Role == ag::kRoleTool; --i) {
    std::string& content = messages[i]->Content;
    if (static_cast<int64_t>(::kemor::util::RuneCount(content)) > allowed) {
      content = kTruncatedToolPrefix + std::string(RunePrefix(content, static_cast<size_t>(allowed)));
    }
  }
  if (ClearToolCallEnabled()) clearExcessiveToolCallResults(ctx, *this, messages, figures, kClearToolCallFactor);

  auto text = SerializeForCount(messages);
  if (!text) return base::Fail(text.error());
  const auto chars = static_cast<int64_t>(::kemor::util::RuneCount(*text));
  const auto trigger = static_cast<int64_t>(static_cast<double>(allowed) * threshold);
  if (chars < trigger) {
    lg::Debugf("[Compact] The compact should not trigger, serializedMessages length: {}; summaryTriggerToken: {}.",
               text->size(), trigger);
    return false;
  }
  if (chars > kSummaryTriggerThresholdByRune) {
    lg::Debugf("[Compact] The compact should trigger, serializedMessages rune count: {}; SUMMARY_TRIGGER_THRESHOLD_BY_RUNE: {}.",
               chars, kSummaryTriggerThresholdByRune);
    figures.SetMessageTokenCount(chars);
    RecordFigures(memory, figures);
    return true;
  }
  LoopCount count = shouldCompactInAgentLoop(*this, messages, figures.ToolsToken());
  lg::Debugf("[Compact] count originalMessage tokens, newTotalTokens: {}, lastTotalTokens: {}, totalBytes: {}.",
             count.newTotal, count.lastTotal, text->size());
  if (count.newTotal > trigger + figures.ToolsToken()) {
    lg::Infof("[Compact] The compact should trigger, newTotalTokens :  {}; TriggerToken: {}.", count.newTotal, trigger);
    figures.SetMessageTokenCount(count.newTotal - figures.ToolsToken());
    RecordFigures(memory, figures);
    return true;
  }
  if (!count.status) {
    lg::Errorf("[Compact] error calculating token count: {}", count.status.error().String());
    return base::Fail(count.status.error().Wrap("error calculating token count"));
  }
  lg::Debugf("[Compact] The compact should not trigger, newTotalTokens : {}; TriggerToken: {}.", count.newTotal, trigger);
  figures.SetMessageTokenCount(count.newTotal - figures.ToolsToken());
  RecordFigures(memory, figures);
  return false;
}

base::Result<Messages> BaseCompactor::mergeMessages(const base::Context&, const Messages&, const Messages&,
                                                    const std::string&, bool) {
  return base::Fail(base::Error("MergeMessages not implemented"));
}

base::Status BaseCompactor::postProcess(const base::Context&, const Messages&, const std::string&) {
  return base::Fail(base::Error("PostProcess not implemented"));
}

Messages clearToolCallResultsAfterIndex(const Messages& messages, size_t index) {
  Messages cleared;
  for (size_t i = index + 1; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (!m) continue;
    if (m->Role == ag::kRoleUser) break;
    if (m->Role != ag::kRoleTool) continue;
    m->Content = fmt::format(
        "[Content cleared due to excessive tool call length or total parallel tool calls length in this turn. Original "
        "content had {} characters. Consider using more specific queries or limiting the scope of tool calls to reduce "
        "output size.]",
        ::kemor::util::RuneCount(m->Content));
    cleared.push_back(m);
  }
  return cleared;
}

base::Status StoreSummary(const Messages& merged, const std::string& requestId, std::string_view logPrefix) {
  size_t from = 0;
  if (!merged.empty() && merged[0] && merged[0]->Role == ag::kRoleSystem) {
    if (merged.size() < 2) return base::Fail(base::Error("failed to summary messages"));
    from = 1;
  }
  if (merged.size() <= from) return base::Ok();  // nothing to keep
  std::string json;
  try {
    ag::Json arr = ag::Json::array();
    for (size_t i = from; i < merged.size(); ++i) {
      if (merged[i]) arr.push_back(*merged[i]);
    }
    // Invalid UTF-8 is stored as U+FFFD, so the stored summary always decodes.
    json = arr.dump(-1, ' ', false, ag::Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    lg::Errorf("{}Error marshaling summary messages: {}", logPrefix, e.what());
    return base::Fail(base::Error(e.what()).Wrap("failed to marshal summary messages"));
  }
  auto store = chat::service::SessionServiceManager();
  if (!store) {
    lg::Errorf("{}Error getting chat messages from database: {}", logPrefix, "session service is not ready");
    return base::Fail(base::Error("session service is not ready"));
  }
  auto rows = store->GetChatMessageByRequest(requestId);
  if (!rows) {
    lg::Errorf("{}Error getting chat messages from database: {}", logPrefix, rows.error().String());
    return base::Fail(rows.error());
  }
  if (rows->empty()) {
    lg::Errorf("{}Error getting chat messages from database: empty chat messages", logPrefix);
    return base::Ok();
  }
  return store->UpdateChatMessageSummary(rows->back().id, json);
}

std::pair<CompactResult, base::Status> CompactTemplate(const base::Context& ctx, const MemoryPtr& memory,
                                                       Compactor& compactor, const CompactParams& params) {
  Messages before = memory->Messages();
  lg::Infof("[Compact] The summary is triggered, request_id: {} .", params.RequestId);
  if (before.size() == 2) {
    std::vector<ag::Message> copies;
    for (const auto& m : before) copies.push_back(m ? *m : ag::Message{});
    ::kemor::util::chat::ProcessOneTurnAssemblyMessages(copies);
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i]) *before[i] = std::move(copies[i]);
    }
    CompactResult r;
    r.Messages = before;
    return {r, base::Ok()};
  }
  const CompactContext figures = compactor.FiguresFor(memory);
  auto pre = compactor.preProcess(ctx, figures, before);
  if (!pre) {
    CompactResult r;
    r.Messages = before;
    return {r, base::Fail(pre.error())};
  }
  return CompactDirect(ctx, memory, compactor, figures, *pre, before, params);
}

std::pair<CompactResult, base::Status> CompactDirect(const base::Context& ctx, const MemoryPtr& memory,
                                                     Compactor& compactor, const CompactContext& figures,
                                                     const Messages& preProcessed, const Messages& before,
                                                     const CompactParams& params) {
  auto fail = [&](const base::Error& e) {
    CompactResult r;
    r.Messages = before;
    return std::pair<CompactResult, base::Status>{r, base::Fail(e)};
  };
  auto built = compactor.buildCompactMessages(ctx, figures, preProcessed);
  if (!built) return fail(built.error());
  Messages toSend = std::move(*built);
  if ((params.ModelKey == "ultimate" || params.ModelKey == "experts-ultimate") && !toSend.empty() && toSend.back() &&
      toSend.back()->Role == ag::kRoleAssistant && toSend.back()->Content == kSummarizerPrefill) {
    toSend.pop_back();
  }
  auto result = compactor.executeCompact(ctx, figures, toSend, params.ToolParams, params);
  if (!result) return fail(result.error());
  auto merged = compactor.mergeMessages(ctx, before, result->Messages, params.ProjectRuleAndUserInfo,
                                        params.IsKeepLastUserQuery);
  if (!merged) return fail(merged.error());
  memory->SetMessages(*merged);
  if (auto st = compactor.postProcess(ctx, *merged, params.RequestId); !st) return fail(st.error());
  CompactResult out = std::move(*result);
  out.Messages = std::move(*merged);
  return {out, base::Ok()};
}

SummarizeCompactor& GlobalModelCompactor() {
  static auto* c = new SummarizeCompactor();
  return *c;
}

ProgrammaticCompactor& GlobalProgrammaticCompactor() {
  static auto* c = new ProgrammaticCompactor();
  return *c;
}

}  // namespace kemor::chat::agents::coder::compact
