#include "chat/agents/tool/apply/edit_common.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>

#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/error_message.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/tools/diff_apply.h"
#include "chat/tools/edit_start.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "definition/records.h"
#include "ide/file_content.h"
#include "tracker/agent_tracker.h"
#include "util/file_io.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::chat::agents::tool::apply {

KEMOR_RECORD_JSON(EditFileResponse)

namespace ec_log = ::kemor::common::logging;

namespace {

template <class T>
const T* ExtraOf(const kit::ToolInput& input, const char* key) {
  auto it = input.Extra.find(key);
  if (it == input.Extra.end()) return nullptr;
  return std::any_cast<T>(&it->second);
}

std::string_view TrimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A signed decimal whole number that fits 64 bits, as strconv.Atoi reads one.
bool IsWholeNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

void ReadEditExtra(const kit::ToolInput& input, EditCallContext& call, std::string& filePath, bool* lengthLimit) {
  if (const auto* f = ExtraOf<EditFileSyncFunc>(input, kExtraSyncFunc)) call.SyncFunc = *f;
  if (const auto* s = ExtraOf<std::string>(input, kExtraFileId)) call.FileId = *s;
  if (const auto* s = ExtraOf<std::string>(input, kExtraPathValid)) call.PathValid = *s;
  if (const auto* f = ExtraOf<GetCtxForClientFunc>(input, kExtraGetCtxForClient)) call.GetCtxForClient = *f;
  if (const auto* s = ExtraOf<std::string>(input, kExtraErrorCode)) call.ErrorCode = *s;
  if (const auto* s = ExtraOf<std::string>(input, kExtraAfterPath)) {
    filePath = *s;
    call.PathChecked = true;
  }
  if (lengthLimit != nullptr) {
    if (const auto* b = ExtraOf<bool>(input, kExtraLengthLimit)) *lengthLimit = *b;
  }
}

std::shared_ptr<EditFileResponse> NewEditFileResponse(const EditCallContext& call, const std::string& filePath,
                                                      const std::string& language, std::string_view failedStatus) {
  auto resp = std::make_shared<EditFileResponse>();
  resp->FilePath = filePath;
  resp->Language = language;
  resp->ApplyResult = std::make_shared<definition::DiffApplyResult>();
  resp->ApplyResult->workingSpaceFileId = call.FileId;
  resp->FileStatus = std::string(failedStatus);
  return resp;
}

void StartWholeCall(const base::Context& ctx, EditCallContext& call, std::string& filePath, const std::string& toolName,
                    const std::string& sessionId, const std::string& requestId) {
  if (!call.ErrorCode.empty() || !call.PathValid.empty() || call.ParseError || filePath.empty()) return;
  const base::Context clientCtx = call.GetCtxForClient ? call.GetCtxForClient() : ctx;
  if (!call.PathChecked) {
    auto verdict = ::kemor::chat::tools::CheckEditPath(clientCtx, sessionId, requestId, toolName, filePath);
    if (!verdict.ok()) {
      call.PathValid = verdict.refusal;
      return;
    }
    filePath = verdict.resolved;
    call.PathChecked = true;
  }
  if (!call.FileId.empty()) return;
  const std::string fileId = ::kemor::util::NewUUID();
  auto started = ::kemor::chat::tools::StartEditFile(clientCtx, sessionId, requestId, toolName, fileId, filePath);
  if (!started.ok) {
    call.ErrorCode = started.errorCode;
    return;
  }
  call.FileId = fileId;
}

void WaitForFileChan(const base::Context& ctx, const std::string& fileId, base::Duration limit) {
  if (service::FileParallelMode() != 1 || fileId.empty()) return;
  auto [ch, ok] = service::GetGlobalFileChan(fileId);
  if (!ok) return;
  auto [waitCtx, cancel] = base::WithTimeout(ctx, limit);
  auto got = ch.Recv(waitCtx);
  cancel();
  if (got) {
    ec_log::Warnf("received finish signal from fileChan, fileId={}", fileId);
  } else if (ctx.Done()) {
    ec_log::Warnf("context cancelled while waiting for fileChan, fileId={}", fileId);
  } else {
    ec_log::Errorf("timeout waiting for fileChan, fileId={}, potential producer missing or stuck", fileId);
  }
  service::DelGlobalFileChan(fileId);
  // Only a channel whose text arrived is closed; otherwise the producer's one text still fits its slot.
  if (got) ch.Close();
}

base::Error FailResponse(EditFileResponse& resp, int64_t code, std::string text) {
  resp.ErrorMsg = text;
  resp.ErrorCode = code;
  return core::errors::AsError(core::errors::New(code, std::move(text)));
}

std::string LockErrorText(const std::string& filePath) {
  return fmt::format(
      "File({}) currently under modification by another task - parallel editing forbidden, please retry later; MUST "
      "ensure sequential editing in all future attempts.",
      filePath);
}

std::optional<base::Error> CheckErrorCodeAndPath(const EditCallContext& call, EditFileResponse& resp,
                                                 std::string_view toolName, const std::string& failedText) {
  (void)toolName;
  if (!call.ErrorCode.empty()) {
    if (call.ErrorCode == "lock_error") return FailResponse(resp, kFileUnderModification, LockErrorText(resp.FilePath));
    ec_log::Debugf("{} ErrorCode: {}.", failedText, call.ErrorCode);
    return FailResponse(resp, kApplyFailed, failedText);
  }
  if (!call.PathValid.empty()) {
    const bool refused = call.PathValid.find("can not edit the file outside the projects") != std::string::npos ||
                         call.PathValid.find("can not edit the file in the blacklist") != std::string::npos;
    return FailResponse(resp, refused ? kPathRefused : kArgumentsInvalid, call.PathValid);
  }
  return std::nullopt;
}

bool InWhitelist(const std::vector<std::string>& whitelist, const std::string& path) {
  if (whitelist.empty()) return true;
  for (const auto& p : whitelist) {
    if (p == path) return true;
  }
  return false;
}

std::string WhitelistText(const std::vector<std::string>& whitelist) {
  return fmt::format("[{}]", fmt::join(whitelist, ", "));
}

void CancelWorkingSpaceFile(const base::Context& ctx, const std::string& fileId, const std::string& errorCode) {
  if (fileId.empty()) return;
  auto manager = service::WorkingSpaceServiceManager();
  if (!manager) return;
  definition::WorkingSpaceFileOperateParams p;
  p.id = fileId;
  p.opType = "CANCEL";
  p.params = {{"FAILED", true}, {"ERROR_CODE", errorCode}};
  (void)manager->OperateWorkingSpaceFile(ctx, p);
}

std::string ReadOriginalContent(const std::string& filePath) {
  auto content = ::kemor::util::GetFileContent(filePath);
  return content ? *content : std::string();
}

std::optional<base::Error> ApplyAndWait(const base::Context& ctx, const EditCallContext& call, EditFileResponse& resp,
                                        const ApplyJob& job) {
  resp.FileStatus = StatusApplying;
  if (call.SyncFunc) call.SyncFunc(ctx, resp);

  // Room for two records: the apply can hand one over after the handler stopped waiting.
  base::Chan<definition::DiffApplyGenerateFinish> finishCh(2);
  definition::DiffApplyParams params = job.tmpl;
  params.requestId = ::kemor::util::NewUUID();
  params.chatRecordId = job.requestId;
  params.sessionId = job.sessionId;
  params.modification = job.change;
  params.workingSpaceFile.id = call.FileId;
  params.workingSpaceFile.fileId = job.filePath;
  params.workingSpaceFile.status = "GENERATING";
  params.finishFunc = [finishCh](const definition::DiffApplyGenerateFinish& f) mutable { (void)finishCh.TrySend(f); };

  const base::Context applyCtx = call.GetCtxForClient ? call.GetCtxForClient() : ctx;
  auto result = ::kemor::chat::tools::DiffApply(applyCtx, std::move(params));
  resp.ApplyResult = std::make_shared<definition::DiffApplyResult>(result);
  resp.FileStatus = StatusApplyingFailed;
  if (job.logResult) ec_log::Infof("diffApply result: {}", ::kemor::util::record::Print("DiffApplyResult", result));

  if (!result.isSuccess) {
    CancelWorkingSpaceFile(ctx, call.FileId, result.errorCode);
    if (result.errorCode == "lock_error") return FailResponse(resp, kFileUnderModification, LockErrorText(job.filePath));
    ec_log::Debugf("{} Handling ErrorCode: {}.", job.failedText, result.errorCode);
    return FailResponse(resp, kApplyFailed, job.failureText ? job.failureText(result.errorCode) : job.failedText);
  }

  auto finish = finishCh.Recv(ctx);
  if (!finish) return std::nullopt;
  resp.DiffApplyGenerateFinish = std::make_shared<definition::DiffApplyGenerateFinish>(*finish);
  if (!finish->errorCode.empty()) {
    resp.Message = chains::common::GetErrorMessage(ctx, finish->errorCode);
    resp.MessageCode = core::errors::GetFullErrorCode(std::string_view(finish->errorCode));
    if (resp.ErrorMsg.empty()) resp.ErrorMsg = resp.Message;
  }
  if (finish->statusCode == 200) {
    resp.FileStatus = StatusApplied;
    const base::Context recordCtx = base::WithoutCancel(ctx);
    core::stable::GoSafe(
        recordCtx,
        [recordCtx, path = job.filePath, original = job.originalContent, session = job.sessionId] {
          recordAgentFileModification(recordCtx, path, original, session);
        },
        core::stable::SceneInlineEdit);
  }
  return std::nullopt;
}

void recordAgentFileModification(const base::Context& ctx, const std::string& filePath, const std::string& originalContent,
                                 const std::string& sessionId) {
  const std::string workspace = definition::GetWorkspacePathFromContext(ctx);
  if (workspace.empty()) return;
  const std::string current = ReadOriginalContent(filePath);
  if (current == originalContent) return;
  std::string businessId;
  if (const auto* b = ctx.Value(chains::common::CtxKeyBusinessContext); b != nullptr && b->Info) businessId = b->Info->id;
  auto st = ::kemor::tracker::RecordAgentModification(workspace, filePath, originalContent, current, sessionId, "agent",
                                                      businessId);
  if (!st) ec_log::Warnf("[AgentTracker] Failed to record AI modification for {}: {}", filePath, st.error().String());
}

base::Result<std::string> getFileContentWithFallback(const base::Context& ctx, const std::string& path,
                                                     const std::string& requestId) {
  const int64_t rate =
      core::experiment::ConfigService().GetIntConfigValue("tool.content.from_ide.rate", core::experiment::ScopeClient, 100);
  std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  const int64_t draw = static_cast<int64_t>(gen() % 100);
  if (draw < rate) {
    auto fromIde = ide::GetFileContent(ctx, path, "", requestId);
    if (fromIde) return fromIde;
    ec_log::Infof("[create_file] Failed to read from IDE, fallback to local: {}", fromIde.error().String());
  }
  return ::kemor::util::GetFileContent(path);
}

std::string getLast3Lines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t start = text.size();
  for (int found = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++found == 3) break;
  }
  return std::string(text.substr(start));
}

