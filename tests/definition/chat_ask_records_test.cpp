#include "definition/chat_ask_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "golden.h"

namespace kemor::definition {
namespace {

using testing::Golden;
using testing::Reencode;

TEST(ChatAskRecords, GoldenTexts) {
  const Golden cases[] = {
      {"AskParams", Reencode<AskParams>,
       R"({"requestId":"r","chatTask":"FREE_INPUT","chatContext":{"text":"t"},"sessionId":"s","codeLanguage":"go",)"
       R"("shellType":"zsh","isReply":true,"source":2,"questionText":"q","stream":true,"closeTypewriter":true,)"
       R"("extra":{"a":1},"parameters":{"temperature":0.5},"customSystemRoleContent":"sys","taskDefinitionType":"custom",)"
       R"("AttachedInputs":{"x":"y"},"sessionType":"chat","targetAgent":"agent","pluginPayloadConfig":{"isEnableProjectRule":true,)"
       R"("isEnableAutoMemory":false,"currentFilePath":"/a.go"},"mode":"agent","passkey":"p","modelQueueType":"q",)"
       R"("workspaceMeta":{"k":1},"patches":{"sys":[{"action":"add","position":1}]},)"
       R"("customModel":{"provider":"p","model":"m","parameters":{},"is_vl":false,"is_reasoning":true,"max_input_tokens":3},)"
       R"("addUserMessageSessionId":"u"})",
       R"({"requestId":"","chatTask":"","sessionId":"","isReply":false,"source":0,"questionText":"","stream":false,)"
       R"("closeTypewriter":false,"extra":null,"parameters":null,"AttachedInputs":null,"targetAgent":"","mode":"",)"
       R"("passkey":"","modelQueueType":"","workspaceMeta":null,"patches":null,"customModel":null,"addUserMessageSessionId":""})"},
      {"BaseChatContext", Reencode<BaseChatContext>,
       R"({"text":"t","code":"c","workspaceLanguages":["go"],"language":"go","localeLang":"en","preferredLanguage":"zh",)"
       R"("features":[{"id":"1","name":"n","type":"t","extra":{"e":true}}],"activeFilePath":"/f","extra":{"x":1}})",
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null})"},
      {"CodeProblemChatContext", Reencode<CodeProblemChatContext>,
       R"({"text":"t","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null,)"
       R"("filePath":"f","fileCode":"c","errorMessageWithCodeLines":[{"code":"x","lineNumber":3,"errorMessage":"e"}],)"
       R"("dependencies":["d"],"errorMessages":["m"]})",
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null,)"
       R"("filePath":"","fileCode":"","errorMessageWithCodeLines":null,"dependencies":null,"errorMessages":null})"},
      {"ReferencedCodeChatContext", Reencode<ReferencedCodeChatContext>,
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null,)"
       R"("selectionRange":{"start":{"line":1,"character":0}},"fileCode":"fc","filePath":"fp","fileName":"fn",)"
       R"("referenceCodes":[{"filePath":"a","fileName":"b","code":"c","key":"k","modulePath":"m","type":"t"}],)"
       R"("contextCode":"cc","definitions":["d"]})",
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null})"},
      {"TerminalExplainFixChatContext", Reencode<TerminalExplainFixChatContext>,
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null,)"
       R"("terminalContent":"tc","env":"e","fileCode":"","fileLanguage":"","filePath":"","sourceCode":[1]})",
       R"({"text":"","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"","features":null,)"
       R"("terminalContent":"","fileCode":"","fileLanguage":"","filePath":"","sourceCode":null})"},
      {"AskResult", Reencode<AskResult>,
       R"({"requestId":"r","errorMessage":"bad","isSuccess":false,"status":"queued","modelQueueStatus":{"requestId":"r",)"
       R"("sessionId":"s","sessionType":"chat","mode":"agent","isQueued":true,"modelKey":"k","queueType":"q",)"
       R"("queueCount":4,"waitTime":9,"passkey":"p","serviceAvailable":true},"answer":{"a":"b"}})",
       R"({"isSuccess":false,"answer":null})"},
      {"ChatFinish", Reencode<ChatFinish>,
       R"({"requestId":"r","sessionId":"s","sessionType":"chat","reason":"success","fullAnswer":"all","statusCode":200,)"
       R"("extra":{"k":"v"},"Canceled":true})",
       R"({"requestId":"","sessionId":"","sessionType":"","reason":"","fullAnswer":"","statusCode":0,"extra":null,"Canceled":false})"},
      {"ChatNotifications", Reencode<ChatNotifications>,
       R"({"requestId":"r","sessionId":"s","sessionType":"chat","notifications":[{"notificationType":"n","extras":{"a":[1]}}]})",
       R"({"requestId":"","sessionId":"","sessionType":"","notifications":null})"},
      {"ChatStopParam", Reencode<ChatStopParam>, R"({"sessionId":"s","requestId":"r","mode":"agent","isModelQueuing":true})",
       R"({"sessionId":"","requestId":"","mode":"","isModelQueuing":false})"},
      {"ContextCompactParam", Reencode<ContextCompactParam>,
       R"({"sessionId":"s","requestId":"r","operation":"compact","mode":"agent","ChatParams":{"requestId":"r","chatTask":"",)"
       R"("sessionId":"s","isReply":false,"source":0,"questionText":"","stream":false,"closeTypewriter":false,"extra":null,)"
       R"("parameters":null,"AttachedInputs":null,"targetAgent":"","mode":"","passkey":"","modelQueueType":"",)"
       R"("workspaceMeta":null,"patches":null,"customModel":null,"addUserMessageSessionId":""},"extra":{"x":1}})",
       R"({"sessionId":"","requestId":"","operation":"","mode":"","ChatParams":null})"},
      {"ContextCompactResult", Reencode<ContextCompactResult>,
       R"({"sessionId":"s","requestId":"r","errorMessage":"e","errorCode":"c","isSuccess":true,"usedTokens":10,"limitTokens":20})",
       R"({"sessionId":"","requestId":"","isSuccess":false})"},
      {"PromptEnhanceResult", Reencode<PromptEnhanceResult>,
       R"({"sessionId":"s","requestId":"r","enhancedPrompt":"p","isSuccess":true,"statusCode":"200","errorMsg":"e",)"
       R"("addedContexts":[{"type":"file","relativePath":"a/b","description":"d"},{"type":"dir","relativePath":"c"}]})",
       R"({"sessionId":"","requestId":"","enhancedPrompt":"","isSuccess":false,"statusCode":""})"},
      {"CommitMsgGenerateResult", Reencode<CommitMsgGenerateResult>, R"({"requestId":"r","errorMessage":"e","isSuccess":true})",
       R"({"isSuccess":false})"},
      {"TaskSessionInfo", Reencode<TaskSessionInfo>,
       R"({"SessionId":"s","Mode":"quest","TaskInfo":{"id":"t1","designPath":"/d.md"}})",
       R"({"SessionId":"","Mode":"","TaskInfo":null})"},
      {"ChatSession", Reencode<ChatSession>,
       R"({"orgId":"o","userId":"u","userName":"n","sessionId":"s","sessionTitle":"t","projectId":"p","projectUri":"file:///p",)"
       R"("projectName":"pn","gmtCreate":1700000000000,"gmtModified":1700000000001,"chatRecords":[{"requestId":"r",)"
       R"("sessionId":"s","chatTask":"FREE_INPUT","chatContext":"{}","systemRoleContent":"","question":"q","answer":"a",)"
       R"("likeStatus":1,"gmtCreate":1,"gmtModified":2,"finishStatus":0,"filterStatus":"","errorResult":"","codeLanguage":"",)"
       R"("extra":"","sessionType":"chat","summary":"","intentionType":"","reasoningContent":"","mode":"","chatPrompt":"",)"
       R"("parentSessionId":"","parentToolCallId":""}],"sessionType":"chat","mode":"agent","version":"3",)"
       R"("preferredModelInfo":"{}","stopReason":"","extra":"","parentSessionId":"ps","parentToolCallId":"pt"})",
       ""},
      {"ToolConfirmRequest", Reencode<ToolConfirmRequest>,
       R"({"sessionId":"s","requestId":"r","toolCallId":"t","approval":true,"meta":{"k":"v"}})",
       R"({"sessionId":"","requestId":"","toolCallId":"","approval":false,"meta":null})"},
      {"ToolParseEvent", Reencode<ToolParseEvent>, R"({"Type":"tool_call","ToolCall":{"id":"c"},"Extra":{"a":1}})",
       R"({"Type":"","ToolCall":null,"Extra":null})"},
      {"ToolTodoWriteResult", Reencode<ToolTodoWriteResult>,
       R"({"results":[{"ID":"1","Success":true,"Message":"m","Action":"add"}],"detailPlan":{"taskTreeJson":"{}","markdownContent":"md"}})",
       R"({"results":null,"detailPlan":{"taskTreeJson":"","markdownContent":""}})"},
      {"ToolFetchContentResult", Reencode<ToolFetchContentResult>, R"({"url":"https://x"})", R"({})"},
      {"TeamTaskInfo", Reencode<TeamTaskInfo>,
       R"({"taskList":[{"id":"1","subject":"s","status":"open","owner":"o","blockedBy":["2"]}]})", R"({"taskList":null})"},
      {"ExpertsSkillMemoryExtractedEvent", Reencode<ExpertsSkillMemoryExtractedEvent>,
       R"({"requestId":"r","sessionId":"s","skills":[{"memoryId":"m","skillName":"n","skillDesc":"d"}]})",
       R"({"requestId":"","sessionId":"","skills":null})"},
      {"LlmErrorResponse", Reencode<LlmErrorResponse>,
       R"({"error":{"code":"429","param":null,"message":"slow down","type":"rate"},"id":"i","request_id":"r"})",
       R"({"error":{"code":"","param":null,"message":"","type":""},"id":"","request_id":""})"},
      {"PreferredModelInfo", Reencode<PreferredModelInfo>,
       R"({"preferred_model":"m","reasoning_effort":"high","gmt_create":5})", R"({"preferred_model":"","gmt_create":0})"},
      {"SessionListResult", Reencode<SessionListResult>,
       R"({"requestId":"r","errorCode":"","errorMessage":"","Result":null,"currentSessionIds":["a","b"]})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(c.full), c.full) << c.name;
    if (!c.empty.empty()) {
      EXPECT_EQ(c.reencode("{}"), c.empty) << c.name;
    }
  }
}

