#include "chat/agents/subagent/task/async_agent.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent-graph/memory/memory.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/agents/subagent/task/output_writer.h"
#include "chat/agents/subagent/task/usage_report.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/tool_hooks.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "definition/chat_ask_records.h"
#include "extension/task/task_store.h"
#include "util/uuid.h"
#include "core/errors/errors.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace lg = ::kemor::common::logging;
namespace msg = ::kemor::chat::experts::messaging;
namespace ex = ::kemor::chat::experts;
namespace ccommon = ::kemor::chat::agents::coder::common;

constexpr const char* kInlineMaxLinesFlag = "agent.subagent.output.inline.max.lines";
constexpr int64_t kInlineMaxLinesDefault = 500;

std::shared_ptr<msg::InboxManager> InboxManagerIn(const base::Context& ctx) {
  const auto* m = ctx.Value(msg::CtxKeyExpertsInboxManager);
  if (m == nullptr || !*m) return nullptr;
  return *m;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Runs the agent; a crash becomes the error "fatal error: <what>".
base::Result<graph::StatePtr> RunGuarded(const base::Context& ctx, AsyncAgentRun& run) {
  try {
    return run.Agent.Run(ctx, std::any(run.Inputs));
  } catch (...) {
    std::string what = ::kemor::core::errors::GetRecoverMessage(std::current_exception());
    if (what.empty()) what = "unknown";
    lg::FromContext(ctx).Errorf("Fatal error in async agent.Run: {}\n{}", what, ::kemor::core::stable::CaptureStack());
    return base::Failf("fatal error: {}", what);
  }
}

}  // namespace

AsyncAgentLaunch startAsyncAgent(const base::Context& leaderCtx, const base::Context& subCtx, AsyncAgentRun run,
                                 AsyncAgentRequest request) {
  auto log = lg::FromContext(leaderCtx);
  auto inbox = InboxManagerIn(leaderCtx);
  std::shared_ptr<AgentOutputWriter> writer;
  std::string outputPath;
  if (inbox) {
    // The session id names the output file: one plain name, or no file at all.
    if (ex::IsPlainTeamSessionId(run.SessionId)) {
      writer = std::make_shared<AgentOutputWriter>(inbox->storage, run.SessionId);
      outputPath = writer->GetOutputPath();
      writer->ClearOutput();
      writer->InitRunningOutput();
      if (run.ProcessorBuilder) run.ProcessorBuilder->SetOutputWriter(writer);
    } else {
      log.Warnf("TaskAgent startAsyncAgent, invalid agent id for an output file: {}", run.SessionId);
    }
  }
  log.Infof("TaskAgent startAsyncAgent, agentName={}, sessionId={}, requestId={}, outputFile={}", run.DisplayName,
            run.SessionId, run.RequestId, outputPath);

  AsyncAgentInfo info;
  info.ParentSessionId = run.LeaderSessionId;
  info.SessionId = run.SessionId;
  info.RequestId = run.RequestId;
  info.AgentName = run.DisplayName;
  info.AgentType = request.SubagentType;
  info.AgentRole = request.Role;
  info.ToolCallId = request.ToolCallId;
  info.Status = AsyncAgentStatusRunning;
  info.StartTime = base::Now();
  info.Prompt = CutSubAgentPrompt(request.Prompt);
  info.OutputFile = outputPath;
  GetAsyncAgentTracker()->Register(run.LeaderRequestId, info);

  AsyncAgentLaunch launch;
  launch.ParentToolCallId = request.ToolCallId;
  launch.SubSessionId = launch.AgentId = run.SessionId;
  launch.SubRequestId = run.RequestId;
  launch.Status = kAsyncAgentStatusSpawned;
  launch.AgentName = run.DisplayName;
  launch.AgentRole = request.Role;
  launch.OutputFile = outputPath;

  base::Go([subCtx, run = std::move(run), request = std::move(request), writer, inbox, outputPath]() mutable {
    runInBackground(subCtx, std::move(run), std::move(request), std::move(writer), std::move(inbox),
                    std::move(outputPath));
  });
  return launch;
}

