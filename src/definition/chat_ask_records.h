#pragma once
// Records of a chat turn between the engine and its clients: the ask with its task contexts, the
// events sent back while the turn runs, the chat and session methods, the stored chat rows, the
// agent tool results and the experts-mode messages.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "definition/chat_records.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

using JsonMap = std::map<std::string, Json>;
using StringMap = std::map<std::string, std::string>;

// In memory only: the commit-message model call.
struct CommitMsgGenerateRequest {
  std::string ChatPrompt;
  std::string RequestId;
  bool Stream = false;
  std::string CustomSystemRoleContent;
  std::string SystemRoleContent;
  JsonMap Parameters;
  std::string AgentId;
};

struct PluginPayloadConfig {
  bool isEnableProjectRule = false;
  bool isEnableAutoMemory = false;
  std::string currentFilePath;
  KEMOR_FIELDS(io("isEnableProjectRule", s.isEnableProjectRule); io("isEnableAutoMemory", s.isEnableAutoMemory);
               io("currentFilePath", s.currentFilePath);)
};
KEMOR_RECORD(PluginPayloadConfig);

struct AskParams {
  std::string requestId;
  std::string chatTask;
  Json chatContext;
  std::string sessionId;
  std::string codeLanguage;
  std::string shellType;
  bool isReply = false;
  int64_t source = 0;
  std::string questionText;
  bool stream = false;
  bool closeTypewriter = false;
  JsonMap extra;
  JsonMap parameters;
  std::string customSystemRoleContent;
  std::string taskDefinitionType;
  JsonMap AttachedInputs;
  std::string sessionType;
  std::string targetAgent;
  std::optional<PluginPayloadConfig> pluginPayloadConfig;
  std::string mode;
  std::string passkey;
  std::string modelQueueType;
  std::optional<Json> workspaceMeta;
  std::optional<Patches> patches;
  std::optional<CustomModelConfig> customModel;
  std::string addUserMessageSessionId;
  KEMOR_FIELDS(io("requestId", s.requestId); io("chatTask", s.chatTask); io.opt("chatContext", s.chatContext);
               io("sessionId", s.sessionId); io.opt("codeLanguage", s.codeLanguage); io.opt("shellType", s.shellType);
               io("isReply", s.isReply); io("source", s.source); io("questionText", s.questionText);
               io("stream", s.stream); io("closeTypewriter", s.closeTypewriter); io("extra", s.extra);
               io("parameters", s.parameters); io.opt("customSystemRoleContent", s.customSystemRoleContent);
               io.opt("taskDefinitionType", s.taskDefinitionType); io("AttachedInputs", s.AttachedInputs);
               io.opt("sessionType", s.sessionType); io("targetAgent", s.targetAgent);
               io.opt("pluginPayloadConfig", s.pluginPayloadConfig); io("mode", s.mode); io("passkey", s.passkey);
               io("modelQueueType", s.modelQueueType); io("workspaceMeta", s.workspaceMeta);
               io("patches", s.patches); io("customModel", s.customModel);
               io("addUserMessageSessionId", s.addUserMessageSessionId);)
};
KEMOR_RECORD(AskParams);

// The remote ask's fields taken straight from the ask: the request id as request, set and record id, task,
// context (when set), reply flag, session, language, source, stream, system role, task definition and
// session types, passkey and custom model.
RemoteChatAsk RemoteChatAskOf(const AskParams& ask);

struct ChatAskExtraParams {
  bool IsFiltered = false;
  bool IsBlocked = false;
  std::string FilterStatus;
  bool EnableWorkspaceRag = false;
  bool EnableKnowledgeRag = false;
  std::vector<int64_t> AcceptChunkIds;
  std::string IntentionType;
  std::string ParsedUserQuery;
  std::string OriginalCode;
  bool IsEnableProjectRule = false;
  std::vector<std::string> imageUrls;
  std::string CommonAgentName;
  KEMOR_FIELDS(io("IsFiltered", s.IsFiltered); io("IsBlocked", s.IsBlocked); io("FilterStatus", s.FilterStatus);
               io("EnableWorkspaceRag", s.EnableWorkspaceRag); io("EnableKnowledgeRag", s.EnableKnowledgeRag);
               io("AcceptChunkIds", s.AcceptChunkIds); io("IntentionType", s.IntentionType);
               io("ParsedUserQuery", s.ParsedUserQuery); io("OriginalCode", s.OriginalCode);
               io("IsEnableProjectRule", s.IsEnableProjectRule); io("imageUrls", s.imageUrls);
               io("CommonAgentName", s.CommonAgentName);)
};
KEMOR_RECORD(ChatAskExtraParams);

