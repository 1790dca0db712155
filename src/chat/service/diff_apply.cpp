#include "chat/service/diff_apply.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "chat/chains/common/request_context.h"
#include "chat/service/apply_check.h"
#include "chat/service/apply_text.h"
#include "chat/service/snippet_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "definition/chat_records.h"
#include "definition/records.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "util/rag/rag.h"

namespace kemor::chat::service {

namespace da_text = ::kemor::chat::service::apply_text;
namespace da_log = ::kemor::common::logging;
using definition::DiffApplyMsgFinish;
using definition::DiffApplyParams;
using definition::DiffApplyResult;

namespace {

std::mutex g_daMu;
ReApplyFunc g_daReApply;
base::Duration g_daStreamLimit = std::chrono::seconds(115);
std::function<void(const std::string&)> g_daStreamDone;

int64_t daIntFlag(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigValue(key, core::experiment::ScopeClient, def);
}
double daFloatFlag(std::string_view key, double def) {
  return core::experiment::ConfigService().GetDoubleConfigValue(key, core::experiment::ScopeClient, def);
}

size_t daCount(std::string_view s, std::string_view sub) {
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

int64_t daLines(std::string_view s) { return static_cast<int64_t>(daCount(s, "\n")) + 1; }

int64_t daNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DiffApplyMsgFinish daFinishMsg(const DiffApplyParams& p, std::string reason, int64_t status, std::string code,
                               std::string taskId) {
  DiffApplyMsgFinish m;
  m.RequestId = p.requestId;
  m.SessionId = p.sessionId;
  m.WorkingSpaceFile = p.workingSpaceFile;
  m.Reason = std::move(reason);
  m.StatusCode = status;
  m.ErrorCode = std::move(code);
  m.TaskId = std::move(taskId);
  return m;
}

DiffApplyResult daResult(const DiffApplyParams& p, std::string msg, std::string code, bool success, bool finish) {
  DiffApplyResult r;
  r.requestId = p.requestId;
  r.ErrorMsg = std::move(msg);
  r.errorCode = std::move(code);
  r.isSuccess = success;
  r.isFinish = finish;
  return r;
}

void daSetGeneratingModification(const std::string& id, const std::string& modification) {
  if (auto [gen, ok] = GetWorkingSpaceFileGeneratingContent(id); ok) {
    gen.FullContent = modification;
    SetWorkingSpaceFileGeneratingContent(id, gen);
  }
}

void daSetApplyingFull(const std::string& id, const std::string& full) {
  auto [applying, ok] = GetWorkingSpaceFileApplyingContent(id);
  (void)ok;
  applying.FullContent = full;
  SetWorkingSpaceFileApplyingContent(id, applying);
}

// The answer stream of one apply. Only its first finish counts: a time-out is followed by the
// subscription's error, and a status error by the stream's own end.
struct DaStream {
  std::mutex mu;
  bool finished = false;
  std::string full;
};

base::Status doPostDiffApply(const base::Context& ctx, const remoting::sse::HttpRequest& req,
                             const DiffApplyParams& params, const DiffApplyStreamHooks& hooks) {
  da_log::Infof("Async diff apply, request id: {}", params.requestId);
  auto client = std::shared_ptr<remoting::sse::Client>(remoting::sse::NewSseChatClient({}));
  auto st = std::make_shared<DaStream>();
  auto start = std::chrono::steady_clock::now();
  base::Duration limit;
  {
    std::lock_guard lk(g_daMu);
    limit = g_daStreamLimit;
  }
  auto code = [&](std::string_view c) { return hooks.errorCodes ? std::string(c) : std::string(); };
  auto finishOnce = [&](const DiffApplyMsgFinish& msg) {
    {
      std::lock_guard lk(st->mu);
      if (st->finished) return;
      st->finished = true;
    }
    hooks.finish(msg);
  };
  remoting::sse::CloseChan close(1);
  auto handler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&,
                     const remoting::sse::Event& ev, remoting::sse::CloseChan& cc) {
    {
      std::lock_guard lk(st->mu);
      if (st->finished) {
        cc.TrySend(std::nullopt);
        return;
      }
    }
    if (ev.Event == "error") {
      da_log::Errorf("Answer finish error, reason={}", ev.Data);
      finishOnce(daFinishMsg(params, hooks.eventErrorPrefix + ev.Data, 500, code("apply_unknown_error"), params.taskId));
      cc.TrySend(std::nullopt);
      return;
    }
    if (ev.Event == "finish") {
      auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      da_log::Infof("diff apply finish. requestId={} cost: {}ms", params.requestId, cost.count());
      finishOnce(daFinishMsg(params, "success", 200, "", params.taskId));
      cc.TrySend(std::nullopt);
      return;
    }
    auto decoded = definition::DecodeChatResponse(ev.Data);
    if (!decoded) {
      da_log::Errorf("Unmarshal sse msg data error: {}", decoded.error().String());
      return;
    }
    const definition::ChatResponse& cr = *decoded;
    if (cr.statusCodeValue != 200) {
      finishOnce(daFinishMsg(params, "SSE Status Error: " + cr.body, cr.statusCodeValue, code("apply_unknown_error"),
                             params.taskId));
      da_log::Errorf("Answer finished, reason: {}", cr.body);
      cc.TrySend(std::nullopt);
      return;
    }
    auto body = definition::NewChatBody(cr.body);
    if (!body) {
      da_log::Errorf("Unmarshal commitMsg body error: {}", body.error().String());
      return;
    }
    std::string text = body->GetOutputText();
    definition::DiffApplyMsgAnswer answer;
    {
      std::lock_guard lk(st->mu);
      st->full += text;
      answer.FullText = st->full;
    }
    answer.RequestId = params.requestId;
    answer.SessionId = params.sessionId;
    answer.TaskId = params.taskId;
    answer.WorkingSpaceFile = params.workingSpaceFile;
    answer.Text = text;
    answer.Timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    hooks.answer(answer);
  };
  auto timeoutHandler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&) {
    da_log::Errorf("Diff Apply timeout");
    finishOnce(daFinishMsg(params, "Timeout Error", 408, code("apply_timeout_error"), params.taskId));
  };
  auto res = client->SubscribeWithContext(base::Background(), limit, req, handler, timeoutHandler, close);
  if (!res) {
    da_log::Errorf("Diff Apply error: {}", res.error().String());
    finishOnce(daFinishMsg(params, "SSE Unknown Error: " + res.error().String(), 500, code("apply_unknown_error"),
                           params.taskId));
    return res;
  }
  // A stream that ended without any finish still ends the apply once.
  finishOnce(daFinishMsg(params, "SSE Unknown Error: stream ended without finish", 500, code("apply_unknown_error"),
                         params.taskId));
  return base::Ok();
}

}  // namespace

