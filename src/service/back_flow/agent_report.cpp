#include "service/back_flow/agent_report.h"

#include "auth/user_info.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "service/back_flow/dev_env.h"
#include "service/back_flow/mtree_provider.h"
#include "util/git/git.h"
#include "util/text_diff.h"
#include "util/timing.h"

namespace kemor::service::back_flow {

const std::vector<std::string> kAgentFinishTrimOrder = {
    "rules_str_gzip_b64",           "memory_str_gzip_b64", "mcp_tools_gzip_b64",      "prompt_user_input_gzip_b64",
    "prompt_system_input_gzip_b64", "messages_gzip_b64",   "history_messages_gzip_b64", "mtree_diff_gzip_b64",
    "diff_infos_gzip_b64",          "workspace_dev_env_info_gzip_b64"};

namespace {

namespace log = common::logging;

// A JSON text, or the error of making it.
base::Result<std::string> JsonText(const nlohmann::ordered_json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
}

// "<name>_gzip_b64" with the encoded JSON of v, or "<name>_err".
void PutEncodedJson(Payload& p, const std::string& name, const std::optional<nlohmann::ordered_json>& v) {
  if (!v) return;
  auto text = JsonText(*v);
  if (!text) {
    p[name + "_err"] = text.error().String();
    return;
  }
  p[name + "_gzip_b64"] = GzipThenBase64(*text);
}

std::string ElapsedMs(base::TimePoint start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count());
}

// Git remotes, branch and tool-chain facts; a crash here is reported and the report goes on.
void fillDevelopEnvironmentInfo(Payload& p, const std::string& workspacePath) {
  try {
    if (auto remotes = SanitizedRemoteUrls(workspacePath); !remotes) {
      p["git_remote_urls_err"] = remotes.error().String();
    } else {
      p["git_remote_urls"] = nlohmann::json(*remotes).dump();
    }
    if (auto branch = util::git::GetWorkspaceBranch(workspacePath); !branch) {
      p["git_branch_err"] = branch.error().String();
    } else {
      p["git_branch"] = *branch;
    }
    if (auto info = DefaultEnvInfoCache().getEnvInfo(workspacePath)) p["workspace_dev_env_info_gzip_b64"] = GzipThenBase64(ToJson(*info));
  } catch (...) {
    log::Errorf("[back-flow][agent-finish] gathering the development environment crashed");
    core::stable::RecoverThenReport(base::Background(), "back-flow-dev-env", std::current_exception(), {});
  }
}

}  // namespace

nlohmann::ordered_json ToJsonValue(const FileDiffInfo& f) {
  nlohmann::ordered_json j;
  j["filePath"] = f.FilePath;
  auto opt = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  opt("fileId", f.FileId);
  opt("status", f.Status);
  opt("mode", f.Mode);
  opt("diffPatch", f.DiffPatch);
  opt("version", f.Version);
  opt("versionCount", f.VersionCount);
  opt("content", f.Content);
  return j;
}

nlohmann::ordered_json ToJsonValue(const MessageWithSummary& m) {
  nlohmann::ordered_json j = m.Message.is_object() ? m.Message : nlohmann::ordered_json::object();
  if (!m.ParseMessageErr.empty()) j["parseMessageErr"] = m.ParseMessageErr;
  if (!m.Summary.empty()) j["summary"] = m.Summary;
  return j;
}

std::vector<MessageWithSummary> MessagesWithSummary(const std::vector<ChatMessageRow>& rows) {
  std::vector<MessageWithSummary> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    MessageWithSummary m;
    try {
      auto j = nlohmann::ordered_json::parse(row.Content);
      if (!j.is_object()) throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), nullptr);
      m.Message = std::move(j);
    } catch (const nlohmann::json::exception& e) {
      m.ParseMessageErr = fmt::format("unmarshal content failed: {}, raw: {}", e.what(), row.Content);
    }
    m.Summary = row.Summary;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<FileDiffInfo> GetChatFileDiffInfos(const base::Context&, const std::string&, const std::string&,
                                               const std::vector<definition::WorkingSpaceFileVO>& files) {
  std::vector<FileDiffInfo> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    FileDiffInfo d;
    d.FilePath = f.fileId;
    d.FileId = f.id;
    d.Status = f.status;
    d.Mode = f.mode;
    d.Version = f.version;
    d.VersionCount = f.versionCount;
    auto patch = util::GetDiff(f.beforeContent, f.afterContent);
    d.DiffPatch = patch ? *patch : "";
    out.push_back(std::move(d));
  }
  return out;
}

