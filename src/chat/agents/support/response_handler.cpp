#include "chat/agents/support/response_handler.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "agent-graph/definition/message.h"
#include "base/chan.h"
#include "base/task_pool.h"
#include "chat/agents/support/edit_sync.h"
#include "chat/agents/support/stream_processors.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/support/tool_sync.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/tools/edit_start.h"
#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "util/stream_tag_filter.h"
#include "util/uuid.h"

namespace kemor::chat::agents::support {

namespace {
namespace log = ::kemor::common::logging;
using Json = ::kemor::definition::Json;

namespace apply = ::kemor::chat::agents::tool::apply;
namespace svc = ::kemor::chat::service;
using KitCall = ::kemor::agent_graph::definition::ToolCall;

void ReplaceAllIn(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

bool NamesFilePath(const std::string& arguments) { return arguments.find("\"file_path\"") != std::string::npos; }

// The "file_path" member of a call's arguments; none when they do not decode as an object holding one.
std::optional<std::string> FilePathOf(const std::string& arguments, std::string* error) {
  auto j = Json::parse(arguments, nullptr, false);
  if (!j.is_object()) {
    if (error) *error = "arguments are not a JSON object";
    return std::nullopt;
  }
  auto it = j.find("file_path");
  if (it == j.end() || !it->is_string()) {
    if (error) *error = "file_path is not a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

const std::string* StringEntry(const definition::JsonMap& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->second.is_string() ? &it->second.get_ref<const std::string&>() : nullptr;
}
}  // namespace

FieldString getFieldString(std::string_view text, std::string_view key) {
  const std::string k(key);
  const std::pair<std::string, char> forms[] = {{"\"" + k + "\": \"", '"'},
                                                {"\"" + k + "\":\"", '"'},
                                                {"'" + k + "': '", '\''},
                                                {"'" + k + "':'", '\''}};
  for (const auto& [form, quote] : forms) {
    const size_t at = text.find(form);
    if (at == std::string_view::npos) continue;
    const size_t start = at + form.size();
    for (size_t i = start; i < text.size(); ++i) {
      if (text[i] == quote && text[i - 1] != '\\') return {std::string(text.substr(start, i - start)), true, true};
    }
    return {std::string(text.substr(start)), true, false};
  }
  return {};
}

std::optional<std::string> getEncodedAppendText(const std::string& oldRaw, const std::string& newRaw,
                                                std::string_view key) {
  auto decode = [&](const std::string& raw) -> std::optional<std::string> {
    auto j = Json::parse("{" + Json(std::string(key)).dump() + ":\"" + raw + "\"}", nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j.begin()->get<std::string>();
  };
  auto before = decode(oldRaw);
  auto after = decode(newRaw);
  if (!before || !after || !after->starts_with(*before)) return std::nullopt;
  return after->substr(before->size());
}

std::string ToolCallBlock(const std::string& displayName, const std::string& toolCallId) {
  return "\n\n```toolCall::" + displayName + "::" + toolCallId + "::INIT\n```\n\n";
}

LLMResponseHandler::LLMResponseHandler() = default;
LLMResponseHandler::~LLMResponseHandler() = default;

std::string LLMResponseHandler::Content() const {
  std::lock_guard lk(mu_);
  return content_;
}

base::Status LLMResponseHandler::OnDeltaContent(const base::Context&, const StreamingContentType& type,
                                                std::string_view chunk) {
  if (chunk.empty()) return base::Ok();
  std::lock_guard lk(mu_);
  if (!inThink_) {
    if (type == StreamingContentTypeReasoning) startThinkLocked();
  } else if (type == StreamingContentTypeContent) {
    finishThinkLocked();
  }
  syncContentLocked(chunk);
  return base::Ok();
}

void LLMResponseHandler::startThinkLocked() {
  inThink_ = true;
  thinkStartTime_ = base::Now();
  syncContentLocked(kThinkOpening);
}

void LLMResponseHandler::finishThinkLocked() {
  inThink_ = false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - thinkStartTime_).count();
  ReplaceAllIn(content_, "{THINK_TIME}", std::to_string(ms));
  syncContentLocked(kThinkClosing);
}

bool LLMResponseHandler::shouldStripSearchResultsLocked() {
  if (stripSearchResultsChecked_) return stripSearchResults_;
  stripSearchResultsChecked_ = true;
  if (SessionType.starts_with("agent_sub_")) {
    stripSearchResults_ = true;
  } else if (const auto* flag = CtxForClient.Value(chains::common::CtxKeySubAgentEnvFlag)) {
    stripSearchResults_ = *flag;
  }
  return stripSearchResults_;
}

void LLMResponseHandler::syncContentLocked(std::string_view text) {
  std::string out(text);
  if (shouldStripSearchResultsLocked()) {
    if (!searchResultsFilter_) searchResultsFilter_ = std::make_unique<::kemor::util::StreamTagBlockFilter>("<search_results>", "</search_results>");
    out = searchResultsFilter_->FilterChunk(out);
    if (out.empty()) return;
    if (!analysisStripper_) analysisStripper_ = std::make_unique<::kemor::util::StreamTagStripper>("<analysis>", "</analysis>");
    out = analysisStripper_->StripChunk(out);
    if (out.empty()) return;
  }
  syncContentToClientLocked(out);
}

void LLMResponseHandler::syncContentToClientLocked(const std::string& text) {
  content_ += text;
  pushMsgToClient(CtxForClient, SessionType, SessionId, RequestId, text, Mode);
}

void LLMResponseHandler::flushSearchResultsFilterLocked() {
  if (!searchResultsFilter_) return;
  std::string tail = searchResultsFilter_->Flush();
  if (analysisStripper_) {
    tail = analysisStripper_->StripChunk(tail);
    tail += analysisStripper_->Flush();
  }
  if (!tail.empty()) syncContentToClientLocked(tail);
}

void LLMResponseHandler::syncToolBlockLocked(const std::string& stage) {
  hasSyncToolBlock_ = true;
  content_ += currentToolBlock_;
  pushToolBlockToClient(CtxForClient, SessionType, SessionId, RequestId, currentToolBlock_, stage, Mode);
}

void LLMResponseHandler::OnNotification(const base::Context& ctx, const definition::ChatNotifications& n) {
  (void)core::transport::SendRequestWithTimeout(ctx, "chat/notification", Json(n).dump(), nullptr, std::chrono::seconds(3));
}

void LLMResponseHandler::OnToolParseEvent(const base::Context& ctx, const definition::ToolParseEvent& e) {
  if (!e.ToolCall || e.ToolCall->is_null()) return;
  ::kemor::agent_graph::definition::ToolCall call;
  try {
    from_json(*e.ToolCall, call);
  } catch (const std::exception& ex) {
    log::FromContext(ctx).Errorf("[LLMResponseHandler] bad tool call in parse event: {}", ex.what());
    return;
  }
  if (e.Type == "start") {
    std::unique_lock lk(mu_);
    if (inThink_) finishThinkLocked();
    lk.unlock();
    // Text the pacing processors still hold reaches the client before the block; the pacing task takes
    // the handler's lock for each chunk, so the flush runs without it.
    if (auto s = FlushProcessorChain(ctx, RequestId); !s) {
      log::FromContext(ctx).Errorf("[LLMResponseHandler] flush processor chain error: {}", s.error());
    }
    lk.lock();
    toolCallExtraMap_[call.ID] = definition::JsonMap{};
    syncedArgsMap_[call.ID] = {};
    currentToolName_ = FormatToolName(call.Function.Name, call.Function.Arguments);
    hasSyncToolBlock_ = false;
    currentToolBlock_ = ToolCallBlock(currentToolName_, call.ID);
    if (call.Function.Name != "CallMcpTool") syncToolBlockLocked("StartToolParseEvent");
    lk.unlock();
    if (IsEditFileTool(call.Function.Name) && NamesFilePath(call.Function.Arguments)) onParseFilePath(ctx, e, call);
    return;
  }
  if (e.Type == "deltaParsing") {
    if (call.ID.empty() || call.Function.Name.empty()) return;
    if (IsEditFileTool(call.Function.Name) && NamesFilePath(call.Function.Arguments)) onParseFilePath(ctx, e, call);
    return;
  }
  if (e.Type == "end") {
    {
      std::lock_guard lk(mu_);
      if (call.Function.Name == "CallMcpTool" && !hasSyncToolBlock_) {
        currentToolName_ = FormatToolName(call.Function.Name, call.Function.Arguments);
        currentToolBlock_ = ToolCallBlock(currentToolName_, call.ID);
      }
      if (!hasSyncToolBlock_) syncToolBlockLocked("EndToolParseEvent");
    }
    if (!IsEditFileTool(call.Function.Name)) {
      (void)SyncToolParamsToClient(ctx, SessionId, RequestId, coder::common::ToolCallStatusInit, call);
    }
  }
}

void LLMResponseHandler::PostSyncToolCall(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message) {
  const ::kemor::agent_graph::definition::ToolCall* last = message.ToolCalls.empty() ? nullptr : &message.ToolCalls.back();
  {
    std::lock_guard lk(mu_);
    if (inThink_) finishThinkLocked();
    if (!hasSyncToolBlock_ && !currentToolBlock_.empty()) {
      if (last && last->Function.Name == "CallMcpTool") {
        currentToolName_ = FormatToolName(last->Function.Name, last->Function.Arguments);
        currentToolBlock_ = ToolCallBlock(currentToolName_, last->ID);
      }
      syncToolBlockLocked("PostSyncToolCall");
    }
    flushSearchResultsFilterLocked();
    auto& msg = message;
    for (auto& call : msg.ToolCalls) {
      auto it = toolCallExtraMap_.find(call.ID);
      if (it != toolCallExtraMap_.end()) call.Extra = it->second;
    }
    msg.Extra["client_answer"] = content_;
  }
  if (last && !IsEditFileTool(last->Function.Name)) {
    (void)SyncToolParamsToClient(ctx, SessionId, RequestId, coder::common::ToolCallStatusInit, *last);
  }
}

void LLMResponseHandler::PostSyncToolCallOnError(const base::Context& ctx,
                                                 const ::kemor::agent_graph::definition::Message* message) {
  std::vector<std::pair<KitCall, std::string>> started;
  {
    std::lock_guard lk(mu_);
    if (inThink_) finishThinkLocked();
    flushSearchResultsFilterLocked();
    auto fileIdOf = [this](const std::string& callId) -> const std::string* {
      auto it = toolCallExtraMap_.find(callId);
      return it == toolCallExtraMap_.end() ? nullptr : StringEntry(it->second, apply::kExtraFileId);
    };
    if (message != nullptr && !message->ToolCalls.empty()) {
      for (const auto& call : message->ToolCalls) {
        if (!IsEditFileTool(call.Function.Name)) continue;
        if (const auto* id = fileIdOf(call.ID)) started.emplace_back(call, *id);
      }
    } else {
      for (const auto& [id, call] : toolCallMap_) {
        if (const auto* fileId = fileIdOf(id)) started.emplace_back(call, *fileId);
      }
    }
  }
  // A stopped turn's context has ended; the cancel must still land.
  const base::Context cancelCtx = base::WithoutCancel(ctx);
  for (const auto& [call, fileId] : started) cancelStartedFile(cancelCtx, call, fileId);
}

void LLMResponseHandler::cancelStartedFile(const base::Context& ctx, const KitCall& call, const std::string& fileId) {
  apply::CancelWorkingSpaceFile(ctx, fileId, "tool_invoke_error");
  std::string error;
  auto path = FilePathOf(call.Function.Arguments, &error);
  if (!path) {
    log::FromContext(ctx).Errorf("[LLMResponseHandler] cancel edit of call {}: {}", call.ID, error);
    return;
  }
  EditFileResultSyncer syncer{SessionId, RequestId, call, CtxForClient, call.Function.Name};
  apply::EditFileResponse resp;
  resp.FilePath = *path;
  resp.FileStatus = apply::StatusGeneratingFailed;
  resp.ApplyResult = std::make_shared<definition::DiffApplyResult>();
  resp.ApplyResult->workingSpaceFileId = fileId;
  syncer.Sync(ctx, resp);
}

void LLMResponseHandler::onParseFilePath(const base::Context& ctx, const definition::ToolParseEvent& e,
                                         const KitCall& call) {
  const std::string& name = call.Function.Name;
  {
    std::unique_lock lk(mu_);
    auto& synced = syncedArgsMap_[call.ID];
    if (std::find(synced.begin(), synced.end(), "file_path") != synced.end()) {
      lk.unlock();
      streamDesignContent(ctx, e, call.ID);
      return;
    }
    std::string error;
    auto path = FilePathOf(call.Function.Arguments, &error);
    if (!path) {
      // A later piece tries again.
      log::FromContext(ctx).Errorf("[LLMResponseHandler] parse edit arguments of call {}: {}", call.ID, error);
      return;
    }
    synced.push_back("file_path");
    lk.unlock();
    log::FromContext(ctx).Debugf("[common_dev_agent] {} generating, origin_ars={}", name, call.Function.Arguments);
    auto verdict = ::kemor::chat::tools::CheckEditPath(CtxForClient, SessionId, RequestId, name, *path);
    lk.lock();
    if (!verdict.ok()) {
      toolCallExtraMap_[call.ID][apply::kExtraPathValid] = verdict.refusal;
      return;
    }
    const std::string fileId = ::kemor::util::NewUUID();
    toolCallMap_[call.ID] = call;
    auto& extra = toolCallExtraMap_[call.ID];
    extra[apply::kExtraFileId] = fileId;
    extra[apply::kExtraAfterPath] = verdict.resolved;
    lk.unlock();
    log::FromContext(ctx).Debugf("[common_dev_agent] {} generating, file_path={}, fileId={}", name, *path, fileId);
    auto self = weak_from_this().lock();
    if (svc::FileParallelMode() == 1 && self) {
      // The tool waits for "finish" on the file's channel before it reads the call's entries.
      base::Chan<std::string> done(1);
      svc::SetGlobalFileChan(fileId, done);
      base::Go([self, ctx, call, path = *path, resolved = verdict.resolved, fileId, done]() mutable {
        self->applyStartedFile(ctx, call, path, resolved, fileId);
        (void)done.TrySend("finish");
      });
      return;
    }
    applyStartedFile(ctx, call, *path, verdict.resolved, fileId);
  }
}

void LLMResponseHandler::applyStartedFile(const base::Context& ctx, const KitCall& call, const std::string& filePath,
                                          const std::string& resolved, const std::string& fileId) {
  const std::string& name = call.Function.Name;
  auto started = ::kemor::chat::tools::StartEditFile(CtxForClient, SessionId, RequestId, name, fileId, resolved);
  if (!started.ok) {
    std::lock_guard lk(mu_);
    auto& extra = toolCallExtraMap_[call.ID];
    extra[apply::kExtraErrorCode] = started.errorCode;
    extra.erase(apply::kExtraFileId);
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (started.file) toolCallExtraMap_[call.ID]["edit_file_file"] = Json(*started.file);
  }
  EditFileResultSyncer syncer{SessionId, RequestId, call, CtxForClient, name};
  apply::EditFileResponse resp;
  resp.FilePath = filePath;
  resp.FileStatus = ::kemor::chat::tools::EditStartStatus(name);
  resp.ApplyResult = std::make_shared<definition::DiffApplyResult>();
  resp.ApplyResult->workingSpaceFileId = fileId;
  syncer.Sync(ctx, resp);
}

void LLMResponseHandler::streamDesignContent(const base::Context& ctx, const definition::ToolParseEvent& e,
                                             const std::string& callId) {
  const auto* quest = ctx.Value(chains::common::ContextKeyQuestTaskSessionInfo);
  if (quest == nullptr || quest->Mode != "design") return;
  const auto* whole = StringEntry(e.Extra, "whole_args");
  if (whole == nullptr) return;
  auto field = getFieldString(*whole, "file_content");
  if (!field.found) return;
  std::unique_lock lk(mu_);
  auto callIt = toolCallMap_.find(callId);
  if (callIt == toolCallMap_.end() || callIt->second.Function.Name != "create_file") return;
  auto& extra = toolCallExtraMap_[callId];
  auto fileIt = extra.find("edit_file_file");
  if (fileIt == extra.end() || !fileIt->second.is_object()) return;
  definition::WorkingSpaceFile file;
  try {
    file = fileIt->second.get<definition::WorkingSpaceFile>();
  } catch (const std::exception&) {
    return;
  }
  const auto* oldRaw = StringEntry(extra, "argument");
  auto text = getEncodedAppendText(oldRaw ? *oldRaw : std::string(), field.value, "file_content");
  if (text) {
    extra["argument"] = field.value;
    if (field.complete) {
      extra["edit_file_file"] = nullptr;
      extra["argument"] = "";
    }
    lk.unlock();
    if (auto [gen, ok] = svc::GetWorkingSpaceFileGeneratingContent(file.id); ok) {
      gen.FullContent += *text;
      svc::SetWorkingSpaceFileGeneratingContent(file.id, gen);
    }
    if (auto manager = svc::WorkingSpaceServiceManager()) {
      manager->SyncWorkingSpaceFile(ctx, file, "MODIFIED", 0, {}, {}, *text, "", "");
    }
  } else if (field.complete) {
    extra["edit_file_file"] = nullptr;
    extra["argument"] = "";
  }
}

}  // namespace kemor::chat::agents::support