void runInBackground(const base::Context& subCtx, AsyncAgentRun run, AsyncAgentRequest request,
                     std::shared_ptr<AgentOutputWriter> writer, std::shared_ptr<msg::InboxManager> inbox,
                     std::string outputPath) {
  auto log = lg::FromContext(subCtx);
  const std::string requestId = run.RequestId;
  // The notice processor goes whatever happens below.
  struct NoticeRemoval {
    std::string id;
    ~NoticeRemoval() { support::RemoveNoticeProcessor(id); }
  } removal{requestId};
  try {
    const auto start = base::Now();
    auto result = RunGuarded(subCtx, run);
    const auto end = base::Now();
    const int64_t runTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::optional<base::Error> runErr;
    graph::StatePtr output;
    if (result) {
      output = *result;
    } else {
      runErr = result.error();
    }
    log.Infof("Async agent finished, agentName={}, sessionId={}, requestId={}, runTime={}ms, err={}", run.DisplayName,
              run.SessionId, requestId, runTimeMs, runErr ? runErr->String() : std::string("<nil>"));

    std::shared_ptr<TaskAgentProcessor> processor = run.ProcessorBuilder ? run.ProcessorBuilder->GetProcessor() : nullptr;
    const graph::Status finalStatus = processor ? processor->GetFinalStatus() : graph::Status();
    AsyncAgentStatus status = AsyncAgentStatusCompleted;
    std::string errorText;
    if (runErr) {
      status = AsyncAgentStatusError;
      errorText = runErr->String();
    } else if (finalStatus == graph::StatusError) {
      status = AsyncAgentStatusError;
      if (auto inner = processor->GetInnerErr()) errorText = inner->String();
    } else if (finalStatus == graph::StatusUserCanceled) {
      status = AsyncAgentStatusCanceled;
    }
    GetAsyncAgentTracker()->UpdateStatus(run.LeaderRequestId, run.SessionId, status, errorText, base::Now());

    if (run.ProcessorBuilder) writeAsyncOutput(output, runErr, *run.ProcessorBuilder, writer.get(), requestId);
    notifyLeader(inbox.get(), run.DisplayName, run.SessionId, outputPath, runErr, run.LeaderSessionId, request.TaskIds);

    if (request.AsyncDoneCallback) {
      const auto& callStatus = status == AsyncAgentStatusError      ? ccommon::ToolCallStatusError
                               : status == AsyncAgentStatusCanceled ? ccommon::ToolCallStatusCancelled
                                                                    : ccommon::ToolCallStatusFinished;
      request.AsyncDoneCallback(callStatus, errorText);
    }

    if (run.SubAsk) {
      base::Go([toolCallId = request.ToolCallId, sessionType = run.SessionType, modelTaskId = run.ModelTaskId,
                ask = run.SubAsk, runTimeMs] {
        reportChatTokenMessage(toolCallId, sessionType, modelTaskId, *ask, runTimeMs, 0);
      });
    }
  } catch (const std::exception& e) {
    log.Errorf("[AsyncAgent] background run of {} failed: {}", run.SessionId, e.what());
  }
}

void writeAsyncOutput(const graph::StatePtr& graphOutput, const std::optional<base::Error>& runErr,
                      const TaskAgentProcessorBuilder& processorBuilder, AgentOutputWriter* writer,
                      const std::string&) {
  if (writer == nullptr) return;
  if (runErr) {
    writer->WriteResult(runErr->String());
    return;
  }
  std::string result;
  if (auto state = ::kemor::chat::agents::prebuild::common::AsAgentState(graphOutput)) {
    if (auto memory = state->GetShortTermMemory(); memory && !memory->Messages().empty() && memory->Messages().back()) {
      result = memory->Messages().back()->Content;
    }
    if (auto meta = state->GetRuntimeMeta(); meta && !meta->Summary.empty()) result = meta->Summary;
  }
  if (result.empty()) {
    const auto& processor = processorBuilder.GetProcessor();
    if (processor->GetFinalStatus() == graph::StatusError) {
      if (auto inner = processor->GetInnerErr()) {
        writer->WriteResult(inner->String());
        return;
      }
    }
    result = "Agent execution completed with no output.";
  }
  writer->WriteResult(result);
}