void SetReApply(ReApplyFunc fn) {
  std::lock_guard lk(g_daMu);
  g_daReApply = std::move(fn);
}

ReApplyFunc daReApply() {
  std::lock_guard lk(g_daMu);
  return g_daReApply;
}

void SetDiffApplyStreamDoneHookForTest(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(g_daMu);
  g_daStreamDone = std::move(hook);
}

base::Duration DiffApplyStreamLimit() {
  std::lock_guard lk(g_daMu);
  return g_daStreamLimit;
}

void DiffApplyStreamDone(const std::string& requestId) {
  std::function<void(const std::string&)> done;
  {
    std::lock_guard lk(g_daMu);
    done = g_daStreamDone;
  }
  if (done) done(requestId);
}

void SetDiffApplyStreamLimitForTest(base::Duration limit) {
  std::lock_guard lk(g_daMu);
  g_daStreamLimit = limit;
}

int64_t ApplyTokens(std::string_view text) { return text.size() > 3 ? static_cast<int64_t>(text.size() / 3) : 1; }

std::string getLinedText(const std::string& text) {
  auto lines = da_text::SplitLines(text);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += std::to_string(i) + " " + lines[i];
  }
  return out;
}

int getModicationChunks(const std::string& text) {
  auto lines = da_text::SplitLines(da_text::Trim(text));
  int n = 0;
  if (!da_text::Contains(lines.front(), kExistingCodeMarker)) ++n;
  if (!da_text::Contains(lines.back(), kExistingCodeMarker)) ++n;
  n += static_cast<int>(daCount(text, kExistingCodeMarker));
  return n - 1;
}