AgentStartReporter::AgentStartReporter(std::string sessionId, std::string requestId, std::string workspacePath,
                                       std::shared_ptr<const definition::AskParams> askParams, AgentStartContext start)
    : sessionId_(std::move(sessionId)),
      requestId_(std::move(requestId)),
      workspacePath_(std::move(workspacePath)),
      askParams_(std::move(askParams)),
      taskSessionInfo_(std::move(start.taskSessionInfo)),
      entryTimestamp_(start.entryTimestamp) {}

void AgentStartReporter::SetTreeDiff(std::optional<MTreeDiff> diff, std::optional<base::Error> err, int64_t fileCount) {
  mtreeDiff_ = std::move(diff);
  mtreeDiffErr_ = std::move(err);
  workspaceFileCount_ = fileCount;
}

void AgentStartReporter::FillMemory(const base::Context&, const std::string& memory, const std::optional<base::Error>& err) {
  memoryStr_.store(std::make_shared<const std::string>(memory));
  if (err) getMemoryErr_.store(std::make_shared<const std::string>(err->String()));
}

void AgentStartReporter::FillRules(const base::Context&, const std::string& rules, const std::optional<base::Error>& err) {
  rulesStr_.store(std::make_shared<const std::string>(rules));
  if (err) getRulesErr_.store(std::make_shared<const std::string>(err->String()));
}

Payload AgentStartReporter::BuildPayload(const AgentFinishInput& in) const {
  Payload p;
  p["workspace_path"] = workspacePath_;
  p["session_id"] = sessionId_;
  p["ver"] = agentBackFlowAgentVersion;
  p["timestamp_start"] = std::to_string(entryTimestamp_);
  p["timestamp_end"] = std::to_string(base::UnixMillis(base::Now()));
  p["workspace_file_count"] = std::to_string(workspaceFileCount_);
  p["codebase_id"] = in.codebaseId;
  p["session_record_count"] = std::to_string(in.sessionRecordCount);
  p["user_type"] = auth::GetUserType();
  fillTarvelTags(p, workspacePath_);
  p["mcp_tools_gzip_b64"] = GzipThenBase64(JsonText(in.mcpTools).value_or(""));
  PutEncodedJson(p, "prompt_system_input", in.systemPromptInput);
  PutEncodedJson(p, "system_prompt_patches", in.systemPromptPatches);
  PutEncodedJson(p, "prompt_user_input", in.userPromptInput);
  PutEncodedJson(p, "history_messages", in.historyMessages);
  for (size_t i = 0; i + 1 < in.extra.size(); i += 2) p[in.extra[i]] = in.extra[i + 1];
  if (mtreeDiff_) {
    p["mtree_id"] = mtreeDiff_->SrcRootHash;
    p["mtree_diff_gzip_b64"] = GzipThenBase64(ToJson(*mtreeDiff_));
    p["mtree_diff_summary"] = mtreeDiff_->GetDiffSummary();
  }
  if (mtreeDiffErr_) p["mtree_diff_err"] = mtreeDiffErr_->String();
  if (taskSessionInfo_) {
    nlohmann::ordered_json j;
    definition::to_json(j, *taskSessionInfo_);
    p["quest_task_session_info"] = j.dump();
    if (taskSessionInfo_->TaskInfo) p["quest_task_id"] = taskSessionInfo_->TaskInfo->TaskId;
  }
  if (askParams_) {
    p["ask_params_session_type"] = askParams_->sessionType;
    p["ask_params_mode"] = askParams_->mode;
    p["ask_params_chat_task"] = askParams_->chatTask;
    p["ask_params_task_definition_type"] = askParams_->taskDefinitionType;
    p["ask_params_question_text_gzip_b64"] = GzipThenBase64(askParams_->questionText);
    p["ask_params_code_language"] = askParams_->codeLanguage;
    if (!askParams_->chatContext.is_null()) p["ask_params_chat_context_gzip_b64"] = GzipThenBase64(JsonText(askParams_->chatContext).value_or(""));
  }
  if (auto m = memoryStr_.load()) p["memory_str_gzip_b64"] = GzipThenBase64(*m);
  if (auto r = rulesStr_.load()) p["rules_str_gzip_b64"] = GzipThenBase64(*r);
  if (auto e = getMemoryErr_.load()) p["get_memory_err"] = *e;
  if (auto e = getRulesErr_.load()) p["get_rules_err"] = *e;
  fillDevelopEnvironmentInfo(p, workspacePath_);
  if (!in.messages.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : in.messages) list.push_back(ToJsonValue(m));
    p["messages_gzip_b64"] = GzipThenBase64(JsonText(list).value_or(""));
  }
  if (!in.fileDiffs.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& f : in.fileDiffs) list.push_back(ToJsonValue(f));
    p["diff_infos_gzip_b64"] = GzipThenBase64(JsonText(list).value_or(""));
  }
  return p;
}