struct ChatAskFeature {
  std::string id;
  std::string name;
  std::string type;
  JsonMap extra;
  KEMOR_FIELDS(io("id", s.id); io("name", s.name); io("type", s.type); io("extra", s.extra);)
};
KEMOR_RECORD(ChatAskFeature);

struct BaseChatContext {
  std::string text;
  std::string code;
  std::vector<std::string> workspaceLanguages;
  std::string language;
  std::string localeLang;
  std::string preferredLanguage;
  std::vector<ChatAskFeature> features;
  std::string activeFilePath;
  JsonMap extra;
  KEMOR_FIELDS(io("text", s.text); io.opt("code", s.code); io("workspaceLanguages", s.workspaceLanguages);
               io("language", s.language); io("localeLang", s.localeLang);
               io("preferredLanguage", s.preferredLanguage); io("features", s.features);
               io.opt("activeFilePath", s.activeFilePath); io.opt("extra", s.extra);)
};
KEMOR_RECORD(BaseChatContext);

struct RawConfig {
  BaseChatContext chatContext;
  PluginPayloadConfig pluginPayloadConfig;
  KEMOR_FIELDS(io("chatContext", s.chatContext); io("pluginPayloadConfig", s.pluginPayloadConfig);)
};
KEMOR_RECORD(RawConfig);

struct CustomModelExtra {
  std::string key;
  KEMOR_FIELDS(io("key", s.key);)
};
KEMOR_RECORD(CustomModelExtra);

struct PreferredModelInfo {
  std::string preferred_model;
  std::string reasoning_effort;
  int64_t gmt_create = 0;
  KEMOR_FIELDS(io("preferred_model", s.preferred_model); io.opt("reasoning_effort", s.reasoning_effort);
               io("gmt_create", s.gmt_create);)
};
KEMOR_RECORD(PreferredModelInfo);

struct ModelQueueStatusResult {
  std::string requestId;
  std::string sessionId;
  std::string sessionType;
  std::string mode;
  bool isQueued = false;
  std::string modelKey;
  std::string queueType;
  int64_t queueCount = 0;
  int64_t waitTime = 0;
  std::string passkey;
  bool serviceAvailable = false;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("sessionType", s.sessionType);
               io("mode", s.mode); io("isQueued", s.isQueued); io("modelKey", s.modelKey);
               io("queueType", s.queueType); io("queueCount", s.queueCount); io("waitTime", s.waitTime);
               io("passkey", s.passkey); io("serviceAvailable", s.serviceAvailable);)
};
KEMOR_RECORD(ModelQueueStatusResult);

struct AskResult {
  std::string requestId;
  std::string ErrorMsg;
  bool isSuccess = false;
  std::string status;
  std::optional<ModelQueueStatusResult> modelQueueStatus;
  JsonMap answer;
  KEMOR_FIELDS(io.opt("requestId", s.requestId); io.opt("errorMessage", s.ErrorMsg); io("isSuccess", s.isSuccess);
               io.opt("status", s.status); io.opt("modelQueueStatus", s.modelQueueStatus); io("answer", s.answer);)
};
KEMOR_RECORD(AskResult);

// Chat contexts.

struct FreeInputChatContext : BaseChatContext {
  std::string chatPrompt;
  std::vector<std::string> imageUrls;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io("chatPrompt", s.chatPrompt); io("imageUrls", s.imageUrls);)
};
KEMOR_RECORD(FreeInputChatContext);

struct ErrorMessageWithCodeLine {
  std::string code;
  int64_t lineNumber = 0;
  std::string errorMessage;
  KEMOR_FIELDS(io("code", s.code); io("lineNumber", s.lineNumber); io("errorMessage", s.errorMessage);)
};
KEMOR_RECORD(ErrorMessageWithCodeLine);

struct CodeProblemChatContext : BaseChatContext {
  std::string filePath;
  std::string fileCode;
  std::vector<ErrorMessageWithCodeLine> errorMessageWithCodeLines;
  std::vector<std::string> dependencies;
  std::vector<std::string> errorMessages;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io("filePath", s.filePath); io("fileCode", s.fileCode);
               io("errorMessageWithCodeLines", s.errorMessageWithCodeLines); io("dependencies", s.dependencies);
               io("errorMessages", s.errorMessages);)
};
KEMOR_RECORD(CodeProblemChatContext);