void AddExistingCodeCommentIfNeeded(DiffApplyParams& params) {
  params.originalLines = daLines(params.originalCode);
  if (params.originalLines <= daIntFlag("diff.apply.retry.min.limit", 10)) return;
  params.fixRateLimit = daFloatFlag("diff.apply.retry.for.modification.rate", 0.6);
  double ratio = static_cast<double>(daLines(params.modification)) / static_cast<double>(params.originalLines);
  if (ratio >= params.fixRateLimit) return;
  params.fixRate = ratio;
  params.fixMethod = "fix_method_by_add_existing_code";
  auto lines = da_text::SplitLines(params.modification);
  std::string indent = getMinIndent(lines);
  std::string mod = params.modification;
  if (daCount(mod, kExistingCodeMarker) == 1 && lines.size() > 1) {
    if (da_text::Contains(lines.front(), kExistingCodeMarker)) {
      mod = da_text::JoinLines(lines, 1, lines.size());
    } else if (da_text::Contains(lines.back(), kExistingCodeMarker)) {
      mod = da_text::JoinLines(lines, 0, lines.size() - 1);
    }
  }
  params.modification = fmt::format("{}// {}\n{}\n{}// {}", indent, kExistingCodeMarker, mod, indent, kExistingCodeMarker);
  daSetGeneratingModification(params.workingSpaceFile.id, params.modification);
  da_log::Debugf("Fix Existing Code By Add Comment, OriginLines: {}, Rate: {:.2f}, RateLimit: {:.2f}, AfterModification: {},",
                 params.originalLines, params.fixRate, params.fixRateLimit, params.modification);
}

TruncatedPrompt truncatePromptLength(const std::string& originalCode, const std::string& modification,
                                     std::string_view taskId, int64_t tokenLimitDefault) {
  int limit = static_cast<int>(taskId == kTaskDiffApplyChunk
                                   ? daIntFlag("diff.apply.bychunk.max.original.code.token.limit", tokenLimitDefault)
                                   : daIntFlag("diff.apply.max.original.code.token.limit", tokenLimitDefault));
  auto [mod, modTokens] = ::kemor::util::rag::GetContentByLimitTokenSimple(modification, limit / 2);
  auto [orig, origTokens] = ::kemor::util::rag::GetContentByLimitTokenSimple(originalCode, limit - modTokens);
  return {orig, mod, modTokens, origTokens};
}

DiffApplyQuest buildRemoteDiffApplyQuest(const DiffApplyParams& params) {
  return buildRemoteDiffApplyQuest(base::Background(), params, {});
}

