#include "definition/chat_ask_records.h"

#include "util/record_io.h"
#include "util/texttemplate/reflect.h"

namespace kemor::definition {

void to_json(Json& j, const SessionListResult& v) {
  to_json(j, static_cast<const BaseResult&>(v));
  j["currentSessionIds"] = util::record::ToJson(v.currentSessionIds);
}

void from_json(const Json& j, SessionListResult& v) {
  from_json(j, static_cast<BaseResult&>(v));
  util::record::Reader r{j};
  r("currentSessionIds", v.currentSessionIds);
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(PluginPayloadConfig)
KEMOR_RECORD_JSON(AskParams)
KEMOR_RECORD_JSON(ChatAskExtraParams)
KEMOR_RECORD_JSON(ChatAskFeature)
KEMOR_RECORD_JSON(BaseChatContext)
KEMOR_RECORD_JSON(RawConfig)
KEMOR_RECORD_JSON(CustomModelExtra)
KEMOR_RECORD_JSON(PreferredModelInfo)
KEMOR_RECORD_JSON(ModelQueueStatusResult)
KEMOR_RECORD_JSON(AskResult)
KEMOR_RECORD_JSON(FreeInputChatContext)
KEMOR_RECORD_JSON(ErrorMessageWithCodeLine)
KEMOR_RECORD_JSON(CodeProblemChatContext)
KEMOR_RECORD_JSON(ReferencedCodeChatContext)
KEMOR_RECORD_JSON(TestcaseGenerationChatContext)
KEMOR_RECORD_JSON(TerminalExplainFixChatContext)
KEMOR_RECORD_JSON(TerminalCommandGenerationChatContext)
KEMOR_RECORD_JSON(ErrorInfoAskChatContext)
KEMOR_RECORD_JSON(RemoteChatLikeRequest)
KEMOR_RECORD_JSON(RemoteChatSystemEventRequest)
KEMOR_RECORD_JSON(LlmOutput)
KEMOR_RECORD_JSON(LlmResponse)
KEMOR_RECORD_JSON(LlmError)
KEMOR_RECORD_JSON(LlmErrorResponse)
KEMOR_RECORD_JSON(LlmProxyErrorResponse)
KEMOR_RECORD_JSON(ChatStart)
KEMOR_RECORD_JSON(ChatAnswer)
KEMOR_RECORD_JSON(ChatThink)
KEMOR_RECORD_JSON(ChatFinish)
KEMOR_RECORD_JSON(ChatNotification)
KEMOR_RECORD_JSON(ChatNotifications)
KEMOR_RECORD_JSON(ChatNotifier)
KEMOR_RECORD_JSON(ChatProcessStep)
KEMOR_RECORD_JSON(ChatMessageStage)
KEMOR_RECORD_JSON(ChatFilterTimeout)
KEMOR_RECORD_JSON(ChatFilteringStatus)
KEMOR_RECORD_JSON(AskFinishParam)
KEMOR_RECORD_JSON(AgentStateInNoticeParam)
KEMOR_RECORD_JSON(GenerateStreamContent)
KEMOR_RECORD_JSON(ChatLikeParams)
KEMOR_RECORD_JSON(ChatLikeResult)
KEMOR_RECORD_JSON(ChatStopResult)
KEMOR_RECORD_JSON(ChatSystemEventResult)
KEMOR_RECORD_JSON(ChatStopParam)
KEMOR_RECORD_JSON(ChatSystemEventParams)
KEMOR_RECORD_JSON(ReplyRequestParams)
KEMOR_RECORD_JSON(DisplayTask)
KEMOR_RECORD_JSON(ChatReplyListResult)
KEMOR_RECORD_JSON(ContextCompactParam)
KEMOR_RECORD_JSON(ContextCompactResult)
KEMOR_RECORD_JSON(PromptEnhanceAddedContext)
KEMOR_RECORD_JSON(PromptEnhanceResult)
KEMOR_RECORD_JSON(CommitMsgGenerateParam)
KEMOR_RECORD_JSON(CommitMsgGenerateResult)
KEMOR_RECORD_JSON(CommitMsgAnswer)
KEMOR_RECORD_JSON(CommitMsgFinish)
KEMOR_RECORD_JSON(CancelChatTaskParams)
KEMOR_RECORD_JSON(GetChatTaskParams)
KEMOR_RECORD_JSON(ResumeChatTaskParams)
KEMOR_RECORD_JSON(TaskInfo)
KEMOR_RECORD_JSON(TaskSessionInfo)
KEMOR_RECORD_JSON(DeleteSessionChatParam)
KEMOR_RECORD_JSON(SessionIdParam)
KEMOR_RECORD_JSON(SessionTitleInfo)
KEMOR_RECORD_JSON(ChatRecord)
KEMOR_TEMPLATE_RECORD_DEFINE(ChatRecord, "definition.ChatRecord")
KEMOR_RECORD_JSON(ChatSession)
KEMOR_RECORD_JSON(ChatMessage)
KEMOR_RECORD_JSON(TaskTree)
KEMOR_RECORD_JSON(ToolConfirmRequest)
KEMOR_RECORD_JSON(AgentStepConfirmResult)
KEMOR_RECORD_JSON(ToolParseEvent)
KEMOR_RECORD_JSON(AddOrUpdateResult)
KEMOR_RECORD_JSON(DetailPlan)
KEMOR_RECORD_JSON(PlanInfo)
KEMOR_RECORD_JSON(ToolTasksResult)
KEMOR_RECORD_JSON(ToolAskUserQuestionResult)
KEMOR_RECORD_JSON(ToolAskUserResponse)
KEMOR_RECORD_JSON(ToolFetchContentResult)
KEMOR_RECORD_JSON(ToolFetchRuleResult)
KEMOR_RECORD_JSON(ToolRunPreviewResult)
KEMOR_RECORD_JSON(ToolSwitchModeResult)
KEMOR_RECORD_JSON(ToolWebSearchResult)
KEMOR_RECORD_JSON(TeamTaskDetail)
KEMOR_RECORD_JSON(TeamTaskInfo)
KEMOR_RECORD_JSON(ExpertsConsumedMessage)
KEMOR_RECORD_JSON(ExpertsUserMessagesConsumedEvent)
KEMOR_RECORD_JSON(ExpertsDeleteUserMessageParams)
KEMOR_RECORD_JSON(ExpertsSkillMemoryItem)
KEMOR_RECORD_JSON(ExpertsSkillMemoryExtractedEvent)

RemoteChatAsk RemoteChatAskOf(const AskParams& ask) {
  RemoteChatAsk r;
  r.request_id = r.request_set_id = r.chat_record_id = ask.requestId;
  r.chat_task = ask.chatTask;
  if (!ask.chatContext.is_null()) r.chat_context = ask.chatContext;
  r.is_reply = ask.isReply;
  r.session_id = ask.sessionId;
  r.code_language = ask.codeLanguage;
  r.source = ask.source;
  r.stream = ask.stream;
  r.custom_system_role_content = ask.customSystemRoleContent;
  r.task_definition_type = ask.taskDefinitionType;
  r.session_type = ask.sessionType;
  r.passkey = ask.passkey;
  r.custom_model = ask.customModel;
  return r;
}

}  // namespace kemor::definition