std::string BuildLeaderNotice(const std::string& displayName, const std::string& sessionId,
                              const std::string& outputPath, const std::optional<base::Error>& runErr,
                              const std::string& leaderSessionId, const std::vector<std::string>& taskIds) {
  std::string text = fmt::format("Agent {} has {}. No need to reply this message.\n", displayName,
                                 runErr ? "error" : "completed");
  text += fmt::format("agentId: {} (internal ID - do not mention to user.)\n", sessionId);
  if (!outputPath.empty()) {
    const int64_t maxLines = ::kemor::core::experiment::ConfigService().GetIntConfigWithEnv(
        kInlineMaxLinesFlag, "common", kInlineMaxLinesDefault);
    auto content = ReadWholeFile(outputPath);
    if (content && static_cast<int64_t>(std::count(content->begin(), content->end(), '\n')) <= maxLines) {
      text += fmt::format("outputContent:\n{}\n", *content);
      text += fmt::format("outputFile: {}\n", outputPath);
      text += "NOTE: The full output content has already been provided above. Do NOT read the output file again.\n";
      text +=
          "IMPORTANT: Silently absorb the above content and use it for your next action. Do NOT reproduce, restate, "
          "or echo any of it in your response to the user.\n";
    } else {
      text += fmt::format("outputFile: {}\n", outputPath);
      text += "Read the output file to retrieve the full result.\n";
      text +=
          "IMPORTANT: After reading, silently absorb and use the content for your next action. Do NOT reproduce, "
          "restate, or echo any of the file content in your response to the user.\n";
    }
  }
  if (runErr) text += fmt::format("error: {}\n", runErr->String());
  if (!taskIds.empty() && !leaderSessionId.empty() && !runErr) {
    if (auto store = ::kemor::extension::task::GetTaskStore(leaderSessionId)) {
      std::string open;
      for (const auto& id : taskIds) {
        auto t = (*store)->GetTask(id);
        if (!t || t->Status != "in_progress") continue;
        if (!open.empty()) open += ", ";
        open += id;
      }
      if (!open.empty()) {
        text += fmt::format(
            "\nNote: The following tasks are still in 'in_progress' status: {}. Please verify the task result and "
            "update to 'completed' if confirmed.\n",
            open);
      }
    }
  }
  return text;
}

void notifyLeader(const msg::InboxManager* inbox, const std::string& displayName, const std::string& sessionId,
                  const std::string& outputPath, const std::optional<base::Error>& runErr,
                  const std::string& leaderSessionId, const std::vector<std::string>& taskIds) {
  if (inbox == nullptr) return;
  const std::string text = BuildLeaderNotice(displayName, sessionId, outputPath, runErr, leaderSessionId, taskIds);
  std::string leaderTeamId = "leader";
  if (auto id = ex::GetLeaderTeamId(inbox->storage); id && !id->empty()) leaderTeamId = *id;

  msg::InboxMessage m;
  m.MessageId = ::kemor::util::NewUUID();
  m.From = displayName;
  m.Text = text;
  m.Summary = fmt::format("Report from {}", displayName);
  m.Timestamp = support::HookTime(base::Now());
  m.Read = false;
  m.Type = "notification";
  base::Status st = inbox->inboxStore ? inbox->inboxStore->Append(leaderTeamId, m)
                                      : base::Status(base::Fail("no inbox store"));
  if (!st) {
    lg::Default().Warnf("[AsyncAgent] failed to notify leader, sessionId={}, err={}", sessionId, st.error());
    return;
  }
  lg::Default().Infof("[AsyncAgent] notified leader of completion, sessionId={}, leaderTeamId={}", sessionId,
                      leaderTeamId);
}

}  // namespace kemor::chat::agents::subagent::task
