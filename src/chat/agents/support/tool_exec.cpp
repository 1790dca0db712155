#include "chat/agents/support/tool_exec.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <semaphore>

#include "agent-graph/definition/tool.h"
#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/agents/support/edit_sync.h"
#include "chat/agents/support/tool_hooks.h"
#include "chat/agents/tool/agent/agent_response.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/agents/tool/common/confirmable.h"
#include "chat/agents/tool/mcp/names.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/working_space_service.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "util/flags.h"

namespace kemor::chat::agents::support {

namespace {

namespace kit = ::kemor::agent_graph::tool;
namespace kitdef = ::kemor::agent_graph::definition;
namespace tcommon = ::kemor::chat::agents::tool::common;
namespace hook = ::kemor::extension::hook;
namespace log = ::kemor::common::logging;
namespace cc = ::kemor::chat::agents::coder::common;
using Json = kitdef::Json;
using ToolMap = std::map<std::string, std::shared_ptr<kit::BaseTool>>;

int64_t MillisSince(base::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count();
}

// The text the model reads of an error: a unified error's message, else the error's text.
std::string ErrorText(const base::Error& err) {
  if (auto [ue, ok] = core::errors::IsUnifiedError(err); ok) return ue->Message;
  return err.String();
}

Json ResultJson(const ToolCallResult& r) { return Json(r); }

KitMessagePtr ToolMessage(const KitToolCall& call, std::string content) {
  auto m = std::make_shared<KitMessage>();
  m->Role = kitdef::kRoleTool;
  m->ToolCallID = call.ID;
  m->Name = call.Function.Name;
  m->Content = std::move(content);
  m->ToolCallCallID = call.CallID;
  return m;
}

// A call's message with its result, the typed result kept aside for the finish callback.
struct CallOutcome {
  KitMessagePtr message;
  ToolCallResult result;
};

CallOutcome Outcome(const KitToolCall& call, std::string text, ToolCallResult result) {
  auto m = ToolMessage(call, std::move(text));
  m->Extra["toolCallResult"] = ResultJson(result);
  return {std::move(m), std::move(result)};
}

std::optional<std::string> EditFileId(const KitToolCall& call) {
  auto it = call.Extra.find("edit_file_file_id");
  if (it == call.Extra.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

void CancelWorkingSpaceFile(const base::Context& ctx, const std::string& fileId) {
  auto ws = chat::service::WorkingSpaceServiceManager();
  if (!ws) return;
  definition::WorkingSpaceFileOperateParams p;
  p.id = fileId;
  p.opType = "CANCEL";
  p.params = {{"FAILED", true}, {"ERROR_CODE", "generate_token_limit_error"}};
  (void)ws->OperateWorkingSpaceFile(ctx, p);
}

base::Result<std::shared_ptr<kit::InvokableTool>> findInvokableTool(const ToolMap& tools, const std::string& name) {
  auto it = tools.find(name);
  if (it != tools.end()) {
    if (auto inv = std::dynamic_pointer_cast<kit::InvokableTool>(it->second)) {
      if (name == "fetch_content" || name == "search_web") {
        auto store = config::UserConfig();
        const auto mode = (store ? store->GetConfig() : config::NewDefaultConfig()).WebToolsExecutionMode;
        if (mode != "enabledAutoExecute" && mode != "enabledAskEveryTime") {
          return base::Fail(core::errors::AsError(core::errors::New(40403, "tool disabled by user")));
        }
      }
      return inv;
    }
  } else if (name.starts_with("mcp_") || name == tool::mcp::kCallMcpToolName) {
    return tool::mcp::NewInvokableMCPTool();
  }
  return base::Fail(core::errors::AsError(core::errors::New(40404, "tool not found: " + name)));
}

std::string LengthLimitText(const base::Context& ctx, const std::string& name) {
  if (IsEditFileTool(name)) {
    const int64_t rate = ::kemor::util::Flags().GetIntConfigValue("tool.retry.big.max_token.rate", "client", 10);
    thread_local std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const int64_t draw = std::uniform_int_distribution<int64_t>(0, 99)(gen);
    if (draw < rate) {
      std::string text = fmt::format(
          "The single-turn model output has exceeded the token limit. In the next request, I will increase the token "
          "limit. Must make the {} tool call again and ensure to utilize the previous output to accelerate the next "
          "model's output. Must not to reduce the output content.",
          name);
      if (name == "create_file") {
        text += chat::util::NeedEditFile(ctx)
                    ? "Must not use search_replace or edit_file tool  as the previous create_file has not been successful."
                    : "Must not use search_replace tool  as the previous create_file has not been successful.";
      }
      return text;
    }
  }
  return "The single-turn model output has reached the token limit. Please explain the issue, then use the tool "
         "again and reduce the output content by half.";
}

// How long a stopped turn waits for a tool that ignores the stop before leaving it behind.
constexpr auto kStoppedToolGrace = std::chrono::seconds(1);

// The tool's run on its own task, so that a stop ends the call even when the tool is stuck (a read that never
// returns): after the stop and a short grace the call ends cancelled. The task keeps what it uses (the tool,
// its input, the result slot) alive until it returns, and then touches nothing of the turn.
kit::InvokeResult InvokeStoppable(const base::Context& ctx, const std::string& name,
                                  const std::shared_ptr<kit::InvokableTool>& tool,
                                  const std::shared_ptr<kitdef::ToolInput>& input) {
  struct Run {
    base::WaitGroup wg;
    std::mutex mu;
    kit::InvokeResult out;
    std::exception_ptr thrown;
  };
  auto run = std::make_shared<Run>();
  run->wg.Add(1);
  base::Go([run, tool, input, ctx] {
    kit::InvokeResult out;
    std::exception_ptr thrown;
    try {
      out = tool->Invoke(ctx, input);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard lk(run->mu);
      run->out = std::move(out);
      run->thrown = thrown;
    }
    run->wg.Done();
  });
  if (!run->wg.Wait(ctx)) {
    auto [grace, cancel] = base::WithTimeout(base::Background(), kStoppedToolGrace);
    const bool ended = run->wg.Wait(grace);
    cancel();
    if (!ended) {
      log::FromContext(ctx).Warnf("[common_dev_agent] tool {} still running after the stop, call ended", name);
      kit::InvokeResult stopped;
      stopped.Err = core::errors::AsError(core::errors::New(40441, "user cancelled"));
      return stopped;
    }
  }
  std::lock_guard lk(run->mu);
  if (run->thrown) std::rethrow_exception(run->thrown);
  return std::move(run->out);
}

struct TurnShared {
  const base::Context& ctx;
  const KitMessage& last;
  const ToolMap& tools;
  BaseMemoryState& state;
  std::shared_ptr<ToolCallbackHandler> callbacks;
};

CallOutcome doExecuteToolCall(const TurnShared& t, KitToolCall& call, const ToolParamExtraSupplier& supplier) {
  const auto start = base::Now();
  const auto& name = call.Function.Name;
  const bool cut = t.last.ResponseMeta.FinishReason == "length" && !t.last.ToolCalls.empty() &&
                   call.ID == t.last.ToolCalls.back().ID;
  const bool cutCreateFile = cut && name == "create_file" && call.Function.Arguments.find("\"file_path\":") != std::string::npos;
  if (cut && !cutCreateFile) {
    const auto text = LengthLimitText(t.ctx, name);
    auto result = buildErrorResult(call, core::errors::AsError(core::errors::New(40400, text)), nullptr);
    result.Cost = MillisSince(start);
    if (IsEditFileTool(name)) {
      if (auto id = EditFileId(call)) {
        log::FromContext(t.ctx).Debugf("[common_dev_agent] FinishReasonLength, process edit_file error, fileId={}", *id);
        CancelWorkingSpaceFile(t.ctx, *id);
      }
    }
    return Outcome(call, text, std::move(result));
  }
  auto found = findInvokableTool(t.tools, name);
  if (!found) {
    if (IsEditFileTool(name)) {
      if (auto id = EditFileId(call)) {
        log::FromContext(t.ctx).Debugf("[common_dev_agent] find tool error, process edit_file error, fileId={}", *id);
        CancelWorkingSpaceFile(t.ctx, *id);
      }
    }
    auto result = buildErrorResult(call, found.error(), nullptr);
    result.Cost = MillisSince(start);
    return Outcome(call, ErrorText(found.error()), std::move(result));
  }
  // The arguments in use for this call; the assistant message keeps what the model wrote.
  KitToolCall used = call;
  if (auto pre = dispatchPreToolUseHook(t.ctx, t.state, call)) {
    if (pre->Output && pre->Output->Blocks() && hook::IsBlockingEvent(pre->Event)) {
      const auto text = hook::FormatBlockMessage(*pre);
      ToolCallResult r;
      r.Status = cc::ToolCallStatusError;
      r.ErrorCode = 40442;
      r.ErrorMsg = text;
      r.Cost = MillisSince(start);
      return Outcome(call, text, std::move(r));
    }
    if (pre->Err || (pre->Output && pre->Output->ExitCode != 0 && pre->Output->ExitCode != 2)) {
      log::FromContext(t.ctx).Warnf("[hook] PreToolUse error for {}: {}", name, hook::FormatErrorMessage(*pre));
    }
    const auto* upd = pre->Output && pre->Output->Parsed ? pre->Output->Parsed->UpdatedInput.get() : nullptr;
    if (upd != nullptr && upd->is_object() && !upd->empty()) {
      auto orig = nlohmann::json::parse(call.Function.Arguments, nullptr, false);
      if (!orig.is_object()) {
        log::FromContext(t.ctx).Warnf("[hook] PreToolUse failed to parse original arguments for {}: {}", name,
                                      "not a JSON object");
      } else {
        // nlohmann::json keeps its keys sorted.
        for (auto it = upd->begin(); it != upd->end(); ++it) orig[it.key()] = nlohmann::json(it.value());
        try {
          used.Function.Arguments = orig.dump();
          log::FromContext(t.ctx).Infof("[hook] PreToolUse updated arguments for {}", name);
        } catch (const std::exception& e) {
          log::FromContext(t.ctx).Warnf("[hook] PreToolUse failed to marshal merged arguments for {}: {}", name, e.what());
        }
      }
    }
  }
  auto input = std::make_shared<kitdef::ToolInput>();
  if (supplier) input->Extra = supplier(t.state, used);
  // the user's answer given with the consent (the question tool reads it), whatever the supplier
  if (auto meta = used.Extra.find("confirm_meta_data"); meta != used.Extra.end() && meta->second.is_object()) {
    std::map<std::string, std::string> answer;
    for (const auto& [k, v] : meta->second.items()) {
      if (v.is_string()) answer[k] = v.get<std::string>();
    }
    input->Extra["confirm_meta_data"] = std::move(answer);
  }
  if (cutCreateFile) input->Extra["length_limit"] = true;
  input->Arguments = used.Function.Arguments;
  auto out = InvokeStoppable(t.ctx, name, *found, input);
  std::string text;
  ToolCallResult result;
  if (!out.ok()) {
    text = out.Output && !out.Output->Content.empty() ? out.Output->Content : ErrorText(*out.Err);
    result = buildErrorResult(used, *out.Err, out.Output);
  } else {
    text = out.Output ? out.Output->Content : "";
    result.Status = cc::ToolCallStatusFinished;
    if (out.Output) result.RawData = out.Output->RawData;
    if (name == "run_preview") result.Status = cc::ToolCallStatusRunningInBackground;
    if (name == "Agent" || name == "task") {
      const auto* spawned = std::any_cast<std::shared_ptr<tool::agent::AgentToolResponse>>(&result.RawData);
      if (spawned != nullptr && *spawned && (*spawned)->Status == "Spawned") result.Status = cc::ToolCallStatusAsyncSpawned;
    }
  }
  result.Cost = MillisSince(start);
  if (!out.ok()) {
    dispatchPostToolUseFailureHook(t.ctx, t.state, used, ErrorText(*out.Err), start);
  } else if (auto post = dispatchPostToolUseHook(t.ctx, t.state, used, text, start)) {
    text += hook::FormatFeedback(*post);
  }
  auto o = Outcome(call, std::move(text), std::move(result));
  if (out.Output) o.message->MultiContent = out.Output->MultiContent;
  return o;
}

// (approved, refusal outcome)
std::pair<bool, std::optional<CallOutcome>> waitUserConfirm(const TurnShared& t, KitToolCall& call,
                                                            const std::shared_ptr<kitdef::ToolInput>& confirmInput) {
  auto cancelled = [&](std::string text) {
    ToolCallSyncRequest pushed;
    if (t.callbacks) pushed = t.callbacks->OnStatusChange(call, cc::ToolCallStatusCancelled);
    ToolCallResult r;
    r.Status = cc::ToolCallStatusCancelled;
    auto o = Outcome(call, std::move(text), r);
    o.message->Extra["keyToolCallRequest"] = Json(pushed);
    return o;
  };
  auto ch = tcommon::GetToolConfirmChan(call.ID);
  if (!ch) {
    // Marked for consent but nobody can answer: refused rather than run unasked.
    log::FromContext(t.ctx).Warnf("[common_dev_agent] no consent channel for tool call {} ({}), call refused", call.ID,
                                  call.Function.Name);
    call.Extra["confirm_meta_data"] = nullptr;
    return {false, cancelled(kDefaultCancelledText)};
  }
  struct Cleanup {
    std::string id;
    tcommon::ToolConfirmChan ch;
    ~Cleanup() {
      tcommon::RemoveToolConfirmChan(id);
      ch.Close();
    }
  } cleanup{call.ID, *ch};
  std::shared_ptr<tcommon::ConfirmableITool> confirmable;
  if (auto found = findInvokableTool(t.tools, call.Function.Name)) {
    confirmable = std::dynamic_pointer_cast<tcommon::ConfirmableITool>(*found);
  }
  if (confirmable) {
    if (auto s = confirmable->PreValidate(t.ctx, confirmInput); !s) {
      ToolCallResult r;
      r.Status = cc::ToolCallStatusError;
      r.ErrorCode = 40400;
      r.ErrorMsg = s.error().String();
      if (t.callbacks) (void)t.callbacks->OnFinish(call, r);
      return {false, Outcome(call, s.error().String(), r)};
    }
  }
  auto got = ch->Recv(t.ctx);
  if (got && *got && (*got)->approval) {
    if (t.callbacks) (void)t.callbacks->OnStatusChange(call, cc::ToolCallStatusRunning);
    call.Extra["confirm_meta_data"] = Json((*got)->meta);
    return {true, std::nullopt};
  }
  call.Extra["confirm_meta_data"] = nullptr;
  std::string text;
  if (confirmable) text = confirmable->GetCancelledPrompt(t.ctx, confirmInput);
  if (text.empty()) text = kDefaultCancelledText;
  return {false, cancelled(std::move(text))};
}

}  // namespace

bool IsTaskModifyTool(const std::string& n) {
  return n == "add_tasks" || n == "update_tasks" || n == "todo_write" || n == "write_tasklist" || n == "TaskCreate" ||
         n == "TaskUpdate";
}

bool IsEditFileTool(const std::string& n) {
  return n == "edit_file" || n == "search_replace" || n == "create_file" || n == "delete_file" || n == "edit_design";
}

ToolCallResult buildErrorResult(const KitToolCall& call, const base::Error& err,
                                const std::shared_ptr<kitdef::ToolOutput>& output) {
  ToolCallResult r;
  r.Status = cc::ToolCallStatusError;
  if (const auto* te = err.As<kitdef::ToolError>()) {
    r.ErrorCode = te->ErrorCode == kitdef::kToolErrInvalidParameter ? 40400 : te->ErrorCode == "DIR_NOT_FOUND" ? 31404 : 40500;
    r.ErrorMsg = te->ErrorMsg;
    return r;
  }
  if (auto [ue, ok] = core::errors::IsUnifiedError(err); ok) {
    if (ue->Code == 40441) r.Status = cc::ToolCallStatusCancelled;
    r.ErrorCode = ue->Code;
    r.ErrorMsg = ue->Message;
    if (output) {
      r.RawData = output->RawData;
    } else if (IsEditFileTool(call.Function.Name)) {
      Json raw = {{"errorCode", ue->Code}, {"errorMsg", ue->Message}};
      if (auto id = EditFileId(call)) raw["applyResult"] = {{"workingSpaceFileId", *id}};
      r.RawData = std::make_shared<Json>(std::move(raw));
    }
    return r;
  }
  r.ErrorCode = 40500;
  r.ErrorMsg = err.String();
  return r;
}

std::vector<KitToolCall> GetToolCall(const BaseMemoryState& state) {
  auto mem = state.GetShortTermMemory();
  if (!mem || mem->Messages().empty() || !mem->Messages().back()) return {};
  return mem->Messages().back()->ToolCalls;
}

std::pair<std::string, std::string> AskIdsOf(const BaseMemoryState& state) {
  const auto inputs = state.ToChainInput();
  auto it = inputs.find(kKeyChatAskParams);
  if (it == inputs.end()) return {};
  if (const auto* a = std::any_cast<definition::AskParams>(&it->second)) return {a->sessionId, a->requestId};
  if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&it->second); p && *p) {
    return {(*p)->sessionId, (*p)->requestId};
  }
  return {};
}

std::map<std::string, std::any> DefaultAgentToolParamSupplier(const BaseMemoryState& state, const KitToolCall& call) {
  std::map<std::string, std::any> m{{"tool_call_id", call.ID}, {"tool_name", call.Function.Name}};
  if (IsEditFileTool(call.Function.Name)) {
    EditFileResultSyncer syncer;
    std::tie(syncer.SessionId, syncer.RequestId) = AskIdsOf(state);
    syncer.ToolCall = call;
    syncer.CtxForClient = state.GetCtxForClient();
    syncer.ToolCallName = call.Function.Name;
    auto shared = std::make_shared<const EditFileResultSyncer>(std::move(syncer));
    m[tool::apply::kExtraSyncFunc] = tool::apply::EditFileSyncFunc(
        [shared](const base::Context& ctx, const tool::apply::EditFileResponse& resp) { shared->Sync(ctx, resp); });
    m[tool::apply::kExtraGetCtxForClient] = tool::apply::GetCtxForClientFunc([shared] { return shared->GetCtxForClient(); });
    for (const char* k : {"edit_file_file_id", "edit_file_path_valid", "error_code", "edit_file_after_path"}) {
      auto it = call.Extra.find(k);
      if (it != call.Extra.end() && it->second.is_string()) m[k] = it->second.get<std::string>();
    }
  }
  if (call.Function.Name == "create_plan") {
    auto it = call.Extra.find("specFilePath");
    if (it != call.Extra.end() && it->second.is_string()) m["specFilePath"] = it->second.get<std::string>();
  }
  return m;
}

std::vector<KitMessagePtr> ExecuteTool(const base::Context& ctx, const std::vector<std::shared_ptr<kit::BaseTool>>& tools,
                                       BaseMemoryState& state, const ToolParamExtraSupplier& supplier,
                                       const std::shared_ptr<ToolCallbackHandler>& callbacks,
                                       std::vector<ToolCallResult>* results) {
  auto mem = state.GetShortTermMemory();
  if (!mem || mem->Messages().empty() || !mem->Messages().back()) return {};
  KitMessagePtr last = mem->Messages().back();
  ToolMap toolMap;
  for (const auto& t : tools) {
    if (!t) continue;
    auto info = t->Info(ctx);
    if (!info || !*info) continue;
    toolMap[(*info)->Name] = t;
  }
  if (last->ToolCalls.empty()) return {};
  const size_t n = last->ToolCalls.size();
  std::vector<KitMessagePtr> slots(n);
  std::vector<ToolCallResult> typed(n);
  base::WaitGroup wg;
  std::mutex terminalMu;
  std::binary_semaphore taskModify(1);
  TurnShared shared{ctx, *last, toolMap, state, callbacks};

  for (size_t i = 0; i < n; ++i) {
    const bool modifies = IsTaskModifyTool(last->ToolCalls[i].Function.Name);
    if (modifies) taskModify.acquire();
    wg.Add(1);
    base::Go([&, i, modifies] {
      KitToolCall& call = last->ToolCalls[i];
      std::unique_lock<std::mutex> terminal(terminalMu, std::defer_lock);
      try {
        bool go = true;
        auto needIt = call.Extra.find("need_user_confirm");
        if (needIt != call.Extra.end() && needIt->second.is_boolean() && needIt->second.get<bool>()) {
          auto confirmInput = std::make_shared<kitdef::ToolInput>();
          confirmInput->Arguments = call.Function.Arguments;
          if (supplier) confirmInput->Extra = supplier(state, call);
          auto [approved, refusal] = waitUserConfirm(shared, call, confirmInput);
          if (!approved) {
            go = false;
            if (refusal) {
              slots[i] = refusal->message;
              typed[i] = refusal->result;
            }
          }
        }
        if (go) {
          if (call.Function.Name == "run_in_terminal") terminal.lock();
          ToolParamExtraSupplier use = supplier;
          if ((call.Function.Name == "Agent" || call.Function.Name == "task") && callbacks) {
            if (auto maker = std::dynamic_pointer_cast<AsyncDoneCallbackMaker>(callbacks)) {
              AsyncDoneCallback done = maker->MakeAsyncDoneCallback(call);
              use = [supplier, done](const BaseMemoryState& s, const KitToolCall& c) {
                std::map<std::string, std::any> m;
                if (supplier) m = supplier(s, c);
                m["asyncDoneCallback"] = done;
                return m;
              };
            }
          }
          auto o = doExecuteToolCall(shared, call, use);
          if (callbacks) o.message->Extra["keyToolCallRequest"] = Json(callbacks->OnFinish(call, o.result));
          typed[i] = o.result;
          slots[i] = o.message;
        }
      } catch (const std::exception& e) {
        log::FromContext(ctx).Errorf("recovered goroutine panic: {}", e.what());
        log::FromContext(ctx).Errorf("stack trace:\n{}", "(not available)");
      } catch (...) {
        log::FromContext(ctx).Errorf("recovered goroutine panic: {}", "unknown exception");
      }
      if (terminal.owns_lock()) terminal.unlock();
      if (!slots[i]) slots[i] = ToolMessage(call, kToolPanicText);
      // Released before Done: the semaphore lives on ExecuteTool's stack.
      if (modifies) taskModify.release();
      wg.Done();
    });
  }
  wg.Wait();
  if (results) *results = std::move(typed);
  return slots;
}

}  // namespace kemor::chat::agents::support