// `selectionRange` is an editor range kept as its JSON value.
struct ReferencedCodeChatContext : BaseChatContext {
  std::optional<Json> selectionRange;
  std::string fileCode;
  std::string filePath;
  std::string fileName;
  std::vector<CodeReference> referenceCodes;
  std::string contextCode;
  std::vector<std::string> definitions;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io.opt("selectionRange", s.selectionRange);
               io.opt("fileCode", s.fileCode); io.opt("filePath", s.filePath); io.opt("fileName", s.fileName);
               io.opt("referenceCodes", s.referenceCodes); io.opt("contextCode", s.contextCode);
               io.opt("definitions", s.definitions);)
};
KEMOR_RECORD(ReferencedCodeChatContext);

struct TestcaseGenerationChatContext : BaseChatContext {
  std::string selectionCode;
  std::optional<Json> selectionRange;
  std::string fileCode;
  std::string filePath;
  std::string fileName;
  std::string modulePath;
  std::vector<CodeReference> referenceCodes;
  std::string testCode;
  std::string testImports;
  std::string testPackage;
  std::vector<std::string> testDefinitions;
  std::vector<std::string> labels;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io.opt("selectionCode", s.selectionCode);
               io.opt("selectionRange", s.selectionRange); io.opt("fileCode", s.fileCode);
               io.opt("filePath", s.filePath); io.opt("fileName", s.fileName); io.opt("modulePath", s.modulePath);
               io.opt("referenceCodes", s.referenceCodes); io.opt("testCode", s.testCode);
               io.opt("testImports", s.testImports); io.opt("testPackage", s.testPackage);
               io.opt("testDefinitions", s.testDefinitions); io.opt("labels", s.labels);)
};
KEMOR_RECORD(TestcaseGenerationChatContext);

struct TerminalExplainFixChatContext : BaseChatContext {
  std::string terminalContent;
  std::string env;
  std::string fileCode;
  std::string fileLanguage;
  std::string filePath;
  std::optional<Json> selectionRange;
  Json sourceCode;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io("terminalContent", s.terminalContent); io.opt("env", s.env);
               io("fileCode", s.fileCode); io("fileLanguage", s.fileLanguage); io("filePath", s.filePath);
               io.opt("selectionRange", s.selectionRange); io("sourceCode", s.sourceCode);)
};
KEMOR_RECORD(TerminalExplainFixChatContext);

struct TerminalCommandGenerationChatContext : BaseChatContext {
  std::string terminalLanguage;
  std::string env;
  std::string filePath;
  KEMOR_FIELDS(BaseChatContext::Fields(s, io); io("terminalLanguage", s.terminalLanguage); io.opt("env", s.env);
               io("filePath", s.filePath);)
};
KEMOR_RECORD(TerminalCommandGenerationChatContext);

struct ErrorInfoAskChatContext : BaseChatContext {
  KEMOR_FIELDS(BaseChatContext::Fields(s, io);)
};
KEMOR_RECORD(ErrorInfoAskChatContext);

// Requests and replies of the model service.

struct RemoteChatLikeRequest {
  std::string request_id;
  std::string session_id;
  int64_t like = 0;
  KEMOR_FIELDS(io("request_id", s.request_id); io("session_id", s.session_id); io("like", s.like);)
};
KEMOR_RECORD(RemoteChatLikeRequest);

struct RemoteChatSystemEventRequest {
  std::string request_id;
  std::string session_id;
  std::string system_event;
  KEMOR_FIELDS(io("request_id", s.request_id); io("session_id", s.session_id); io("system_event", s.system_event);)
};
KEMOR_RECORD(RemoteChatSystemEventRequest);

struct LlmOutput {
  std::string finish_reason;
  std::string text;
  KEMOR_FIELDS(io("finish_reason", s.finish_reason); io("text", s.text);)
};
KEMOR_RECORD(LlmOutput);

struct LlmResponse {
  LlmOutput output;
  LlmUsage usage;
  std::string request_id;
  KEMOR_FIELDS(io("output", s.output); io("usage", s.usage); io("request_id", s.request_id);)
};
KEMOR_RECORD(LlmResponse);

struct LlmError {
  std::string code;
  Json param;
  std::string message;
  std::string type;
  KEMOR_FIELDS(io("code", s.code); io("param", s.param); io("message", s.message); io("type", s.type);)
};
KEMOR_RECORD(LlmError);

struct LlmErrorResponse {
  LlmError error;
  std::string id;
  std::string request_id;
  KEMOR_FIELDS(io("error", s.error); io("id", s.id); io("request_id", s.request_id);)
};
KEMOR_RECORD(LlmErrorResponse);

