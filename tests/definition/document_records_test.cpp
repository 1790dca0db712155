#include "definition/document_records.h"

#include <gtest/gtest.h>

#include "definition/completion_records.h"
#include "definition/inline_edit_records.h"
#include "golden.h"

namespace kemor::definition {
namespace {

using testing::CheckGolden;
using testing::Golden;
using testing::Reencode;

#define RANGE(a, b, c, d) R"({"start":{"line":)" #a R"(,"character":)" #b R"(},"end":{"line":)" #c R"(,"character":)" #d "}}"

TEST(DocumentRecords, GoldenTexts) {
  const Golden cases[] = {
      {"VersionedTextDocumentIdentifier", Reencode<VersionedTextDocumentIdentifier>,
       R"({"version":3,"uri":"file:///a.go"})", R"({"version":0,"uri":""})"},
      {"DidOpenTextDocumentParams", Reencode<DidOpenTextDocumentParams>,
       R"({"textDocument":{"uri":"file:///a.go","languageId":"go","version":1,"text":"package a"}})",
       R"({"textDocument":{"uri":"","languageId":"","version":0,"text":""}})"},
      {"DidChangeTextDocumentParams", Reencode<DidChangeTextDocumentParams>,
       R"({"textDocument":{"version":2,"uri":"file:///a.go"},"contentChanges":[{"range":)" RANGE(1, 0, 1, 4)
       R"(,"rangeOffset":10,"rangeLength":4,"text":"abc"},{"text":"whole"}],)"
       R"("workspaceInfo":{"WorkspaceFolders":[{"uri":"file:///w","name":"w"}]}})",
       R"({"textDocument":{"version":0,"uri":""},"contentChanges":null,"workspaceInfo":{"WorkspaceFolders":[]}})"},
      {"DidSaveTextDocumentParams", Reencode<DidSaveTextDocumentParams>,
       R"({"textDocument":{"version":1,"uri":"u"},"text":"","workspaceInfo":{"WorkspaceFolders":[]}})",
       R"({"textDocument":{"version":0,"uri":""},"workspaceInfo":{"WorkspaceFolders":[]}})"},
      {"WillChangeTextDocumentParams", Reencode<WillChangeTextDocumentParams>,
       R"({"filePath":"/w/a.go","originalFragment":"old","originalStartLine":1,"originalEndLine":2,)"
       R"("originalStartOffset":10,"originalEndOffset":20,"events":[{"newFragment":"n","oldFragment":"o",)"
       R"("startLine":1,"endLine":1,"startOffset":10,"endOffset":11}],"workspaceInfo":{"WorkspaceFolders":[]}})",
       R"({"filePath":"","originalFragment":"","originalStartLine":0,"originalEndLine":0,"originalStartOffset":0,)"
       R"("originalEndOffset":0,"events":null,"workspaceInfo":{"WorkspaceFolders":[]}})"},
      {"DidChangeWatchedFilesParams", Reencode<DidChangeWatchedFilesParams>,
       R"({"changes":[{"uri":"file:///a","type":2}]})", R"({"changes":null})"},
      {"CreateFilesParams", Reencode<CreateFilesParams>, R"({"files":[{"uri":"a"}]})", R"({"files":null})"},
      {"DeleteFilesParams", Reencode<DeleteFilesParams>, R"({"files":[{"uri":"a"}]})", R"({"files":null})"},
      {"RenameFilesParams", Reencode<RenameFilesParams>, R"({"files":[{"oldUri":"a","newUri":"b"}]})",
       R"({"files":null})"},
      {"Command", Reencode<Command>, R"({"title":"t","command":"c","arguments":[1,"x"]})",
       R"({"title":"","command":""})"},
      {"TextEdit", Reencode<TextEdit>, R"({"range":)" RANGE(1, 2, 3, 4) R"(,"newText":"x"})", ""},
      {"TextDocumentClientCapabilities", Reencode<TextDocumentClientCapabilities>,
       R"({"synchronization":{"dynamicRegistration":true,"willSave":true,"willSaveWaitUntil":true,"didSave":true},)"
       R"("completion":{"dynamicRegistration":true,"completionItem":{"snippetSupport":true,)"
       R"("commitCharactersSupport":true,"documentationFormat":["markdown","plaintext"],"deprecatedSupport":true,)"
       R"("preselectSupport":true,"tagSupport":{"valueSet":[1]},"insertReplaceSupport":true},)"
       R"("completionItemKind":{"valueSet":[1,2,3]},"contextSupport":true},"hover":{"contentFormat":["markdown"]},)"
       R"("signatureHelp":{"signatureInformation":{"documentationFormat":["plaintext"],)"
       R"("parameterInformation":{"labelOffsetSupport":true}},"contextSupport":true},)"
       R"("declaration":{"linkSupport":true},"definition":{"dynamicRegistration":true,"linkSupport":true},)"
       R"("typeDefinition":{},"implementation":{},"references":{"dynamicRegistration":true},"documentHighlight":{},)"
       R"("documentSymbol":{"symbolKind":{"valueSet":[5,6]},"hierarchicalDocumentSymbolSupport":true,)"
       R"("tagSupport":{"valueSet":[1]}},"codeAction":{"codeActionLiteralSupport":{"codeActionKind":{"valueSet":)"
       R"(["quickfix","refactor"]}},"isPreferredSupport":true},"codeLens":{},"documentLink":{"tooltipSupport":true},)"
       R"("colorProvider":{},"formatting":{},"rangeFormatting":{},"onTypeFormatting":{},)"
       R"("rename":{"prepareSupport":true},"foldingRange":{"rangeLimit":5000,"lineFoldingOnly":true},)"
       R"("selectionRange":{},"publishDiagnostics":{"relatedInformation":true,"tagSupport":{"valueSet":[1,2]},)"
       R"("versionSupport":true,"complexDiagnosticCodeSupport":true}})",
       R"({"synchronization":{},"completion":{"completionItem":{"tagSupport":{"valueSet":null}},)"
       R"("completionItemKind":{}},"hover":{},"signatureHelp":{"signatureInformation":{"parameterInformation":{}}},)"
       R"("declaration":{},"definition":{},"typeDefinition":{},"implementation":{},"references":{},)"
       R"("documentHighlight":{},"documentSymbol":{"symbolKind":{},"tagSupport":{"valueSet":null}},)"
       R"("codeAction":{"codeActionLiteralSupport":{"codeActionKind":{"valueSet":null}}},"codeLens":{},)"
       R"("documentLink":{},"colorProvider":{},"formatting":{},"rangeFormatting":{},"onTypeFormatting":{},)"
       R"("rename":{},"foldingRange":{},"selectionRange":{},"publishDiagnostics":{"tagSupport":{"valueSet":null}}})"},
      {"WorkspaceClientCapabilities", Reencode<WorkspaceClientCapabilities>,
       R"({"applyEdit":true,"workspaceEdit":{"documentChanges":true,"resourceOperations":["create","rename"],)"
       R"("failureHandling":"undo"},"didChangeConfiguration":{"dynamicRegistration":true},)"
       R"("didChangeWatchedFiles":{},"symbol":{"symbolKind":{"valueSet":[1]},"tagSupport":{"valueSet":[1]}},)"
       R"("executeCommand":{}})",
       R"({"workspaceEdit":{},"didChangeConfiguration":{},"didChangeWatchedFiles":{},)"
       R"("symbol":{"symbolKind":{},"tagSupport":{"valueSet":null}},"executeCommand":{}})"},
      {"InitializeResult", Reencode<InitializeResult>,
       R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":2},"completionProvider":{)"
       R"("triggerCharacters":["."],"allCommitCharacters":[";"],"resolveProvider":true,"workDoneProgress":true},)"
       R"("hoverProvider":true,"signatureHelpProvider":{"triggerCharacters":["("],"retriggerCharacters":[","]},)"
       R"("declarationProvider":true,"definitionProvider":true,"typeDefinitionProvider":false,)"
       R"("implementationProvider":{"id":"i"},"referencesProvider":true,"documentHighlightProvider":true,)"
       R"("documentSymbolProvider":true,"codeActionProvider":true,"codeLensProvider":{"resolveProvider":true},)"
       R"("documentLinkProvider":{"workDoneProgress":true},"colorProvider":true,"workspaceSymbolProvider":true,)"
       R"("documentFormattingProvider":true,"documentRangeFormattingProvider":true,)"
       R"("documentOnTypeFormattingProvider":{"firstTriggerCharacter":"}","moreTriggerCharacter":[";"]},)"
       R"("renameProvider":true,"foldingRangeProvider":true,"selectionRangeProvider":true,)"
       R"("executeCommandProvider":{"commands":["a"],"workDoneProgress":true},"experimental":{"x":1},)"
       R"("workspace":{"workspaceFolders":{"supported":true,"changeNotifications":"yes"}}},)"
       R"("serverInfo":{"name":"kemor","version":"1.0"},"experimental":{"features":{"nes":"on"}}})",
       R"({"capabilities":{"completionProvider":{},"signatureHelpProvider":{},"codeLensProvider":{},)"
       R"("documentLinkProvider":{},"documentOnTypeFormattingProvider":{"firstTriggerCharacter":""},)"
       R"("executeCommandProvider":{"commands":null},"workspace":{"workspaceFolders":{}}},"serverInfo":{"name":""},)"
       R"("experimental":{}})"},
      {"TextDocumentSyncOptions", Reencode<TextDocumentSyncOptions>,
       R"({"openClose":true,"change":1,"willSave":true,"willSaveWaitUntil":true,"save":{"includeText":true}})",
       R"({"save":{}})"},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(CompletionRecords, GoldenTexts) {
  const Golden cases[] = {
      {"CompletionParams", Reencode<CompletionParams>,
       R"({"context":{"triggerKind":2,"triggerCharacter":"."},"textDocument":{"uri":"file:///a.go"},)"
       R"("position":{"line":3,"character":4},"workDoneToken":"w","partialResultToken":7,"fileContent":"package a",)"
       R"("requestId":"r","workspaceInfo":{"WorkspaceFolders":[{"uri":"file:///w","name":"w"}]},"useLocalModel":true,)"
       R"("useRemoteModel":true,"forceTrigger":true,"remoteModelParams":{"triggerMode":"auto","streamMode":true,)"
       R"("timeout":500,"temperature":0.2,"topP":0.9,"topK":40,"seed":1,"generateLength":"line","modelLevel":"fast",)"
       R"("tabWidth":4},"localModelParams":{"maxCandidateNum":3},"candidate":"x","withPrevToken":true,)"
       R"("diagnostics":[{"filePath":"a.go","range":)" RANGE(1, 0, 1, 2)
       R"(,"content":"c","message":"m","severity":"error"}]})",
       R"({"context":{"triggerKind":0},"textDocument":{"uri":""},"position":{"line":0,"character":0},)"
       R"("workspaceInfo":{"WorkspaceFolders":[]},"remoteModelParams":{"generateLength":"","modelLevel":"",)"
       R"("tabWidth":0},"localModelParams":{},"diagnostics":null})"},
      {"PreCompletionParams", Reencode<PreCompletionParams>,
       R"({"textDocument":{"uri":"u"},"position":{"line":1,"character":2},"fileContent":"f","requestId":"r",)"
       R"("triggerMode":"manual"})",
       R"({"textDocument":{"uri":""},"position":{"line":0,"character":0}})"},
      {"CompletionItem", Reencode<CompletionItem>,
       R"({"label":"fmt","kind":9,"tags":[1],"detail":"d","documentation":"doc","deprecated":true,"preselect":true,)"
       R"("sortText":"a","filterText":"f","insertText":"fmt","insertTextFormat":2,"textEdit":{"range":)" RANGE(0, 0, 0, 1)
       R"(,"newText":"fmt"},"additionalTextEdits":[{"range":)" RANGE(0, 0, 0, 0)
       R"(,"newText":"import"}],"commitCharacters":["."],"command":{"title":"t","command":"c"},"data":{"k":1}})",
       R"({"label":""})"},
      {"CompletionList", Reencode<CompletionList>, R"({"isIncomplete":true,"items":[{"label":"a"}]})",
       R"({"isIncomplete":false,"items":null})"},
      {"ApiResponse", Reencode<ApiResponse>,
       R"({"httpStatusCode":200,"success":true,"result":{"invokeTimestamp":"1","fetchTimestamp":"2","body":"b"}})",
       R"({"httpStatusCode":0,"success":false,"result":{"invokeTimestamp":"","fetchTimestamp":"","body":""}})"},
      {"CompletionParseInfo", Reencode<CompletionParseInfo>,
       R"({"referenceCodes":[{"code":"c","key":"k"}],"queryCodes":["q"],"dependencies":{"libraries":["l"]},)"
       R"("similarCodes":[{"filePath":"p","code":"c","source":"s","startLine":1,"endLine":2}],"report":{}})",
       R"({"dependencies":{}})"},
      {"ComputeStatisticsParams", Reencode<ComputeStatisticsParams>, R"({"id":"i","index":2,"uri":"file:///a"})",
       R"({"id":"","index":0,"uri":""})"},
      {"PsiAvailableCompletionItem", Reencode<PsiAvailableCompletionItem>,
       R"({"name":"n","itemType":"method","origin":"o","priority":1,"paramTypes":["int"],"returnType":"void",)"
       R"("fullPath":"a.B","type":"int"})",
       R"({"name":"","origin":"","priority":0})"},
      {"PsiLinguistFilterParams", Reencode<PsiLinguistFilterParams>,
       R"({"candidates":[{"range":)" RANGE(1, 0, 1, 3) R"(,"newText":"abc"}],"textDocument":{"uri":"u"},)"
       R"("position":{"line":1,"character":2}})",
       R"({"textDocument":{"uri":""},"position":{"line":0,"character":0}})"},
      {"PluginCodeReferenceResult", Reencode<PluginCodeReferenceResult>,
       R"({"items":[{"name":"n","filePath":"p","content":"c","signature":"s"}],"success":true})",
       R"({"items":null,"success":false})"},
      {"CodeUnitTest", Reencode<CodeUnitTest>,
       R"({"filePath":"p","fileName":"f","modulePath":"m","referenceCodes":[{"code":"c","key":"k"}],"testCode":"t",)"
       R"("testImports":"i","testPackage":"pk","testDefinitions":["d"]})",
       R"({})"},
      {"RecentFileData", Reencode<RecentFileData>,
       R"({"filePath":"p","content":"c","timestamp":5,"language":"go"})",
       R"({"filePath":"","content":"","timestamp":0,"language":""})"},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(InlineEditRecords, GoldenTexts) {
  const Golden cases[] = {
      {"InlineEditPredictRequest", Reencode<InlineEditPredictRequest>,
       R"({"request_id":"r","session_id":"s","file":"f","filename":"a.go","invisible_prefix":"ip","visible_prefix":"vp",)"
       R"("editable_area_code":"e","visible_suffix":"vs","invisible_suffix":"is","recently_viewed_snippets":[)"
       R"({"filename":"b.go","page_content":"x","startLine":1,"endLine":2}],"retrieve_similar_snippets":[)"
       R"({"filename":"c.go","page_content":"y","source":"bm25"}],"imported_content_summary":[{"filename":"d.go",)"
       R"("page_content":"z"}],"diff_history":[{"filename":"a.go","diff_content":"-a\n+b"}],"full_diff_history":null,)"
       R"("lint_error":[{"line_index":3,"line_content":"l","linter_content":"bad"}],"editable_code_line_number":10,)"
       R"("editable_code_column_number":4,"version":"v2","position":{"line":10,"character":4},"file_path":"/w/a.go"})",
       R"({"request_id":"","session_id":"","filename":"","invisible_prefix":"","visible_prefix":"",)"
       R"("editable_area_code":"","visible_suffix":"","invisible_suffix":"","recently_viewed_snippets":null,)"
       R"("retrieve_similar_snippets":null,"imported_content_summary":null,"diff_history":null,)"
       R"("full_diff_history":null,"lint_error":null,"editable_code_line_number":0,"editable_code_column_number":0,)"
       R"("version":"","position":{"line":0,"character":0},"file_path":""})"},
      {"CodeToRewriteData", Reencode<CodeToRewriteData>,
       R"({"content":"c","start_line":1,"end_line":5,"cursor_line":3})", ""},
      {"AreaAroundCodeData", Reencode<AreaAroundCodeData>, R"({"content":"c","start_line":1,"end_line":5})", ""},
      {"RewriteCodeActionMessage", Reencode<RewriteCodeActionMessage>,
       R"({"success":true,"message":"m","requestId":"r","sessionId":"s","action":"rewrite","cacheId":"c",)"
       R"("data":{"content":"new","editRange":)" RANGE(3, 0, 5, 0) R"(,"user_intent":"rename"}})",
       ""},
      {"InlineEditTriggerEditMessage", Reencode<InlineEditTriggerEditMessage>,
       R"({"success":true,"message":"","requestId":"r","sessionId":"s","action":"trigger","cacheId":"",)"
       R"("data":{"type":"completion","row":3,"column":7}})",
       ""},
      {"InlineEditRewriteResponse", Reencode<InlineEditRewriteResponse>,
       R"({"LlmResponse":{"output":{"finish_reason":"stop","text":"t"},"usage":{"total_tokens":3,"output_tokens":1,)"
       R"("input_tokens":2,"first_token_time":0.5,"total_time":1.5},"request_id":"q"},"code_to_write":"x",)"
       R"("user_intent":"u"})",
       ""},
      {"InlineEditNextActionResponse", Reencode<InlineEditNextActionResponse>,
       R"({"LlmResponse":{"output":{"finish_reason":"","text":""},"usage":{"total_tokens":0,"output_tokens":0,)"
       R"("input_tokens":0,"first_token_time":0,"total_time":0},"request_id":""},"NextActions":[)"
       R"({"source_line_number":4,"predicted_edit_intent":"fix"}]})",
       ""},
      {"InlineEditResult", Reencode<InlineEditResult>, R"({"success":true,"message":"ok"})",
       R"({"success":false,"message":""})"},
      {"EditPredictMessage", Reencode<EditPredictMessage>,
       R"({"success":true,"message":"m","requestId":"r","content":"c","modelRequestId":"mr"})", ""},
      {"NesResponse", Reencode<NesResponse>, R"({"body":"b","err_msg":"e","status_code":500})",
       R"({"body":"","err_msg":"","status_code":0})"},
      {"NesAcceptedModificationParams", Reencode<NesAcceptedModificationParams>,
       R"({"workspacePath":"/w","filePath":"/w/a","originalContent":"o","modifiedContent":"m"})", ""},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(DocumentRecords, ReadingIgnoresCaseUnknownKeysAndNulls) {
  auto p = Json::parse(R"({"TEXTDOCUMENT":{"Version":4,"URI":"file:///a"},"ContentChanges":[{"Text":"x","range":null}],)"
                       R"("workspaceinfo":{"workspaceFolders":[{"uri":"file:///w","name":"w"}]},"extra":1})")
               .get<DidChangeTextDocumentParams>();
  EXPECT_EQ(p.textDocument.version, 4);
  EXPECT_EQ(p.textDocument.uri, "file:///a");
  ASSERT_EQ(p.contentChanges.size(), 1u);
  EXPECT_EQ(p.contentChanges[0].text, "x");
  EXPECT_FALSE(p.contentChanges[0].range.has_value());
  ASSERT_EQ(p.workspaceInfo.WorkspaceFolders.size(), 1u);
  EXPECT_EQ(p.workspaceInfo.WorkspaceFolders[0].GetRootPath(), "/w");

  auto c = Json::parse(R"({"POSITION":{"LINE":2},"RemoteModelParams":{"TabWidth":8},"diagnostics":null,)"
                       R"("Context":{"TriggerKind":1}})")
               .get<CompletionParams>();
  EXPECT_EQ(c.position.line, 2);
  EXPECT_EQ(c.remoteModelParams.tabWidth, 8);
  EXPECT_EQ(c.context.triggerKind, CompletionTriggerKindInvoked);
  EXPECT_TRUE(c.diagnostics.empty());

  auto r = Json::parse(R"({"capabilities":{"TextDocumentSync":2},"ServerInfo":{"Name":"x"}})").get<InitializeResult>();
  EXPECT_EQ(r.capabilities.textDocumentSync, TextDocumentSyncKindIncremental);
  EXPECT_EQ(r.serverInfo.name, "x");

  // A `text` of null on save stays absent; an empty text is kept as given.
  EXPECT_FALSE(Json::parse(R"({"text":null})").get<DidSaveTextDocumentParams>().text.has_value());
  EXPECT_EQ(Json::parse(R"({"text":""})").get<DidSaveTextDocumentParams>().text, std::optional<std::string>(""));

  // The parse report travels only as a presence marker.
  CompletionParseInfo info;
  info.report = std::make_shared<CompletionParseReport>();
  info.report->AddCostTime("parse", 3);
  EXPECT_EQ(Json(info).dump(), R"({"dependencies":{},"report":{}})");
  EXPECT_NE(Json::parse(R"({"report":{"x":1}})").get<CompletionParseInfo>().report, nullptr);
  EXPECT_EQ(Json::parse(R"({"report":null})").get<CompletionParseInfo>().report, nullptr);
}

}  // namespace
}  // namespace kemor::definition
