#pragma once
// Code-completion records: the completion request with its local and remote model switches, the
// items and lists sent back, the parsed completion context and the code-intelligence (Psi) items the
// engine asks the editor for.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/document_records.h"
#include "definition/editor_records.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

struct CompletionContext {
  CompletionTriggerKind triggerKind = 0;
  std::string triggerCharacter;
  KEMOR_FIELDS(io("triggerKind", s.triggerKind); io.opt("triggerCharacter", s.triggerCharacter);)
};
KEMOR_RECORD(CompletionContext);

struct RemoteModelParams {
  std::string triggerMode;
  bool streamMode = false;
  int64_t timeout = 0;
  double temperature = 0;
  double topP = 0;
  double topK = 0;
  double seed = 0;
  std::string generateLength;
  std::string modelLevel;
  int64_t tabWidth = 0;
  KEMOR_FIELDS(io.opt("triggerMode", s.triggerMode); io.opt("streamMode", s.streamMode); io.opt("timeout", s.timeout);
               io.opt("temperature", s.temperature); io.opt("topP", s.topP); io.opt("topK", s.topK);
               io.opt("seed", s.seed); io("generateLength", s.generateLength); io("modelLevel", s.modelLevel);
               io("tabWidth", s.tabWidth);)
};
KEMOR_RECORD(RemoteModelParams);

struct LocalModelParams {
  int64_t maxCandidateNum = 0;
  KEMOR_FIELDS(io.opt("maxCandidateNum", s.maxCandidateNum);)
};
KEMOR_RECORD(LocalModelParams);

// The parameters of `textDocument/completion`.
struct CompletionParams : TextDocumentPositionParams, WorkDoneProgressParams, PartialResultParams {
  CompletionContext context;
  std::string fileContent;
  std::string requestId;
  WorkspaceInfo workspaceInfo;
  bool useLocalModel = false;
  bool useRemoteModel = false;
  bool forceTrigger = false;
  RemoteModelParams remoteModelParams;
  LocalModelParams localModelParams;
  std::string candidate;
  bool withPrevToken = false;
  std::vector<ErrorDiagnostic> diagnostics;
  KEMOR_FIELDS(io.opt("context", s.context); TextDocumentPositionParams::Fields(s, io);
               WorkDoneProgressParams::Fields(s, io); PartialResultParams::Fields(s, io);
               io.opt("fileContent", s.fileContent); io.opt("requestId", s.requestId);
               io.opt("workspaceInfo", s.workspaceInfo); io.opt("useLocalModel", s.useLocalModel);
               io.opt("useRemoteModel", s.useRemoteModel); io.opt("forceTrigger", s.forceTrigger);
               io.opt("remoteModelParams", s.remoteModelParams); io.opt("localModelParams", s.localModelParams);
               io.opt("candidate", s.candidate); io.opt("withPrevToken", s.withPrevToken);
               io("diagnostics", s.diagnostics);)
};
KEMOR_RECORD(CompletionParams);

// The parameters of `textDocument/preCompletion`.
struct PreCompletionParams : TextDocumentPositionParams {
  std::string fileContent;
  std::string requestId;
  std::string triggerMode;
  KEMOR_FIELDS(TextDocumentPositionParams::Fields(s, io); io.opt("fileContent", s.fileContent);
               io.opt("requestId", s.requestId); io.opt("triggerMode", s.triggerMode);)
};
KEMOR_RECORD(PreCompletionParams);

struct CompletionItem {
  std::string label;
  CompletionItemKind kind = 0;
  std::vector<CompletionItemTag> tags;
  std::string detail;
  std::string documentation;
  bool deprecated = false;
  bool preselect = false;
  std::string sortText;
  std::string filterText;
  std::string insertText;
  InsertTextFormat insertTextFormat = 0;
  std::optional<TextEdit> textEdit;
  std::vector<TextEdit> additionalTextEdits;
  std::vector<std::string> commitCharacters;
  std::optional<definition::Command> command;
  Json data;
  KEMOR_FIELDS(io("label", s.label); io.opt("kind", s.kind); io.opt("tags", s.tags); io.opt("detail", s.detail);
               io.opt("documentation", s.documentation); io.opt("deprecated", s.deprecated);
               io.opt("preselect", s.preselect); io.opt("sortText", s.sortText); io.opt("filterText", s.filterText);
               io.opt("insertText", s.insertText); io.opt("insertTextFormat", s.insertTextFormat);
               io.opt("textEdit", s.textEdit); io.opt("additionalTextEdits", s.additionalTextEdits);
               io.opt("commitCharacters", s.commitCharacters); io.opt("command", s.command);
               io.opt("data", s.data);)
};
KEMOR_RECORD(CompletionItem);

struct CompletionList {
  bool isIncomplete = false;
  std::vector<CompletionItem> items;
  KEMOR_FIELDS(io("isIncomplete", s.isIncomplete); io("items", s.items);)
};
KEMOR_RECORD(CompletionList);

struct CompletionResult {
  std::string invokeTimestamp;
  std::string fetchTimestamp;
  std::string body;
  KEMOR_FIELDS(io("invokeTimestamp", s.invokeTimestamp); io("fetchTimestamp", s.fetchTimestamp); io("body", s.body);)
};
KEMOR_RECORD(CompletionResult);