TEST(ChatAskRecords, ReadingIgnoresCaseUnknownKeysAndNulls) {
  auto a = Json::parse(R"({"REQUESTID":"r","questiontext":"q","sessionId":null,"source":3,"nope":[1],)"
                       R"("customModel":null,"pluginPayloadConfig":{"ISENABLEAUTOMEMORY":true}})")
               .get<AskParams>();
  EXPECT_EQ(a.requestId, "r");
  EXPECT_EQ(a.questionText, "q");
  EXPECT_EQ(a.sessionId, "");
  EXPECT_EQ(a.source, 3);
  EXPECT_FALSE(a.customModel.has_value());
  ASSERT_TRUE(a.pluginPayloadConfig.has_value());
  EXPECT_TRUE(a.pluginPayloadConfig->isEnableAutoMemory);

  // An exact match wins over one differing only in case.
  auto p = Json::parse(R"({"Sessionid":"wrong","sessionId":"right"})").get<GetSessionParam>();
  EXPECT_EQ(p.sessionId, "right");

  // A key of the wrong type is an error, not a silent zero.
  EXPECT_THROW(Json::parse(R"({"source":"x"})").get<AskParams>(), Json::exception);
}

TEST(ChatAskRecords, ChatContextsCarryBaseKeysFirst) {
  FreeInputChatContext c;
  c.text = "hi";
  c.chatPrompt = "p";
  c.imageUrls = {"u"};
  EXPECT_EQ(Json(c).dump(),
            R"({"text":"hi","workspaceLanguages":null,"language":"","localeLang":"","preferredLanguage":"",)"
            R"("features":null,"chatPrompt":"p","imageUrls":["u"]})");
  // The context travels inside an ask as its JSON value and reads back as its own record.
  AskParams ask;
  ask.chatContext = c;
  auto back = Json::parse(Json(ask).dump()).get<AskParams>().chatContext.get<FreeInputChatContext>();
  EXPECT_EQ(back.text, "hi");
  EXPECT_EQ(back.imageUrls, std::vector<std::string>{"u"});
}

TEST(ChatAskRecords, SessionListResultSuccessFollowsErrorCode) {
  const struct {
    const char* text;
    bool success;
  } cases[] = {
      {R"({"currentSessionIds":["a"]})", true},
      {R"({"errorCode":"","currentSessionIds":null})", true},
      {R"({"errorCode":"500","errorMessage":"boom"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json::parse(c.text).get<SessionListResult>().IsSuccess(), c.success) << c.text;
  }
}

}  // namespace
}  // namespace kemor::definition