DiffApplyQuest buildRemoteDiffApplyQuest(const base::Context& ctx, const DiffApplyParams& params,
                                         const DiffApplyQuestOptions& options) {
  DiffApplyQuest out;
  prompt::AIDevelopDiffApplyPromptInput input;
  input.RequestId = params.requestId;
  input.SessionId = params.sessionId;
  // The agent's own apply keeps mixed line breaks as they are.
  auto toLF = [&](const std::string& text) {
    if (options.agentSide) {
      size_t crlf = daCount(text, "\r\n");
      if (crlf == 0 || crlf != daCount(text, "\n")) return text;
    }
    return TransLF(text, "\r\n", "\n", "", "0");
  };
  std::string original = toLF(params.originalCode);
  std::string modification = toLF(params.modification);
  const int64_t def = options.tokenLimitDefault;
  int64_t chunkLimit = daIntFlag("diff.apply.bychunk.max.modification.chunk.limit", 2);
  int64_t w = daIntFlag("diff.apply.max.original.code.token.limit", def);
  int64_t rate = daIntFlag("diff.apply.bychunk.rate", 0);
  TruncatedPrompt candidate = truncatePromptLength(original, modification, kTaskDiffApply, def);
  int64_t minTokens = daIntFlag("diff.apply.bychunk.min.original.code.token.limit", 9000);
  bool chunked = false;
  if (options.agentSide) {
    chunked = params.taskId.empty() && apply_check::RateAtMost(rate) && candidate.originalTokens > minTokens &&
              static_cast<int64_t>(daCount(modification, kExistingCodeMarker)) <= chunkLimit + 1;
  } else {
    int chunks = getModicationChunks(modification);
    int64_t o = ApplyTokens(original), m = ApplyTokens(modification), l = ApplyTokens(getLinedText(original));
    int64_t c = daIntFlag("diff.apply.bychunk.max.original.code.token.limit", def);
    int64_t effective = c < l + m ? 0 : (w < o + m ? 100 : rate);
    chunked = params.taskId.empty() && apply_check::RateAtMost(effective) && candidate.originalTokens > minTokens &&
              chunks <= chunkLimit;
  }
  std::string taskId(chunked ? kTaskDiffApplyChunk : kTaskDiffApply);
  if (chunked) {
    original = getLinedText(original);
    if (params.needSyncWorkingSpaceFile && !options.agentSide) {
      modification = fixRemoveCommentLineBlock(modification, kDeletedMarker, kDeletedMarkerZh);
    }
    candidate = truncatePromptLength(original, modification, kTaskDiffApplyChunk, def);
  }
  if (candidate.originalCode != original || candidate.modification != modification) {
    std::string requestId = params.requestId;
    int64_t lines = daLines(original);
    auto reportCtx = options.agentSide ? core::transport::CopyContext(ctx) : base::Background();
    core::stable::GoSafe(reportCtx, [reportCtx, requestId, lines] {
      core::stable::ReportCommonError(reportCtx, "apply-too-long-error", requestId, std::nullopt,
                                      {{"fileLength", std::to_string(lines)}});
    }, core::stable::SceneEditFile);
    out.err = base::Errorf("ModelTokenLimit: Unsupported Long File");
    out.errorCode = "apply_unsupported_error";
    return out;
  }
  input.OriginalCode = candidate.originalCode;
  input.Modification = candidate.modification;
  auto rendered = chunked ? prompt::RenderAiDevelopDiffApplyWithChunkPrompt(input) : prompt::RenderAiDevelopDiffApplyPrompt(input);
  if (!rendered) {
    da_log::Errorf("build prompt failed, err: {}", rendered.error().String());
    out.err = rendered.error();
    return out;
  }
  da_log::Debugf("build diff apply prompt: {}", *rendered);
  out.request.chat_prompt = *rendered;
  out.request.request_id = params.requestId;
  out.request.stream = params.stream;
  int64_t maxNew = options.agentSide ? 18200 : w + 200;
  out.request.parameters = {{"top_p", 0.9},          {"temperature", 0.2},       {"seed", 1234},
                            {"max_new_tokens", maxNew}, {"enable_thinking", false}, {"incremental_output", true}};
  out.request.agent_id = "ai_developer";
  out.request.task_id = taskId;
  return out;
}

DiffApplyStreamStart StartDiffApplyStream(const base::Context& ctx, const DiffApplyParams& params,
                                          const definition::DiffApplyRequest& body, DiffApplyStreamHooks hooks,
                                          bool report) {
  DiffApplyStreamStart out;
  remoting::RequestOptions opts;
  if (auto status = ::kemor::service::tarvel::Instance()) {
    std::vector<std::pair<std::string, std::string>> headers;
    status->AddStatusHeaders(definition::GetWorkspacePathFromContext(ctx), headers);
    for (const auto& [k, v] : headers) remoting::AddCustomHeader(&opts, k, v);
  }
  remoting::BigModelSvcRequest svc{"agent_chat_ask", "llm_model_result", params.stream,
                                   remoting::RequestBody::Of(body), params.requestId, "ai_developer"};
  auto built = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), nullptr, &opts);
  if (report) {
    core::telemetry::Report("chat-agent-request", params.requestId,
                            {{"agent_id", "ai_developer"},
                             {"task_id", params.taskId},
                             {"request_id", params.requestId},
                             {"request_set_id", params.requestSetId},
                             {"chat_record_id", params.chatRecordId},
                             {"session_id", params.sessionId}});
  }
  if (!built) {
    da_log::Errorf("Build new request to diff apply failed: {}", built.error().String());
    out.buildError = built.error();
    return out;
  }
  if (!params.stream) return out;
  // The stream outlives the request but keeps its values: the client, and the editor that decides the
  // apply mode and series of the finish.
  auto bg = base::WithoutCancel(ctx);
  remoting::sse::HttpRequest req = std::move(*built);
  core::stable::GoSafe(bg, [bg, req, params, hooks = std::move(hooks)] {
    (void)doPostDiffApply(bg, req, params, hooks);
    DiffApplyStreamDone(params.requestId);
  }, core::stable::SceneEditFile);
  out.started = true;
  return out;
}

