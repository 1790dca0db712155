#include "chat/service/re_apply.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include "agent-graph/llms/openai/openaiclient/records.h"
#include "auth/request_auth.h"
#include "chat/service/apply_check.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply.h"
#include "chat/service/snippet_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "definition/records.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace ra_text = ::kemor::chat::service::apply_text;
namespace ra_log = ::kemor::common::logging;
using definition::DiffApplyGenerateFinish;
using definition::DiffApplyMsgFinish;
using definition::DiffApplyParams;
using definition::DiffApplyResult;

namespace {

constexpr std::string_view kReApplyMethods[] = {kReApplyBySearchReplace};

size_t raCount(std::string_view s, std::string_view sub) {
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

DiffApplyMsgFinish raFinishMsg(const DiffApplyParams& p, std::string reason, int64_t status, std::string code,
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

DiffApplyResult raResult(const std::string& requestId, std::string msg, std::string code, bool success, bool finish) {
  DiffApplyResult r;
  r.requestId = requestId;
  r.ErrorMsg = std::move(msg);
  r.errorCode = std::move(code);
  r.isSuccess = success;
  r.isFinish = finish;
  return r;
}

int64_t raNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The answer of one re-apply stream; only its first finish counts (a time-out is followed by the
// subscription's error, a status error by the stream's own end).
struct RaStream {
  std::mutex mu;
  bool finished = false;
  std::string full;
  bool statusSynced = false;
};

void doPostReApply(const base::Context& ctx, const remoting::sse::HttpRequest& req, DiffApplyParams params) {
  auto client = std::shared_ptr<remoting::sse::Client>(remoting::sse::NewSseChatClient({}));
  auto st = std::make_shared<RaStream>();
  auto start = std::chrono::steady_clock::now();
  auto finishOnce = [&](const DiffApplyMsgFinish& msg) {
    {
      std::lock_guard lk(st->mu);
      if (st->finished) return;
      st->finished = true;
    }
    reApplyFinish(ctx, msg, params);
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
      ra_log::Warnf("Answer finish error, reason={}", ev.Data);
      finishOnce(raFinishMsg(params, "SSE Event Error:" + ev.Data, 500, "", params.taskId));
      cc.TrySend(std::nullopt);
      return;
    }
    if (ev.Event == "finish") {
      if (GetWorkingSpaceFileIng(params.workingSpaceFile.id).second) {
        auto [applying, ok] = GetWorkingSpaceFileApplyingContent(params.workingSpaceFile.id);
        (void)ok;
        {
          std::lock_guard lk(st->mu);
          applying.FullContent = st->full;
        }
        SetWorkingSpaceFileApplyingContent(params.workingSpaceFile.id, applying);
      }
      auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      ra_log::Infof("re apply finish. requestId={} cost: {}ms", params.requestId, cost.count());
      finishOnce(raFinishMsg(params, "success", 200, "", params.taskId));
      cc.TrySend(std::nullopt);
      return;
    }
    auto decoded = definition::DecodeChatResponse(ev.Data);
    if (!decoded) {
      ra_log::Errorf("Unmarshal sse msg data error: {}", decoded.error().String());
      return;
    }
    const definition::ChatResponse& cr = *decoded;
    if (cr.statusCodeValue != 200) {
      finishOnce(raFinishMsg(params, "SSE Status Error: " + cr.body, cr.statusCodeValue, "", params.taskId));
      cc.TrySend(std::nullopt);
      return;
    }
    auto chunk = ::kemor::agent_graph::llms::openai::openaiclient::DecodeStreamChunk(cr.body);
    if (!chunk) {
      ra_log::Errorf("failed to decode stream payload: {}", chunk.error().String());
      return;
    }
    if (params.workingSpaceFile.status == "APPLYING_CHECK_FAILED") {
      params.workingSpaceFile.status = std::string(StatusApplying);
      if (auto manager = WorkingSpaceServiceManager()) {
        manager->SyncWorkingSpaceFile(ctx, params.workingSpaceFile, ModeModified, 0, {}, {}, "", "", "");
      }
    }
    if (chunk->Choices.empty()) return;
    std::lock_guard lk(st->mu);
    st->full += chunk->Choices.front().Delta.Content;
  };
  auto timeoutHandler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&) {
    ra_log::Errorf("Diff ReApply timeout");
    finishOnce(raFinishMsg(params, "Timeout Error", 408, "", params.taskId));
  };
  auto res = client->SubscribeWithContext(base::Background(), DiffApplyStreamLimit(), req, handler, timeoutHandler,
                                          close);
  if (!res) {
    ra_log::Errorf("Diff ReApply error: {}", res.error().String());
    finishOnce(raFinishMsg(params, "SSE Unknown Error: " + res.error().String(), 500, "", params.taskId));
    return;
  }
  // A stream that ended without any finish still ends the re-apply once.
  finishOnce(raFinishMsg(params, "SSE Unknown Error: stream ended without finish", 500, "", params.taskId));
}

DiffApplyResult reApplyBySearchReplace(const base::Context& ctx, DiffApplyParams params) {
  auto body = buildRemoteApplyBySearchReplaceQuest(params);
  if (params.originalRequestId.empty()) params.originalRequestId = params.requestId;
  params.requestId = body.request_id;

  remoting::RequestOptions opts;
  if (auto status = ::kemor::service::tarvel::Instance()) {
    std::vector<std::pair<std::string, std::string>> headers;
    status->AddStatusHeaders(definition::GetWorkspacePathFromContext(ctx), headers);
    for (const auto& [k, v] : headers) remoting::AddCustomHeader(&opts, k, v);
  }
  remoting::BigModelSvcRequest svc{"agent_chat_generation", "llm_model_result", params.stream,
                                   remoting::RequestBody::Of(body), params.requestId, "agent_common"};
  auto built = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), nullptr, &opts);
  if (!built) {
    ra_log::Errorf("Build new request to re apply failed");
    std::string reason = "Remote Request Error:" + std::string(auth::IsTokenExpiredError(built.error())
                                                                   ? "login token expired"
                                                                   : built.error().String());
    reApplyFinish(ctx, raFinishMsg(params, reason, 501, "model_request_error", ""), params);
    return raResult(params.requestId, reason, "model_request_error", false, false);
  }
  if (!params.stream) {
    reApplyFinish(ctx, raFinishMsg(params, "Unsupported Request: none stream is not unsupported", 501, "", ""), params);
    return raResult(params.requestId, "none stream is not unsupported", "model_request_error", false, false);
  }
  auto bg = base::WithoutCancel(ctx);
  remoting::sse::HttpRequest req = std::move(*built);
  core::stable::GoSafe(bg, [bg, req, params] {
    doPostReApply(bg, req, params);
    DiffApplyStreamDone(params.requestId);
  }, core::stable::SceneEditFile);
  return raResult(params.requestId, "", "", true, false);
}