struct LlmProxyErrorResponse {
  std::string code;
  std::string message;
  std::string request_id;
  std::string type;
  std::string details;
  KEMOR_FIELDS(io("code", s.code); io("message", s.message); io("request_id", s.request_id); io("type", s.type);
               io("details", s.details);)
};
KEMOR_RECORD(LlmProxyErrorResponse);

// Chat events sent to the client.

struct ChatStart {
  std::string requestId;
  std::string sessionId;
  std::string sessionType;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("sessionType", s.sessionType);)
};
KEMOR_RECORD(ChatStart);

struct ChatAnswer {
  std::string requestId;
  std::string sessionId;
  std::string text;
  bool overwrite = false;
  bool isFiltered = false;
  int64_t timestamp = 0;
  JsonMap extra;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("text", s.text);
               io("overwrite", s.overwrite); io("isFiltered", s.isFiltered); io("timestamp", s.timestamp);
               io("extra", s.extra);)
};
KEMOR_RECORD(ChatAnswer);

struct ChatThink {
  std::string requestId;
  std::string sessionId;
  std::string text;
  int64_t timestamp = 0;
  std::string step;
  JsonMap extra;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("text", s.text);
               io("timestamp", s.timestamp); io("step", s.step); io("extra", s.extra);)
};
KEMOR_RECORD(ChatThink);

struct ChatFinish {
  std::string requestId;
  std::string sessionId;
  std::string sessionType;
  std::string reason;
  std::string fullAnswer;
  int64_t statusCode = 0;
  JsonMap extra;
  bool Canceled = false;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("sessionType", s.sessionType);
               io("reason", s.reason); io("fullAnswer", s.fullAnswer); io("statusCode", s.statusCode);
               io("extra", s.extra); io("Canceled", s.Canceled);)
};
KEMOR_RECORD(ChatFinish);

struct ChatNotification {
  std::string notificationType;
  Json extras;
  KEMOR_FIELDS(io("notificationType", s.notificationType); io("extras", s.extras);)
};
KEMOR_RECORD(ChatNotification);

struct ChatNotifications {
  std::string requestId;
  std::string sessionId;
  std::string sessionType;
  std::vector<ChatNotification> notifications;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("sessionType", s.sessionType);
               io("notifications", s.notifications);)
};
KEMOR_RECORD(ChatNotifications);

struct ChatNotifier {
  std::string sessionId;
  std::string requestId;
  std::string notifyType;
  std::string processType;
  Json data;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("notifyType", s.notifyType);
               io("processType", s.processType); io("data", s.data);)
};
KEMOR_RECORD(ChatNotifier);

struct ChatProcessStep {
  std::string sessionId;
  std::string requestId;
  std::string step;
  std::string description;
  std::string status;
  Json result;
  std::string message;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("step", s.step);
               io("description", s.description); io("status", s.status); io("result", s.result);
               io("message", s.message);)
};
KEMOR_RECORD(ChatProcessStep);

struct ChatMessageStage {
  std::string sessionId;
  std::string requestId;
  std::string messageId;
  int64_t timestamp = 0;
  std::string stage;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("messageId", s.messageId);
               io("timestamp", s.timestamp); io("stage", s.stage);)
};
KEMOR_RECORD(ChatMessageStage);

struct ChatFilterTimeout {
  std::string requestId;
  std::string sessionId;
  int64_t statusCode = 0;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("statusCode", s.statusCode);)
};
KEMOR_RECORD(ChatFilterTimeout);

struct ChatFilteringStatus {
  std::string requestId;
  std::string sessionId;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId);)
};
KEMOR_RECORD(ChatFilteringStatus);

struct AskFinishParam {
  std::string model_key;
  std::string queue_type;
  std::string user_id;
  std::string request_set_id;
  int64_t time_consumed = 0;
  KEMOR_FIELDS(io("model_key", s.model_key); io("queue_type", s.queue_type); io("user_id", s.user_id);
               io("request_set_id", s.request_set_id); io("time_consumed", s.time_consumed);)
};
KEMOR_RECORD(AskFinishParam);

struct AgentStateInNoticeParam {
  std::string sessionId;
  std::string requestId;
  std::string noticeType;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("noticeType", s.noticeType);)
};
KEMOR_RECORD(AgentStateInNoticeParam);

struct GenerateStreamContent {
  std::string FullContent;
  KEMOR_FIELDS(io("FullContent", s.FullContent);)
};
KEMOR_RECORD(GenerateStreamContent);

// Chat and session methods.

struct RequestSessionIds {
  std::string requestId;
  std::string sessionId;
};

struct ChatLikeParams {
  std::string requestId;
  std::string sessionId;
  int64_t like = 0;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("like", s.like);)
};
KEMOR_RECORD(ChatLikeParams);