void ResetApplyingContent(const std::string& id, const std::string& original) {
  auto [applying, ok] = GetWorkingSpaceFileApplyingContent(id);
  if (!ok) applying.OriginalContent = original;
  applying.AppliedContent.clear();
  applying.FullContent.clear();
  applying.LastContent.clear();
  applying.StreamContent.clear();
  SetWorkingSpaceFileApplyingContent(id, applying);
}

DiffApplyResult DiffApply(const base::Context& ctx, DiffApplyParams params) {
  auto user = auth::GetCachedUserInfo();
  if (!user || user->Uid.empty()) {
    diffApplyFinish(ctx, daFinishMsg(params, "Login Error: user not login", 501, "user_not_login_error", ""), params);
    return daResult(params, "user not login", "user_not_login_error", false, false);
  }
  if (params.startTime == 0) {
    params.startTime = daNowMillis();
    params.originalTokens = ApplyTokens(params.originalCode);
  }
  int64_t lintRate = chains::common::IsFromIde(ctx) ? daIntFlag("diff.apply.auto.lint.rate", 100)
                                                    : daIntFlag("diff.apply.auto.lint.rate.no_ide", 0);
  if (apply_check::RateAtMost(lintRate - 1) && !da_text::IsBlank(params.originalCode)) {
    auto lint = checkLintResult(ctx, params.workingSpaceFile.fileId, params, "-");
    if (!lint.results.empty()) params.problems = lint.results.front().problems;
  }
  const std::string& id = params.workingSpaceFile.id;
  if (params.taskId == kTaskDiffApplySearchReplace) {
    daSetApplyingFull(id, params.modification);
    diffApplyFinish(ctx, daFinishMsg(params, "success", 200, "", std::string(kTaskDiffApplySearchReplace)), params);
    return daResult(params, "", "", true, true);
  }
  if (daCount(params.modification, kExistingCodeMarker) < 2 && !da_text::IsBlank(params.originalCode) &&
      params.taskId != kTaskDiffApplyCopy) {
    AddExistingCodeCommentIfNeeded(params);
  }
  if (da_text::IsBlank(params.originalCode) || !da_text::Contains(params.modification, kExistingCodeMarker) ||
      da_text::IsBlank(params.modification) || params.taskId == kTaskDiffApplyCopy) {
    daSetApplyingFull(id, adjustApplyContent("", params.modification, params.modification));
    diffApplyFinish(ctx, daFinishMsg(params, "success", 200, "", std::string(kTaskDiffApplyCopy)), params);
    return daResult(params, "", "", true, true);
  }
  if (params.needSyncWorkingSpaceFile && params.partContents.empty()) {
    auto fixed = fixModification(params.originalCode, params.modification);
    if (fixed.applied) {
      params.modification = fixed.modification;
      daSetGeneratingModification(id, fixed.modification);
      params.fixMethod = params.fixMethod + "|" + fixed.methods;
    }
  }
  params.partContents.clear();
  auto quest = buildRemoteDiffApplyQuest(params);
  if (auto [gen, ok] = GetWorkingSpaceFileGeneratingContent(id); !ok) {
    (void)gen;
    diffApplyFinish(ctx, daFinishMsg(params, "User Invoke: Cancelled", 501, "", ""), params);
    return daResult(params, "User Invoke: Cancelled", "user_cancel_error", false, true);
  }
  if (quest.err) {
    std::string text = quest.err->String();
    diffApplyFinish(ctx, daFinishMsg(params, text, 501, quest.errorCode, ""), params);
    return daResult(params, text, quest.errorCode, false, false);
  }
  params.taskId = quest.request.task_id;
  if (params.originalRequestId.empty()) params.originalRequestId = params.requestId;
  params.requestId = quest.request.request_id;

  DiffApplyStreamHooks hooks;
  hooks.answer = [bg = base::WithoutCancel(ctx)](const definition::DiffApplyMsgAnswer& m) { diffApplyAnswer(bg, m); };
  hooks.finish = [bg = base::WithoutCancel(ctx), params](const DiffApplyMsgFinish& m) { diffApplyFinish(bg, m, params); };
  auto started = StartDiffApplyStream(ctx, params, quest.request, std::move(hooks), true);
  if (started.buildError) {
    std::string reason = "Remote Request Error:" + std::string(auth::IsTokenExpiredError(*started.buildError)
                                                                   ? "login token expired"
                                                                   : started.buildError->String());
    diffApplyFinish(ctx, daFinishMsg(params, reason, 501, "model_request_error", ""), params);
    return daResult(params, reason, "model_request_error", false, false);
  }
  if (!started.started) {
    diffApplyFinish(ctx,
                    daFinishMsg(params, "Unsupported Request: none stream is not unsupported", 501, "model_request_error", ""),
                    params);
    return daResult(params, "none stream is not unsupported", "model_request_error", false, false);
  }
  return daResult(params, "", "", true, false);
}


