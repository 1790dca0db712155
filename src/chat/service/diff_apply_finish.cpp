// The end of one remote diff apply: the answer is merged into the file, repaired and checked, the
// working-space item is completed or cancelled (or the next part, a whole-file retry or a re-apply
// starts), and the caller's callback learns the outcome.

#include <algorithm>
#include <chrono>

#include "chat/chains/common/request_context.h"
#include "chat/service/apply_check.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply.h"
#include "chat/service/diff_apply_errors.h"
#include "chat/service/snippet_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "definition/records.h"
#include "util/file_io.h"
#include "util/text_diff.h"

namespace kemor::chat::service {

namespace df_text = ::kemor::chat::service::apply_text;
namespace df_log = ::kemor::common::logging;
using definition::DiffApplyGenerateFinish;
using definition::DiffApplyMsgFinish;
using definition::DiffApplyParams;

ReApplyFunc daReApply();

namespace {

constexpr std::string_view kDfTooSimple =
    "original_text is too simple, original_text MUST be sufficiently long to ensure ACCURATE positioning.";

int64_t dfIntFlag(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigValue(key, core::experiment::ScopeClient, def);
}
bool dfBoolFlag(std::string_view key, bool def) {
  return core::experiment::ConfigService().GetBoolConfigValue(key, core::experiment::ScopeClient, def);
}
// A rate passes when draw + 1 <= rate.
bool dfRatePasses(int64_t rate) { return apply_check::RateAtMost(rate - 1); }

size_t dfCount(std::string_view s, std::string_view sub) {
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}
int64_t dfLines(std::string_view s) { return static_cast<int64_t>(dfCount(s, "\n")) + 1; }

std::string dfVersion(std::string_view taskId) {
  if (taskId == kTaskDiffApplyChunk) return "0";
  if (taskId == kTaskDiffApplySearchReplace) return "2";
  if (taskId == kTaskDiffApplyCopy) return "3";
  return "1";
}

std::string dfChatMode(const definition::WorkingSpaceFile& file) {
  auto j = definition::Json::parse(file.extra, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("CHAT_MODE");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

void dfNotify(const base::Context& ctx, const std::string& code, const std::string& message) {
  auto copied = core::transport::CopyContext(ctx);
  definition::NotificationError note;
  note.code = code;
  note.message = message;
  core::stable::GoSafe(copied, [copied, note] {
    auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError", definition::Json(note).dump(),
                                                      nullptr, std::chrono::seconds(3));
    if (!st) df_log::Errorf("Send request error/notificationError error:{}", st.error().String());
  }, core::stable::SceneEditFile);
}

OpError dfOperate(const base::Context& ctx, const std::string& id, std::string_view op, const std::string& content,
                  definition::JsonMap params) {
  auto manager = WorkingSpaceServiceManager();
  if (!manager) return {std::string(ErrUnknown), "working space is not ready"};
  definition::WorkingSpaceFileOperateParams p;
  p.id = id;
  p.opType = std::string(op);
  p.content = content;
  p.params = std::move(params);
  return manager->OperateWorkingSpaceFile(ctx, p);
}

definition::JsonMap dfCancelParams(const std::string& errorCode, const std::string& reason) {
  definition::JsonMap m{{"FAILED", true}, {"ERROR_CODE", errorCode}};
  if (reason.find(kDfTooSimple) != std::string::npos) m["ERROR_MSG"] = "too_simple";
  return m;
}

// A follow-up apply (retry, next part, re-apply) that could not start fails the item.
void dfFollowUpFailed(const base::Context& ctx, const DiffApplyParams& params, const DiffApplyMsgFinish& msg,
                      const std::string& finalText, const definition::DiffApplyResult& r) {
  if (!params.finishFunc || r.isSuccess) return;
  // A re-apply that could not start may still have ended the item with its fallback.
  if (!GetWorkingSpaceFileIng(params.workingSpaceFile.id).second) return;
  (void)dfOperate(ctx, params.workingSpaceFile.id, OpCancel, finalText, {{"FAILED", true}, {"ERROR_CODE", r.errorCode}});
  DiffApplyGenerateFinish f;
  f.requestId = msg.RequestId;
  f.reason = r.ErrorMsg;
  f.statusCode = 500;
  params.finishFunc(f);
}

std::string dfDiffText(const std::string& original, const std::string& finalText) {
  std::string text = finalText == TagEmptyFile ? std::string() : finalText;
  if (text == original || !dfRatePasses(dfIntFlag("edit.file.append.change.rate", 100))) return {};
  auto diff = ::kemor::util::GetDiff(original, text);
  if (!diff) return {};
  auto lines = df_text::SplitLines(*diff);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() <= 3) return df_text::JoinLines(lines);
  if (static_cast<int64_t>(lines.size()) - 3 > dfIntFlag("edit.file.append.change.line.limit", 200)) return {};
  return df_text::JoinLines(lines, 3, lines.size());
}

}  // namespace

void ContinueWithNextPart(const base::Context& ctx, DiffApplyParams params, const DiffApplyMsgFinish& msg,
                          const std::string& finalText) {
  const std::string id = params.workingSpaceFile.id;
  const auto first = params.partContents.front();
  if (!finalText.empty()) params.originalCode = finalText;
  size_t at = params.modification.find(first.modification);
  if (!first.modification.empty() && at != std::string::npos) {
    params.modification = params.modification.substr(at + first.modification.size());
  } else {
    std::string rebuilt;
    for (size_t i = 1; i < params.partContents.size(); ++i) {
      auto lines = df_text::SplitLines(params.partContents[i].modification);
      auto built = df_text::SplitLines(df_text::Trim(rebuilt));
      size_t from = !rebuilt.empty() && !lines.empty() && df_text::Trim(lines.front()) == df_text::Trim(built.back()) ? 1 : 0;
      rebuilt += df_text::JoinLines(lines, from, lines.size());
    }
    params.modification = rebuilt;
  }
  auto firstLines = df_text::SplitLines(df_text::Trim(first.modification));
  if (df_text::Contains(firstLines.back(), kExistingCodeMarker)) {
    params.modification = firstLines.back() + "\n" + params.modification;
  }
  ResetApplyingContent(id, params.originalCode);
  auto [applying, ok] = GetWorkingSpaceFileApplyingContent(id);
  (void)ok;
  applying.OriginalContent = params.originalCode;
  SetWorkingSpaceFileApplyingContent(id, applying);
  params.partContents.erase(params.partContents.begin());
  params.taskId.clear();
  auto r = DiffApply(ctx, params);
  dfFollowUpFailed(ctx, params, msg, finalText, r);
}

OpError OperateApplyItem(const base::Context& ctx, const std::string& id, std::string_view op,
                         const std::string& content, definition::JsonMap params) {
  return dfOperate(ctx, id, op, content, std::move(params));
}

void FollowUpFailed(const base::Context& ctx, const DiffApplyParams& params, const DiffApplyMsgFinish& msg,
                    const std::string& finalText, const definition::DiffApplyResult& r) {
  dfFollowUpFailed(ctx, params, msg, finalText, r);
}

std::map<std::string, std::string> ApplyInfoData(const definition::DiffApplyParams& params, double finalRate,
                                                 int64_t resultTokens, int64_t speed, const std::string& version) {
  return {{"request_id", params.requestId},
          {"original_request_id", params.originalRequestId},
          {"request_set_id", params.requestSetId},
          {"chat_record_id", params.chatRecordId},
          {"original_lines", std::to_string(params.originalLines)},
          {"original_fix_rate", fmt::format("{:.2f}", params.fixRate)},
          {"final_fix_rate", fmt::format("{:.2f}", finalRate)},
          {"fix_method", params.fixMethod},
          {"fix_rate_limit", fmt::format("{:.2f}", params.fixRateLimit)},
          {"original_file_tokens", std::to_string(params.originalTokens)},
          {"result_file_tokens", std::to_string(resultTokens)},
          {"apply_speed", std::to_string(speed)},
          {"apply_version", version}};
}

void diffApplyFinish(const base::Context& ctx, const DiffApplyMsgFinish& msg, DiffApplyParams params) {
  const std::string version = dfVersion(msg.TaskId);
  const std::string& id = params.workingSpaceFile.id;
  if (msg.StatusCode != 200) {
    std::string reason = msg.Reason, requestId = msg.RequestId;
    int64_t code = msg.StatusCode;
    std::string type = reason.substr(0, reason.find(':'));
    auto copied = core::transport::CopyContext(ctx);
    core::stable::GoSafe(copied, [copied, reason, requestId, code, type] {
      definition::Json reasonJson = reason;
      definition::Json typeJson = type;
      core::stable::ReportCommonError(copied, "diff-apply-error", requestId,
                                      base::Errorf("diff apply error. code={}, message: {}", code, reason),
                                      {{"code", std::to_string(code)}, {"reason", reasonJson.dump()}, {"type", typeJson.dump()}});
    }, core::stable::SceneEditFile);
  }
  if (msg.StatusCode == 501) return;

  std::string op(OpCancel), errorCode, reason, finalText;
  const bool reapplyRate = dfRatePasses(dfIntFlag("diff.apply.by.reapply.rate", 100)) && daReApply() != nullptr;
  auto [gen, genOk] = GetWorkingSpaceFileGeneratingContent(id);
  const std::string modification = genOk ? gen.FullContent : "";
  const bool running = GetWorkingSpaceFileIng(id).second;
  auto manager = WorkingSpaceServiceManager();
  const std::string series = chains::common::GetIdeSeries(ctx);
  bool goReApply = false;

  if (running && msg.StatusCode == 200) {
    auto [applying, applyingOk] = GetWorkingSpaceFileApplyingContent(id);
    (void)applyingOk;
    auto merged = GetApplyFullContent(applying.OriginalContent, applying.FullContent, modification, version, msg.RequestId);
    bool mergeFailed = merged.err.has_value();
    if (msg.TaskId == kTaskDiffApplyChunk &&
        (mergeFailed || (merged.content.empty() && !applying.OriginalContent.empty()))) {
      auto [entry, hasEntry] = DiffApplyErrorMap().LoadAndDelete(msg.RequestId);
      if (hasEntry || mergeFailed) {
        df_log::Warnf("Diff Apply With Chunk Failed, try full: {}", hasEntry ? entry : merged.err->String());
        ResetApplyingContent(id, params.originalCode);
        params.taskId = std::string(kTaskDiffApply);
        auto r = DiffApply(ctx, params);
        dfFollowUpFailed(ctx, params, msg, "", r);
        return;
      }
    }
    std::string checked;
    if (!mergeFailed) {
      std::string text = merged.content;
      if (version == "0" || version == "1") text = adjustApplyContent(applying.OriginalContent, modification, text);
      auto [method, methodOk] = GetWorkingSpaceFileMethod(id);
      checked = checkValidContent(text, applying.OriginalContent, applying.FullContent, modification,
                                  methodOk ? method : "", params.workingSpaceFile.fileId);
      // An empty result for a non-empty file is a failed merge, unless the edit deletes the file or the
      // modification itself is blank.
      if (df_text::IsBlank(checked) && !df_text::IsBlank(applying.OriginalContent) &&
          params.workingSpaceFile.mode != ModeDelete && !df_text::IsBlank(modification)) {
        mergeFailed = true;
        merged.err = base::Errorf("the apply result is empty for a non-empty file");
      }
    }
    if (mergeFailed) {
      df_log::Errorf("getApplyFullContent error: {}", merged.err->String());
      if (msg.TaskId == kTaskDiffApplySearchReplace) {
        errorCode = dfCount(merged.errorMsg, "Match original_text too many times") >
                            dfCount(merged.errorMsg, "Failed to match original_text")
                        ? "content_multi_match_error"
                        : "content_match_error";
      } else {
        errorCode = std::string(ErrApplyUnknown);
      }
      reason = merged.errorMsg.empty() ? merged.err->String() : merged.errorMsg;
      goReApply = reapplyRate && params.needSyncWorkingSpaceFile && msg.TaskId != kTaskDiffApplySearchReplace &&
                  msg.TaskId != kTaskDiffApplyCopy;
    } else {
      if (params.originalLines == 0) params.originalLines = dfLines(params.originalCode);
      if (!params.partContents.empty()) {
        const auto& part = params.partContents.front();
        auto lines = df_text::SplitLines(params.originalCode);
        std::string head = part.start < 1 ? "" : df_text::JoinLines(lines, 0, std::min<size_t>(part.start, lines.size())) + "\n";
        std::string tail;
        if (part.end < static_cast<int64_t>(lines.size()) - 1) {
          tail = "\n" + df_text::JoinLines(lines, static_cast<size_t>(part.end) + 1, lines.size());
        }
        finalText = head + removeUselessContent(part.content, part.modification, checked) + tail;
      } else {
        finalText = checked;
      }
      double finalRate = static_cast<double>(dfLines(finalText)) / static_cast<double>(std::max<int64_t>(params.originalLines, 1));
      if (params.fixMethod.empty()) params.fixRate = finalRate;
      int64_t resultTokens = 0, speed = 0;
      if (params.startTime >= 1 && params.partContents.size() <= 1) {
        resultTokens = ApplyTokens(finalText);
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        int64_t elapsed = std::max<int64_t>(now - params.startTime, 1);
        speed = static_cast<int64_t>(static_cast<double>(resultTokens) / static_cast<double>(elapsed) * 1000);
      }
      if (params.partContents.empty()) {
        params.partContents.push_back({params.originalCode, modification, 0, dfLines(params.originalCode)});
      }
      auto info = ApplyInfoData(params, finalRate, resultTokens, speed, version);
      info["chat_mode"] = dfChatMode(params.workingSpaceFile);
      auto [method, methodOk] = GetWorkingSpaceFileMethod(id);
      if (methodOk) info["method"] = method;
      std::string original = df_text::ReplaceAll(params.originalCode, "\r\n", "\n");
      auto checks = CheckApplyResult(original, finalText, modification, params.partContents);
      if (msg.TaskId != kTaskDiffApplySearchReplace) {
        if (dfBoolFlag("diff.apply.korean.replace.fix", true)) {
          if (auto [fixed, ok] = FixKoreanReplace(original, finalText, checks); ok) finalText = fixed;
        }
        if (dfBoolFlag("diff.apply.tag.remove.fix", true)) {
          if (auto [fixed, ok] = FixImportantTagDeletion(original, finalText, checks); ok) finalText = fixed;
        }
      }
      bool applyResult = checks.empty();
      for (const auto& c : checks) {
        if (c.type == kCheckNullFix) reason = "the model made no changed to the file";
      }
      if (methodOk && method == "search_replace" && !merged.errorMsg.empty()) applyResult = false;
      info["apply_result"] = applyResult ? "true" : "false";
      core::telemetry::Report("chat-ai-developer-applyinfo", params.requestId, info);

      bool wantReApply = reapplyRate && params.needSyncWorkingSpaceFile && !applyResult &&
                         msg.TaskId != kTaskDiffApplySearchReplace;
      if (!wantReApply || msg.TaskId == kTaskDiffApplyCopy) {
        std::string opName = methodOk && method == "create_file" ? "create" : "edit";
        auto [nowApplying, nowOk] = GetWorkingSpaceFileApplyingContent(id);
        if (manager) {
          if ((nowOk && !nowApplying.AppliedContent.empty()) || finalText.empty()) {
            if (series == "Kemor IDE") manager->SyncFileEditEvent(ctx, params.workingSpaceFile, "", true, opName, true);
          } else {
            manager->SyncWorkingSpaceFile(ctx, params.workingSpaceFile, ModeModified, 0, {}, {}, finalText, "", "");
            if (series == "Kemor IDE") manager->SyncFileEditEvent(ctx, params.workingSpaceFile, finalText, false, opName, true);
          }
        }
        if (df_text::IsBlank(finalText)) finalText = std::string(TagEmptyFile);
        op = std::string(OpCompleteApply);
      } else {
        goReApply = true;
      }
      if (df_text::Contains(params.originalCode, "\r\n") && finalText != TagEmptyFile) {
        finalText = TransLF(finalText, "\n", "\r\n", params.originalCode, "1");
      }
      errorCode.clear();
    }
    df_log::Debugf("Diff Apply Finish, content: {} finalContent: {}", applying.FullContent, finalText);
    if (!merged.errorMsg.empty()) reason = merged.errorMsg;
  } else if (running) {
    errorCode = msg.ErrorCode;
    if (!IsFailedStatusIdeSeries(series)) {
      if (msg.StatusCode == 408) {
        dfNotify(ctx, "apply_timeout_error", "Apply timeout, please try later");
      } else {
        dfNotify(ctx, "apply_unknown_error", "System Error, please try later");
      }
    }
  }

  if (running && op == OpCompleteApply && params.partContents.size() > 1) op = std::string(OpSync);

  if (running && goReApply && op == OpCancel && msg.StatusCode == 200) {
    if (IsFailedStatusIdeSeries(series) && manager) {
      auto file = params.workingSpaceFile;
      file.status = "APPLYING_CHECK_FAILED";
      manager->SyncWorkingSpaceFile(ctx, file, ModeModified, 0, {}, {}, "", "", "");
    }
    ResetApplyingContent(id, params.originalCode);
    params.taskId.clear();
    params.applyResults = {finalText == TagEmptyFile ? std::string() : finalText};
    auto r = daReApply()(ctx, params);
    dfFollowUpFailed(ctx, params, msg, finalText, r);
    return;
  }

  if (running) {
    auto result = dfOperate(ctx, id, op, finalText, op == OpCancel ? dfCancelParams(errorCode, reason) : definition::JsonMap{});
    if (op == OpCompleteApply && !result.code.empty()) reason = reason + "\n" + result.message;
    if (params.needSave && (op == OpCompleteApply || op == OpSync) && !params.needSyncWorkingSpaceFile) {
      if (auto st = ::kemor::util::NewFile(params.workingSpaceFile.fileId, finalText == TagEmptyFile ? "" : finalText); !st) {
        df_log::Errorf("save apply result failed, filePath: {}, error: {}", params.workingSpaceFile.fileId, st.error().String());
      }
    }
    if (op == OpSync) {
      ContinueWithNextPart(ctx, params, msg, finalText);
      return;
    }
  }

  if (!params.finishFunc) return;
  DiffApplyGenerateFinish f;
  f.errorCode = errorCode;
  f.reason = reason;
  f.statusCode = running && op == OpCompleteApply ? 200 : 500;
  f.requestId = msg.RequestId;
  if (!running) {
    f.errorCode.clear();
    f.reason.clear();
  }
  if (f.statusCode == 200 && f.reason.empty()) {
    int64_t rate = chains::common::IsFromIde(ctx) ? dfIntFlag("diff.apply.auto.lint.rate", 100)
                                                  : dfIntFlag("diff.apply.auto.lint.rate.no_ide", 0);
    if (dfRatePasses(rate)) {
      auto lint = checkLintResult(ctx, params.workingSpaceFile.fileId, params, version);
      const std::vector<definition::Problem> none;
      const auto& found = lint.results.empty() ? none : lint.results.front().problems;
      for (const auto& p : found) {
        bool old = std::any_of(params.problems.begin(), params.problems.end(), [&](const auto& q) { return q.Equals(p); });
        if (!old) f.problems.push_back(p);
      }
      f.checkProblem = lint.status.has_value() && !(!found.empty() && f.problems.empty());
    }
  }
  f.diffInfo = GetWorkingSpaceFileDiffInfo(params.workingSpaceFile.sessionId, params.workingSpaceFile.fileId).first;
  f.lastDiffInfo = GetWorkingSpaceFileLastDiffInfo(params.workingSpaceFile.sessionId, id).first;
  f.diffText = running ? dfDiffText(params.originalCode, finalText) : "";
  f.mode = params.workingSpaceFile.mode;
  params.finishFunc(f);
}

}  // namespace kemor::chat::service