// Results of chat/like, chat/stop, chat/systemEvent.
struct ChatLikeResult {
  std::string requestId;
  std::string sessionId;
  bool isSuccess = false;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("isSuccess", s.isSuccess);)
};
KEMOR_RECORD(ChatLikeResult);
struct ChatStopResult : ChatLikeResult {
  KEMOR_FIELDS(ChatLikeResult::Fields(s, io);)
};
KEMOR_RECORD(ChatStopResult);
struct ChatSystemEventResult : ChatLikeResult {
  KEMOR_FIELDS(ChatLikeResult::Fields(s, io);)
};
KEMOR_RECORD(ChatSystemEventResult);

struct ChatStopParam {
  std::string sessionId;
  std::string requestId;
  std::string ChatMode;
  bool isModelQueuing = false;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("mode", s.ChatMode);
               io("isModelQueuing", s.isModelQueuing);)
};
KEMOR_RECORD(ChatStopParam);

struct ChatSystemEventParams {
  std::string requestId;
  std::string sessionId;
  std::string systemEvent;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("systemEvent", s.systemEvent);)
};
KEMOR_RECORD(ChatSystemEventParams);

struct ReplyRequestParams {
  std::string requestId;
  std::string sessionId;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId);)
};
KEMOR_RECORD(ReplyRequestParams);

struct DisplayTask {
  std::string displayText;
  std::string displayEnText;
  std::string chatTask;
  std::string prompt;
  KEMOR_FIELDS(io("displayText", s.displayText); io("displayEnText", s.displayEnText); io("chatTask", s.chatTask);
               io("prompt", s.prompt);)
};
KEMOR_RECORD(DisplayTask);

struct ChatReplyListResult {
  std::string requestId;
  std::vector<DisplayTask> displayTasks;
  bool isSuccess = false;
  KEMOR_FIELDS(io("requestId", s.requestId); io("displayTasks", s.displayTasks); io("isSuccess", s.isSuccess);)
};
KEMOR_RECORD(ChatReplyListResult);

struct ContextCompactParam {
  std::string sessionId;
  std::string requestId;
  std::string operation;
  std::string mode;
  std::optional<AskParams> ChatParams;
  JsonMap extra;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("operation", s.operation);
               io("mode", s.mode); io("ChatParams", s.ChatParams); io.opt("extra", s.extra);)
};
KEMOR_RECORD(ContextCompactParam);

struct ContextCompactResult {
  std::string sessionId;
  std::string requestId;
  std::string ErrorMsg;
  std::string errorCode;
  bool isSuccess = false;
  int64_t usedTokens = 0;
  int64_t limitTokens = 0;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io.opt("errorMessage", s.ErrorMsg);
               io.opt("errorCode", s.errorCode); io("isSuccess", s.isSuccess); io.opt("usedTokens", s.usedTokens);
               io.opt("limitTokens", s.limitTokens);)
};
KEMOR_RECORD(ContextCompactResult);

struct PromptEnhanceAddedContext {
  std::string type;
  std::string relativePath;
  std::string description;
  KEMOR_FIELDS(io("type", s.type); io("relativePath", s.relativePath); io.opt("description", s.description);)
};
KEMOR_RECORD(PromptEnhanceAddedContext);

struct PromptEnhanceResult {
  std::string sessionId;
  std::string requestId;
  std::string enhancedPrompt;
  bool isSuccess = false;
  std::string statusCode;
  std::string errorMsg;
  std::vector<PromptEnhanceAddedContext> addedContexts;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("enhancedPrompt", s.enhancedPrompt);
               io("isSuccess", s.isSuccess); io("statusCode", s.statusCode); io.opt("errorMsg", s.errorMsg);
               io.opt("addedContexts", s.addedContexts);)
};
KEMOR_RECORD(PromptEnhanceResult);

struct CommitMsgGenerateParam {
  std::string requestId;
  bool stream = false;
  std::vector<std::string> codeDiffs;
  std::vector<std::string> commitMessages;
  std::string preferredLanguage;
  std::optional<PluginPayloadConfig> pluginPayloadConfig;
  KEMOR_FIELDS(io("requestId", s.requestId); io("stream", s.stream); io("codeDiffs", s.codeDiffs);
               io("commitMessages", s.commitMessages); io("preferredLanguage", s.preferredLanguage);
               io.opt("pluginPayloadConfig", s.pluginPayloadConfig);)
};
KEMOR_RECORD(CommitMsgGenerateParam);