std::vector<std::string> MergeDiffApplyAnswer(const std::string& id, const std::string& fullText,
                                              const std::string& modification, const std::string& version,
                                              const std::string& requestId) {
  auto [applying, had] = GetWorkingSpaceFileApplyingContent(id);
  (void)had;
  applying.FullContent = fullText;
  SetWorkingSpaceFileApplyingContent(id, applying);
  if (version == "0") {
    std::string added = da_text::HasPrefix(applying.FullContent, applying.LastContent)
                            ? applying.FullContent.substr(applying.LastContent.size())
                            : applying.FullContent;
    if (!da_text::Contains(added, "</修改片段>")) return {};
    auto merged = GetApplyFullContent(applying.OriginalContent, applying.FullContent, modification, "0", requestId);
    if (merged.err) return {};
    std::optional<std::string> lastPart;
    if (!applying.StreamContent.empty()) lastPart = applying.StreamContent.back();
    applying.LastContent = applying.FullContent;
    applying.AppliedContent = merged.content;
    applying.StreamContent = merged.parts;
    SetWorkingSpaceFileApplyingContent(id, applying);
    size_t from = 0;
    if (lastPart) {
      auto it = std::find(merged.parts.begin(), merged.parts.end(), *lastPart);
      from = it == merged.parts.end() ? merged.parts.size() : static_cast<size_t>(it - merged.parts.begin()) + 1;
    }
    return std::vector<std::string>(merged.parts.begin() + static_cast<std::ptrdiff_t>(std::min(from, merged.parts.size())),
                                    merged.parts.end());
  }
  auto merged = GetApplyFullContent(applying.OriginalContent, applying.FullContent, modification, "1", requestId);
  if (merged.err) return {};
  applying.LastContent = applying.FullContent;
  std::string increment = da_text::HasPrefix(merged.content, applying.AppliedContent)
                              ? merged.content.substr(applying.AppliedContent.size())
                              : merged.content;
  applying.AppliedContent = merged.content;
  SetWorkingSpaceFileApplyingContent(id, applying);
  if (increment.empty()) return {};
  return {increment};
}

void diffApplyAnswer(const base::Context& ctx, const definition::DiffApplyMsgAnswer& msg) {
  const std::string& id = msg.WorkingSpaceFile.id;
  if (auto [ing, ok] = GetWorkingSpaceFileIng(id); !ok) return;
  std::string version = msg.TaskId == kTaskDiffApplyChunk ? "0" : "1";
  if (GetApplyMode(ctx) == ApplyModeIDE) {
    auto [applying, had] = GetWorkingSpaceFileApplyingContent(id);
    (void)had;
    applying.FullContent = msg.FullText;
    SetWorkingSpaceFileApplyingContent(id, applying);
    return;
  }
  auto [gen, genOk] = GetWorkingSpaceFileGeneratingContent(id);
  std::string modification = genOk ? gen.FullContent : "";
  auto parts = MergeDiffApplyAnswer(id, msg.FullText, modification, version, msg.RequestId);
  auto manager = WorkingSpaceServiceManager();
  if (!manager || chains::common::GetIdeSeries(ctx) != "JetBrains") return;
  for (const auto& part : parts) {
    manager->SyncWorkingSpaceFile(ctx, msg.WorkingSpaceFile, ModeModified, 0, {}, {}, part, "", "");
  }
}

}  // namespace kemor::chat::service