struct ApiResponse {
  int64_t httpStatusCode = 0;
  bool success = false;
  CompletionResult result;
  KEMOR_FIELDS(io("httpStatusCode", s.httpStatusCode); io("success", s.success); io("result", s.result);)
};
KEMOR_RECORD(ApiResponse);

struct CodeDependency {
  std::vector<std::string> libraries;
  KEMOR_FIELDS(io.opt("libraries", s.libraries);)
};
KEMOR_RECORD(CodeDependency);

struct SimilarSnippet {
  std::string filePath;
  std::string code;
  std::string source;
  std::map<std::string, std::string> DocMetaInfo;  // not encoded
  int64_t startLine = 0;
  int64_t endLine = 0;
  KEMOR_FIELDS(io.opt("filePath", s.filePath); io.opt("code", s.code); io.opt("source", s.source);
               io.opt("startLine", s.startLine); io.opt("endLine", s.endLine);)
};
KEMOR_RECORD(SimilarSnippet);

// The report has no keys of its own: a present report is written as {}.
void to_json(Json& j, const CompletionParseReport& v);
void from_json(const Json& j, CompletionParseReport& v);

struct CompletionParseInfo {
  std::vector<CodeReference> referenceCodes;
  std::vector<std::string> queryCodes;
  CodeDependency dependencies;
  std::vector<SimilarSnippet> similarCodes;
  std::shared_ptr<CompletionParseReport> report;
  KEMOR_FIELDS(io.opt("referenceCodes", s.referenceCodes); io.opt("queryCodes", s.queryCodes);
               io.opt("dependencies", s.dependencies); io.opt("similarCodes", s.similarCodes);
               io.opt("report", s.report);)
};
KEMOR_RECORD(CompletionParseInfo);

struct ComputeStatisticsParams {
  std::string id;
  int64_t index = 0;
  DocumentURI TextDocumentURI;
  KEMOR_FIELDS(io("id", s.id); io("index", s.index); io("uri", s.TextDocumentURI);)
};
KEMOR_RECORD(ComputeStatisticsParams);

struct PsiMethodCompletionItem {
  std::vector<std::string> paramTypes;
  std::string returnType;
  KEMOR_FIELDS(io.opt("paramTypes", s.paramTypes); io.opt("returnType", s.returnType);)
};
KEMOR_RECORD(PsiMethodCompletionItem);

struct PsiClassCompletionItem {
  std::string fullPath;
  KEMOR_FIELDS(io.opt("fullPath", s.fullPath);)
};
KEMOR_RECORD(PsiClassCompletionItem);

struct PsiFieldCompletionItem {
  std::string type;
  KEMOR_FIELDS(io.opt("type", s.type);)
};
KEMOR_RECORD(PsiFieldCompletionItem);

struct PsiAvailableCompletionItem : PsiMethodCompletionItem, PsiClassCompletionItem, PsiFieldCompletionItem {
  std::string name;
  std::string itemType;
  std::string origin;
  int64_t priority = 0;
  KEMOR_FIELDS(io("name", s.name); io.opt("itemType", s.itemType); io("origin", s.origin);
               io("priority", s.priority); PsiMethodCompletionItem::Fields(s, io);
               PsiClassCompletionItem::Fields(s, io); PsiFieldCompletionItem::Fields(s, io);)
};
KEMOR_RECORD(PsiAvailableCompletionItem);

struct PsiLinguistFilterParams : TextDocumentPositionParams {
  std::vector<TextEdit> candidates;
  KEMOR_FIELDS(io.opt("candidates", s.candidates); TextDocumentPositionParams::Fields(s, io);)
};
KEMOR_RECORD(PsiLinguistFilterParams);

struct PluginCodeReferenceItem {
  std::string name;
  std::string filePath;
  std::string content;
  std::string signature;
  KEMOR_FIELDS(io("name", s.name); io("filePath", s.filePath); io("content", s.content);
               io("signature", s.signature);)
};
KEMOR_RECORD(PluginCodeReferenceItem);

struct PluginCodeReferenceResult {
  std::vector<PluginCodeReferenceItem> items;
  bool success = false;
  KEMOR_FIELDS(io("items", s.items); io("success", s.success);)
};
KEMOR_RECORD(PluginCodeReferenceResult);

struct CodeUnitTest {
  std::string filePath;
  std::string fileName;
  std::string modulePath;
  std::vector<CodeReference> referenceCodes;
  std::string testCode;
  std::string testImports;
  std::string testPackage;
  std::vector<std::string> testDefinitions;
  KEMOR_FIELDS(io.opt("filePath", s.filePath); io.opt("fileName", s.fileName); io.opt("modulePath", s.modulePath);
               io.opt("referenceCodes", s.referenceCodes); io.opt("testCode", s.testCode);
               io.opt("testImports", s.testImports); io.opt("testPackage", s.testPackage);
               io.opt("testDefinitions", s.testDefinitions);)
};
KEMOR_RECORD(CodeUnitTest);

struct RecentFileData {
  std::string filePath;
  std::string content;
  int64_t timestamp = 0;
  std::string language;
  KEMOR_FIELDS(io("filePath", s.filePath); io("content", s.content); io("timestamp", s.timestamp);
               io("language", s.language);)
};
KEMOR_RECORD(RecentFileData);

}  // namespace kemor::definition