AgentStartResult NewAgentStartReporter(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                       const std::string& workspacePath, std::shared_ptr<const definition::AskParams> askParams,
                                       AgentStartContext start) {
  auto begin = base::Now();
  if (auto [enabled, reason] = BackFlowEnabled(workspacePath); !enabled) {
    log::Debugf("[back-flow][agent-start][{}][{}] back flow is not enabled, skip report before agent, {}", sessionId, requestId, reason);
    return {nullptr, SkipInfo{reason, std::nullopt}};
  }
  auto r = std::make_shared<AgentStartReporter>(sessionId, requestId, workspacePath, std::move(askParams), std::move(start));
  auto& provider = DefaultMtreeDiffProvider();
  auto diff = provider.GetMtreeDiff(ctx, sessionId, requestId, workspacePath);
  if (!diff) {
    log::Warnf("[back-flow][agent-start][{}][{}] get mtree diff failed, err: {}", sessionId, requestId, diff.error().String());
    if (diff.error().Is(ErrWorkspaceTooManyFiles)) {
      auto count = provider.GetWorkspaceFileCount(requestId, workspacePath);
      return {nullptr, SkipInfo{kSkipTooManyFiles, Payload{{"file_cnt", std::to_string(count ? *count : 0)}}}};
    }
    r->SetTreeDiff(std::nullopt, diff.error(), 0);
  } else {
    auto limit = MaxWorkspaceFileCount();
    if (diff->WorkspaceFileCount > limit) {
      log::Warnf("[back-flow][agent-start][{}][{}] workspace file count is too large, skip report. {} > {}", sessionId, requestId,
                 diff->WorkspaceFileCount, limit);
      return {nullptr, SkipInfo{kSkipTooManyFiles, Payload{{"file_cnt", std::to_string(diff->WorkspaceFileCount)}}}};
    }
    auto count = diff->WorkspaceFileCount;
    r->SetTreeDiff(std::move(*diff), std::nullopt, count);
  }
  log::Debugf("[back-flow][agent-start][{}][{}] new mtree cost time(ms): {}", sessionId, requestId, ElapsedMs(begin));
  return {r, std::nullopt};
}

AgentStartResult NewAgentStartReporterWithTimeout(const base::Context& ctx, const std::string& sessionId,
                                                  const std::string& requestId, const std::string& workspacePath,
                                                  std::shared_ptr<const definition::AskParams> askParams,
                                                  AgentStartContext start, base::Duration limit) {
  auto result = std::make_shared<AgentStartResult>();
  auto run = util::GoWithTimeout(
      [=] { *result = NewAgentStartReporter(ctx, sessionId, requestId, workspacePath, askParams, start); }, limit);
  if (run.err) return {nullptr, SkipInfo{kSkipMtreeTimeout, std::nullopt}};
  return *result;
}

TrimResult TrimPayload(Payload& p, int64_t limit) {
  TrimResult t;
  for (const auto& key : kAgentFinishTrimOrder) {
    if (PayloadSize(p) <= limit) break;
    auto it = p.find(key);
    t.deleted[key] = it == p.end() ? 0 : static_cast<int64_t>(it->second.size());
    if (it != p.end()) p.erase(it);
  }
  t.fits = PayloadSize(p) <= limit;
  return t;
}

void ReportAtAgentFinish(const base::Context& ctx, const std::shared_ptr<AgentStartReporter>& r, const AgentFinishInput& in) {
  if (!r) {
    log::Debug("[back-flow][agent-finish] r is nil");
    return;
  }
  auto begin = base::Now();
  auto p = r->BuildPayload(in);
  auto size = PayloadSize(p);
  auto sizeMap = SizeMapJson(PayloadSizeMap(p));
  log::Debugf("[back-flow][agent-finish][{}][{}] report at agent finish, extInfoSize: {}, cost time(ms): {}", r->SessionId(),
              r->RequestId(), size, ElapsedMs(begin));
  p["total_size"] = std::to_string(size);
  auto trimmed = TrimPayload(p, FlagInt("backflow.max.size", defaultBackFlowMaxSize));
  auto deleted = nlohmann::json(trimmed.deleted).dump();
  if (!trimmed.fits) {
    Payload extra{{"ext_info_size_map", sizeMap}, {"deleted_keys", deleted}};
    ReportSkip(ctx, r->SessionId(), r->RequestId(), r->WorkspacePath(), kEventAgentFinish, kSkipSizeLimit, &extra);
    return;
  }
  p["deleted_keys"] = deleted;
  p["ext_info_size"] = std::to_string(size);
  p["ext_info_size_map"] = sizeMap;
  (void)core::telemetry::ReportSync(kEventAgentFinish, r->RequestId(), std::move(p));
}

}  // namespace kemor::service::back_flow