struct CommitMsgGenerateResult {
  std::string requestId;
  std::string ErrorMsg;
  bool isSuccess = false;
  KEMOR_FIELDS(io.opt("requestId", s.requestId); io.opt("errorMessage", s.ErrorMsg); io("isSuccess", s.isSuccess);)
};
KEMOR_RECORD(CommitMsgGenerateResult);

struct CommitMsgAnswer {
  std::string requestId;
  std::string text;
  int64_t timestamp = 0;
  KEMOR_FIELDS(io("requestId", s.requestId); io("text", s.text); io("timestamp", s.timestamp);)
};
KEMOR_RECORD(CommitMsgAnswer);

struct CommitMsgFinish {
  std::string requestId;
  std::string reason;
  int64_t statusCode = 0;
  KEMOR_FIELDS(io("requestId", s.requestId); io("reason", s.reason); io("statusCode", s.statusCode);)
};
KEMOR_RECORD(CommitMsgFinish);

struct CancelChatTaskParams {
  std::string id;
  KEMOR_FIELDS(io("id", s.id);)
};
KEMOR_RECORD(CancelChatTaskParams);
struct GetChatTaskParams {
  std::string id;
  KEMOR_FIELDS(io("id", s.id);)
};
KEMOR_RECORD(GetChatTaskParams);

struct ResumeChatTaskParams {
  std::string taskId;
  bool withCustomSetting = false;
  KEMOR_FIELDS(io("taskId", s.taskId); io("withCustomSetting", s.withCustomSetting);)
};
KEMOR_RECORD(ResumeChatTaskParams);

struct TaskInfo {
  std::string TaskId;
  std::string designPath;
  KEMOR_FIELDS(io("id", s.TaskId); io("designPath", s.designPath);)
};
KEMOR_RECORD(TaskInfo);

struct TaskSessionInfo {
  std::string SessionId;
  std::string Mode;
  std::optional<definition::TaskInfo> TaskInfo;
  KEMOR_FIELDS(io("SessionId", s.SessionId); io("Mode", s.Mode); io("TaskInfo", s.TaskInfo);)
};
KEMOR_RECORD(TaskSessionInfo);

struct DeleteSessionChatParam {
  std::string sessionId;
  std::string requestId;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId);)
};
KEMOR_RECORD(DeleteSessionChatParam);

// Params holding only the session id.
struct SessionIdParam {
  std::string sessionId;
  KEMOR_FIELDS(io("sessionId", s.sessionId);)
};
KEMOR_RECORD(SessionIdParam);
struct DeleteSessionParam : SessionIdParam {};
struct GetSessionParam : SessionIdParam {};
struct SessionCloseParam : SessionIdParam {};
struct SessionStopParam : SessionIdParam {};

struct SessionTitleInfo {
  std::string sessionId;
  std::string sessionTitle;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("sessionTitle", s.sessionTitle);)
};
KEMOR_RECORD(SessionTitleInfo);

struct SessionListResult : BaseResult {
  std::vector<std::string> currentSessionIds;
};
void to_json(Json& j, const SessionListResult& v);
void from_json(const Json& j, SessionListResult& v);

// Stored sessions (times are Unix milliseconds).

struct ChatRecord {
  std::string requestId;
  std::string sessionId;
  std::string chatTask;
  std::string chatContext;
  std::string systemRoleContent;
  std::string question;
  std::string answer;
  int64_t likeStatus = 0;
  int64_t gmtCreate = 0;
  int64_t gmtModified = 0;
  int64_t finishStatus = 0;
  std::string filterStatus;
  std::string errorResult;
  std::string codeLanguage;
  std::string extra;
  std::string sessionType;
  std::string summary;
  std::string intentionType;
  std::string reasoningContent;
  std::string mode;
  std::string chatPrompt;
  std::string parentSessionId;
  std::string parentToolCallId;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("chatTask", s.chatTask);
               io("chatContext", s.chatContext); io("systemRoleContent", s.systemRoleContent);
               io("question", s.question); io("answer", s.answer); io("likeStatus", s.likeStatus);
               io("gmtCreate", s.gmtCreate); io("gmtModified", s.gmtModified); io("finishStatus", s.finishStatus);
               io("filterStatus", s.filterStatus); io("errorResult", s.errorResult);
               io("codeLanguage", s.codeLanguage); io("extra", s.extra); io("sessionType", s.sessionType);
               io("summary", s.summary); io("intentionType", s.intentionType);
               io("reasoningContent", s.reasoningContent); io("mode", s.mode); io("chatPrompt", s.chatPrompt);
               io("parentSessionId", s.parentSessionId); io("parentToolCallId", s.parentToolCallId);)
  KEMOR_TEMPLATE_FIELDS(f("RequestId", s.requestId); f("SessionId", s.sessionId); f("ChatTask", s.chatTask);
                        f("Question", s.question); f("Answer", s.answer); f("Mode", s.mode);
                        f("Summary", s.summary); f("CodeLanguage", s.codeLanguage);)
};
KEMOR_RECORD(ChatRecord);
KEMOR_TEMPLATE_RECORD(ChatRecord);