std::pair<std::string, bool> removeNoLines(const std::string& text) {
  static constexpr std::string_view kArrow = "\xE2\x86\x92";  // →
  if (text.find(kArrow) == std::string::npos) return {text, false};
  std::string out;
  out.reserve(text.size());
  size_t lines = 0, numbered = 0;
  size_t pos = 0;
  while (true) {
    size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    ++lines;
    size_t arrow = line.find(kArrow);
    if (arrow != std::string_view::npos) {
      std::string_view before = TrimSpace(line.substr(0, arrow));
      if (!before.empty() && IsWholeNumber(before)) {
        line = line.substr(arrow + kArrow.size());
        ++numbered;
      }
    }
    out.append(line);
    if (end == std::string::npos) break;
    out.push_back('\n');
    pos = end + 1;
  }
  if (static_cast<double>(numbered) / static_cast<double>(lines) >= 0.49) return {std::move(out), true};
  return {text, false};
}

std::string LineChangeLine(const definition::DiffApplyGenerateFinish& finish) {
  const int64_t add = finish.lastDiffInfo.add, del = finish.lastDiffInfo.del;
  if (add == 0 && del == 0) return "";
  std::string line = "line changes:";
  if (add != 0) line += fmt::format(" +{} added", add);
  if (add != 0 && del != 0) line += ",";
  if (del != 0) line += fmt::format(" -{} removed", del);
  line += "\n";
  return line;
}