// The caller's end of a re-apply: status, and the lint problems of a completed file.
void raFinal(const base::Context& ctx, const DiffApplyMsgFinish& msg, const DiffApplyParams& params, bool completed,
             const std::string& version) {
  if (!params.finishFunc) return;
  DiffApplyGenerateFinish f;
  f.requestId = msg.RequestId;
  f.statusCode = completed ? 200 : 500;
  if (completed) {
    int64_t rate = core::experiment::ConfigService().GetIntConfigValue("diff.apply.auto.lint.rate",
                                                                      core::experiment::ScopeClient, 100);
    std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (rate >= std::uniform_int_distribution<int64_t>(1, 100)(gen)) {
      auto lint = checkLintResult(ctx, params.workingSpaceFile.fileId, params, version);
      if (!lint.results.empty()) f.problems = lint.results.front().problems;
      f.checkProblem = lint.status.has_value();
    }
  }
  params.finishFunc(f);
}

}  // namespace

definition::RemoteChatAsk buildRemoteApplyBySearchReplaceQuest(const DiffApplyParams& params) {
  definition::RemoteChatAsk ask;
  ask.request_id = ::kemor::util::NewUUID();
  ask.request_set_id = params.requestSetId;
  ask.chat_record_id = params.chatRecordId;
  ask.session_id = params.sessionId;
  ask.stream = params.stream;
  ask.version = "3";
  ask.session_type = "assistant";
  ask.agent_id = "agent_common";
  ask.task_id = std::string(kTaskDiffApplySearchReplace);
  ask.mode = "agent";
  ask.parameters = {{"top_p", 0.8}, {"min_p", 0.0}, {"top_k", 20}, {"temperature", 0.7}, {"seed", 1234}};
  prompt::SearchReplacePromptInput input;
  input.RequestId = params.requestId;
  input.SessionId = params.sessionId;
  auto [applying, ok] = GetWorkingSpaceFileApplyingContent(params.workingSpaceFile.id);
  const std::string& code = ok ? applying.OriginalContent : params.originalCode;
  input.CodeFileContent = params.workingSpaceFile.fileId + "\n```\n" + code + "\n```\n";
  input.Query = params.textModification;
  input.Modification = params.modification;
  auto text = [](const base::Result<std::string>& r) { return r ? *r : std::string(); };
  ask.messages = {
      definition::Json{{"role", "system"}, {"content", text(prompt::RenderSearchReplaceSystemPrompt(input))}},
      definition::Json{{"role", "user"}, {"content", text(prompt::RenderSearchReplaceCodeFilePrompt(input))}},
      definition::Json{{"role", "assistant"}, {"content", text(prompt::RenderSearchReplaceAssistantPrompt(input))}},
      definition::Json{{"role", "user"}, {"content", text(prompt::RenderSearchReplaceQueryPrompt(input))}},
  };
  return ask;
}