struct ChatSession {
  std::string orgId;
  std::string userId;
  std::string userName;
  std::string sessionId;
  std::string sessionTitle;
  std::string projectId;
  std::string projectUri;
  std::string projectName;
  int64_t gmtCreate = 0;
  int64_t gmtModified = 0;
  std::vector<ChatRecord> chatRecords;  // not stored
  std::string sessionType;
  std::string mode;
  std::string version;
  std::string preferredModelInfo;
  std::string stopReason;
  std::string extra;
  std::string parentSessionId;
  std::string parentToolCallId;
  KEMOR_FIELDS(io("orgId", s.orgId); io("userId", s.userId); io("userName", s.userName);
               io("sessionId", s.sessionId); io("sessionTitle", s.sessionTitle); io("projectId", s.projectId);
               io("projectUri", s.projectUri); io("projectName", s.projectName); io("gmtCreate", s.gmtCreate);
               io("gmtModified", s.gmtModified); io("chatRecords", s.chatRecords);
               io("sessionType", s.sessionType); io("mode", s.mode); io("version", s.version);
               io("preferredModelInfo", s.preferredModelInfo); io("stopReason", s.stopReason);
               io("extra", s.extra); io("parentSessionId", s.parentSessionId);
               io("parentToolCallId", s.parentToolCallId);)
};
KEMOR_RECORD(ChatSession);

struct ChatMessage {
  std::string id;
  std::string requestId;
  std::string sessionId;
  std::string role;
  std::string content;
  std::string summary;
  int64_t summaryModified = 0;
  int64_t summaryTrigger = 0;
  std::string toolResult;
  std::string tokenInfo;
  std::string modelInfo;
  int64_t gmtCreate = 0;
  std::string extra;
  KEMOR_FIELDS(io("id", s.id); io("requestId", s.requestId); io("sessionId", s.sessionId); io("role", s.role);
               io("content", s.content); io("summary", s.summary); io("summaryModified", s.summaryModified);
               io("summaryTrigger", s.summaryTrigger); io("toolResult", s.toolResult);
               io("tokenInfo", s.tokenInfo); io("modelInfo", s.modelInfo); io("gmtCreate", s.gmtCreate);
               io("extra", s.extra);)
};
KEMOR_RECORD(ChatMessage);

struct TaskTree {
  std::string sessionId;
  std::string taskTreeJson;
  int64_t gmtCreate = 0;
  int64_t gmtModified = 0;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("taskTreeJson", s.taskTreeJson); io("gmtCreate", s.gmtCreate);
               io("gmtModified", s.gmtModified);)
};
KEMOR_RECORD(TaskTree);

// Tool calls and tool results.

struct ToolConfirmRequest {
  std::string sessionId;
  std::string requestId;
  std::string toolCallId;
  bool approval = false;
  StringMap meta;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("toolCallId", s.toolCallId);
               io("approval", s.approval); io("meta", s.meta);)
};
KEMOR_RECORD(ToolConfirmRequest);

struct AgentStepConfirmResult {
  std::string requestId;
  std::string errorMessage;
  bool successful = false;
  KEMOR_FIELDS(io("requestId", s.requestId); io("errorMessage", s.errorMessage); io("successful", s.successful);)
};
KEMOR_RECORD(AgentStepConfirmResult);

// `ToolCall` is the agent's tool call, kept as its JSON value.
struct ToolParseEvent {
  std::string Type;
  std::optional<Json> ToolCall;
  JsonMap Extra;
  KEMOR_FIELDS(io("Type", s.Type); io("ToolCall", s.ToolCall); io("Extra", s.Extra);)
};
KEMOR_RECORD(ToolParseEvent);

struct AddOrUpdateResult {
  std::string ID;
  bool Success = false;
  std::string Message;
  std::string Action;
  KEMOR_FIELDS(io("ID", s.ID); io("Success", s.Success); io("Message", s.Message); io("Action", s.Action);)
};
KEMOR_RECORD(AddOrUpdateResult);

struct DetailPlan {
  std::string taskTreeJson;
  std::string markdownContent;
  KEMOR_FIELDS(io("taskTreeJson", s.taskTreeJson); io("markdownContent", s.markdownContent);)
};
KEMOR_RECORD(DetailPlan);