std::string ProblemsOrChecked(const definition::DiffApplyGenerateFinish& finish) {
  if (finish.problems.empty()) {
    return finish.checkProblem ? "already to check the file, but find no code syntax errors\n" : "";
  }
  std::string out = "but the file exists some code syntax errors.\nthe errors:\n";
  for (const auto& p : finish.problems) {
    out += fmt::format("{}L{}-L{}\n", p.filePath, p.range.start.line, p.range.end.line);
    out += fmt::format("severity: {}\n", p.severity);
    out += fmt::format("message: {}\n", p.message);
    out += "source code:\n";
    out += kFence;
    out += p.sourceCode;
    out += "\n";
    out += kFence;
  }
  out +=
      "\nPlease fix the linter errors if it is clear how to (or you can easily figure out how to). Do not make "
      "uneducated guesses. And do not loop more than 3 times on fixing linter errors on the same file.\n";
  return out;
}

std::string CancelReason(const EditFileResponse& resp) {
  return resp.ErrorMsg.empty() ? std::string() : fmt::format("reason: {}\n", resp.ErrorMsg);
}

std::shared_ptr<EditFileResponse> ResponseOf(const std::any& value) {
  const auto* p = std::any_cast<std::shared_ptr<EditFileResponse>>(&value);
  return p == nullptr ? nullptr : *p;
}

std::string TypeNameOf(const std::any& value) {
  if (!value.has_value()) return "<nil>";
  int status = 0;
  char* name = abi::__cxa_demangle(value.type().name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : value.type().name();
  std::free(name);
  return out;
}

std::string ExplanationDesc(const std::string& configured) {
  return configured.empty() ? std::string(kDefaultExplanationDesc) : configured;
}

}  // namespace kemor::chat::agents::tool::apply