DiffApplyResult ReApply(const base::Context& ctx, DiffApplyParams params) {
  for (std::string_view method : kReApplyMethods) {
    if (ra_text::Contains(params.reApplyMethods, method)) continue;
    std::map<std::string, std::string> info{
        {"request_id", params.requestId},
        {"request_set_id", params.requestSetId},
        {"chat_record_id", params.chatRecordId},
        {"original_lines", std::to_string(params.originalLines)},
        {"re_apply_method", std::string(method)},
        {"re_apply_counts", std::to_string(raCount(params.reApplyMethods, ",") + 1)}};
    std::string requestId = params.requestId;
    core::stable::GoSafe(base::Background(), [requestId, info] {
      core::telemetry::Report("chat-ai-developer-reapplyinfo", requestId, info);
    }, core::stable::SceneEditFile);
    params.reApplyMethods += "," + std::string(method);
    return reApplyBySearchReplace(ctx, params);
  }
  reApplyFinish(ctx, raFinishMsg(params, "success", 200, "", std::string(kTaskReApplyFailed)), params);
  return raResult(params.requestId, "", "", true, true);
}

void reApplyFinish(const base::Context& ctx, const DiffApplyMsgFinish& msg, DiffApplyParams params) {
  const bool fallback = msg.TaskId == kTaskReApplyFailed;
  const std::string version = fallback ? "4" : "2";
  const std::string& id = params.workingSpaceFile.id;
  if (msg.StatusCode != 200) {
    std::string reason = msg.Reason, requestId = msg.RequestId;
    int64_t code = msg.StatusCode;
    auto copied = core::transport::CopyContext(ctx);
    core::stable::GoSafe(copied, [copied, reason, requestId, code] {
      core::stable::ReportCommonError(copied, "diff-apply-error", requestId,
                                      base::Errorf("re apply error. code={}, message: {}", code, reason),
                                      {{"code", std::to_string(code)},
                                       {"reason", reason},
                                       {"type", reason.substr(0, reason.find(':'))}});
    }, core::stable::SceneEditFile);
  }
  if (!GetWorkingSpaceFileIng(id).second) {
    raFinal(ctx, msg, params, false, version);
    return;
  }

  std::string content;
  bool complete = false;
  auto [applying, applyingOk] = GetWorkingSpaceFileApplyingContent(id);
  if (msg.StatusCode == 200) {
    auto merged = GetApplyFullContent(applying.OriginalContent, applying.FullContent, "", version, msg.RequestId);
    if (merged.err || !merged.errorMsg.empty()) {
      ra_log::Errorf("getApplyFullContent error: {}", merged.err ? merged.err->String() : merged.errorMsg);
    } else {
      if (fallback) {
        content = params.applyResults.empty() ? params.originalCode : params.applyResults.front();
      } else if (!params.partContents.empty()) {
        const auto& part = params.partContents.front();
        auto lines = ra_text::SplitLines(params.originalCode);
        std::string head = part.start < 1 ? "" : ra_text::JoinLines(lines, 0, std::min<size_t>(part.start, lines.size())) + "\n";
        std::string tail;
        if (part.end < static_cast<int64_t>(lines.size()) - 1) {
          tail = "\n" + ra_text::JoinLines(lines, static_cast<size_t>(part.end) + 1, lines.size());
        }
        content = head + removeUselessContent(part.content, part.modification, merged.content) + tail;
      } else {
        content = merged.content;
      }
      // An empty result for a non-empty file is a failed apply, unless the edit deletes the file or the
      // modification itself is blank.
      if (ra_text::IsBlank(content) && !ra_text::IsBlank(params.originalCode) &&
          params.workingSpaceFile.mode != ModeDelete && !ra_text::IsBlank(params.modification)) {
        ra_log::Errorf("getApplyFullContent error: the re-apply result is empty for a non-empty file");
        if (fallback) {
          // Nothing is left to try: the item fails instead of emptying the file.
          (void)OperateApplyItem(ctx, id, OpCancel, "", {{"FAILED", true}, {"ERROR_CODE", std::string(ErrApplyUnknown)}});
          raFinal(ctx, msg, params, false, version);
          return;
        }
      } else {
        if (ra_text::Contains(params.originalCode, "\r\n") && !ra_text::Contains(content, "\r\n")) {
          content = ra_text::ReplaceAll(content, "\n", "\r\n");
        }
        complete = true;
      }
    }
  }

  if (complete) {
    if (params.originalLines == 0) params.originalLines = static_cast<int64_t>(raCount(params.originalCode, "\n")) + 1;
    double finalRate = static_cast<double>(raCount(content, "\n") + 1) /
                       static_cast<double>(std::max<int64_t>(params.originalLines, 1));
    if (params.fixMethod.empty()) params.fixRate = finalRate;
    int64_t resultTokens = 0, speed = 0;
    if (params.startTime >= 1 && params.partContents.size() <= 1) {
      resultTokens = ApplyTokens(content);
      int64_t elapsed = std::max<int64_t>(raNowMillis() - params.startTime, 1);
      speed = static_cast<int64_t>(static_cast<double>(resultTokens) / static_cast<double>(elapsed) * 1000);
    }
    bool applyResult = CheckApplyResult(params.originalCode, content, "", params.partContents).empty();
    auto info = ApplyInfoData(params, finalRate, resultTokens, speed, version);
    info["apply_result"] = applyResult ? "true" : "false";
    std::string requestId = params.requestId;
    core::stable::GoSafe(base::Background(), [requestId, info] {
      core::telemetry::Report("chat-ai-developer-applyinfo", requestId, info);
    }, core::stable::SceneEditFile);
    if (applying.AppliedContent.empty() && !content.empty()) {
      if (auto manager = WorkingSpaceServiceManager()) {
        manager->SyncWorkingSpaceFile(ctx, params.workingSpaceFile, ModeModified, 0, {}, {}, content, "", "");
      }
    }
    ra_log::Debugf("ReApply Finish, content: {} finalContent: {}", applying.FullContent, content);
    if (ra_text::IsBlank(content)) content = std::string(TagEmptyFile);
    const std::string op(params.partContents.size() > 1 ? OpSync : OpCompleteApply);
    (void)OperateApplyItem(ctx, id, op, content, {});
    if (params.needSave && !params.needSyncWorkingSpaceFile) {
      if (auto st = ::kemor::util::NewFile(params.workingSpaceFile.fileId, content == TagEmptyFile ? "" : content); !st) {
        ra_log::Errorf("save apply result failed, filePath: {}, error: {}", params.workingSpaceFile.fileId,
                       st.error().String());
      }
    }
    if (op == OpSync) {
      ContinueWithNextPart(ctx, params, msg, content);
      return;
    }
    raFinal(ctx, msg, params, true, version);
    return;
  }

  // Not completed: the next method, or the fallback once all were tried.
  auto [reset, had] = GetWorkingSpaceFileApplyingContent(id);
  (void)had;
  reset = definition::ApplyStreamContent{};
  reset.OriginalContent = params.originalCode;
  SetWorkingSpaceFileApplyingContent(id, reset);
  params.taskId.clear();
  params.applyResults.emplace_back();
  auto r = ReApply(ctx, params);
  FollowUpFailed(ctx, params, msg, content, r);
}

}  // namespace kemor::chat::service