struct PlanInfo {
  std::string plan_file_path;
  std::string overview;
  KEMOR_FIELDS(io("plan_file_path", s.plan_file_path); io("overview", s.overview);)
};
KEMOR_RECORD(PlanInfo);

struct ToolTasksResult {
  std::vector<AddOrUpdateResult> results;
  DetailPlan detailPlan;
  KEMOR_FIELDS(io("results", s.results); io("detailPlan", s.detailPlan);)
};
KEMOR_RECORD(ToolTasksResult);
struct ToolAddTasksResult : ToolTasksResult {};
struct ToolUpdateTasksResult : ToolTasksResult {};
struct ToolTodoWriteResult : ToolTasksResult {};

struct ToolAskUserQuestionResult {
  StringMap answer;
  bool approve = false;
  KEMOR_FIELDS(io("answer", s.answer); io("approve", s.approve);)
};
KEMOR_RECORD(ToolAskUserQuestionResult);

struct ToolAskUserResponse {
  std::string question;
  KEMOR_FIELDS(io("question", s.question);)
};
KEMOR_RECORD(ToolAskUserResponse);

struct ToolFetchContentResult {
  std::string url;
  KEMOR_FIELDS(io.opt("url", s.url);)
};
KEMOR_RECORD(ToolFetchContentResult);

struct ToolFetchRuleResult {
  std::string rule_name;
  StringMap metadata;
  KEMOR_FIELDS(io("rule_name", s.rule_name); io("metadata", s.metadata);)
};
KEMOR_RECORD(ToolFetchRuleResult);

struct ToolRunPreviewResult {
  std::string url;
  std::string name;
  std::string proxyUrl;
  KEMOR_FIELDS(io("url", s.url); io("name", s.name); io("proxyUrl", s.proxyUrl);)
};
KEMOR_RECORD(ToolRunPreviewResult);

struct ToolSwitchModeResult {
  std::string target_mode_id;
  std::string explanation;
  bool approved = false;
  KEMOR_FIELDS(io("target_mode_id", s.target_mode_id); io("explanation", s.explanation);
               io("approved", s.approved);)
};
KEMOR_RECORD(ToolSwitchModeResult);

struct ToolWebSearchResult {
  std::string title;
  std::string link;
  std::string hostname;
  KEMOR_FIELDS(io("title", s.title); io("link", s.link); io("hostname", s.hostname);)
};
KEMOR_RECORD(ToolWebSearchResult);

struct TeamTaskDetail {
  std::string id;
  std::string subject;
  std::string status;
  std::string owner;
  std::vector<std::string> blockedBy;
  KEMOR_FIELDS(io("id", s.id); io("subject", s.subject); io("status", s.status); io("owner", s.owner);
               io("blockedBy", s.blockedBy);)
};
KEMOR_RECORD(TeamTaskDetail);

struct TeamTaskInfo {
  std::vector<TeamTaskDetail> taskList;
  KEMOR_FIELDS(io("taskList", s.taskList);)
};
KEMOR_RECORD(TeamTaskInfo);

// Experts mode.

struct ExpertsConsumedMessage {
  std::string messageId;
  int64_t timestamp = 0;
  std::string summary;
  KEMOR_FIELDS(io("messageId", s.messageId); io("timestamp", s.timestamp); io("summary", s.summary);)
};
KEMOR_RECORD(ExpertsConsumedMessage);

struct ExpertsUserMessagesConsumedEvent {
  std::string sessionId;
  std::vector<ExpertsConsumedMessage> messages;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("messages", s.messages);)
};
KEMOR_RECORD(ExpertsUserMessagesConsumedEvent);

struct ExpertsDeleteUserMessageParams {
  std::string sessionId;
  std::string messageId;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("messageId", s.messageId);)
};
KEMOR_RECORD(ExpertsDeleteUserMessageParams);

struct ExpertsSkillMemoryItem {
  std::string memoryId;
  std::string skillName;
  std::string skillDesc;
  KEMOR_FIELDS(io("memoryId", s.memoryId); io("skillName", s.skillName); io("skillDesc", s.skillDesc);)
};
KEMOR_RECORD(ExpertsSkillMemoryItem);

struct ExpertsSkillMemoryExtractedEvent {
  std::string requestId;
  std::string sessionId;
  std::vector<ExpertsSkillMemoryItem> skills;
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("skills", s.skills);)
};
KEMOR_RECORD(ExpertsSkillMemoryExtractedEvent);

}  // namespace kemor::definition
