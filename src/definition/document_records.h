#pragma once
// Editor document notifications and the capabilities exchanged at `initialize`: the Language Server
// Protocol records of the same names, restricted to the keys the engine uses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definition/editor_records.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::definition {

// ---- enumerations (Language Server Protocol values) ----------------------------------------------

using DocumentURI = std::string;
using SymbolKind = int64_t;
using SymbolTag = int64_t;
using CompletionItemKind = int64_t;
using CompletionItemTag = int64_t;
using DiagnosticTag = int64_t;
using CompletionTriggerKind = int64_t;
using InsertTextFormat = int64_t;
using FileChangeType = int64_t;
using TextDocumentSyncKind = int64_t;
using MarkupKind = std::string;
using CodeActionKind = std::string;
using ResourceOperationKind = std::string;
using FailureHandlingKind = std::string;

inline constexpr SymbolKind SymbolKindFile = 1, SymbolKindModule = 2, SymbolKindNamespace = 3,
                            SymbolKindPackage = 4, SymbolKindClass = 5, SymbolKindMethod = 6,
                            SymbolKindProperty = 7, SymbolKindField = 8, SymbolKindConstructor = 9,
                            SymbolKindEnum = 10, SymbolKindInterface = 11, SymbolKindFunction = 12,
                            SymbolKindVariable = 13, SymbolKindConstant = 14, SymbolKindString = 15,
                            SymbolKindNumber = 16, SymbolKindBoolean = 17, SymbolKindArray = 18,
                            SymbolKindObject = 19, SymbolKindKey = 20, SymbolKindNull = 21,
                            SymbolKindEnumMember = 22, SymbolKindStruct = 23, SymbolKindEvent = 24,
                            SymbolKindOperator = 25, SymbolKindTypeParameter = 26;
inline constexpr SymbolTag SymbolTagDeprecated = 1;
inline constexpr CompletionItemKind CompletionItemKindText = 1, CompletionItemKindMethod = 2,
                                    CompletionItemKindFunction = 3, CompletionItemKindConstructor = 4,
                                    CompletionItemKindField = 5, CompletionItemKindVariable = 6,
                                    CompletionItemKindClass = 7, CompletionItemKindInterface = 8,
                                    CompletionItemKindModule = 9, CompletionItemKindProperty = 10,
                                    CompletionItemKindUnit = 11, CompletionItemKindValue = 12,
                                    CompletionItemKindEnum = 13, CompletionItemKindKeyword = 14,
                                    CompletionItemKindSnippet = 15, CompletionItemKindColor = 16,
                                    CompletionItemKindFile = 17, CompletionItemKindReference = 18,
                                    CompletionItemKindFolder = 19, CompletionItemKindEnumMember = 20,
                                    CompletionItemKindConstant = 21, CompletionItemKindStruct = 22,
                                    CompletionItemKindEvent = 23, CompletionItemKindOperator = 24,
                                    CompletionItemKindTypeParameter = 25;
inline constexpr CompletionItemTag CompletionItemTagDeprecated = 1;
inline constexpr DiagnosticTag DiagnosticTagUnnecessary = 1, DiagnosticTagDeprecated = 2;
inline constexpr CompletionTriggerKind CompletionTriggerKindInvoked = 1, CompletionTriggerKindTriggerCharacter = 2,
                                       CompletionTriggerKindTriggerForIncompleteCompletions = 3;
inline constexpr InsertTextFormat InsertTextFormatPlainText = 1, InsertTextFormatSnippet = 2;
inline constexpr FileChangeType FileChangeTypeCreated = 1, FileChangeTypeChanged = 2, FileChangeTypeDeleted = 3;
inline constexpr TextDocumentSyncKind TextDocumentSyncKindNone = 0, TextDocumentSyncKindFull = 1,
                                      TextDocumentSyncKindIncremental = 2;
inline constexpr std::string_view MarkupKindPlainText = "plaintext", MarkupKindMarkdown = "markdown";
inline constexpr std::string_view CodeActionKindEmpty = "", CodeActionKindQuickFix = "quickfix",
                                  CodeActionKindRefactor = "refactor", CodeActionKindRefactorExtract = "refactor.extract",
                                  CodeActionKindRefactorInline = "refactor.inline",
                                  CodeActionKindRefactorRewrite = "refactor.rewrite", CodeActionKindSource = "source",
                                  CodeActionKindSourceOrganizeImports = "source.organizeImports";
inline constexpr std::string_view ResourceOperationKindCreate = "create", ResourceOperationKindRename = "rename",
                                  ResourceOperationKindDelete = "delete";
inline constexpr std::string_view FailureHandlingKindAbort = "abort",
                                  FailureHandlingKindTransactional = "transactional", FailureHandlingKindUndo = "undo",
                                  FailureHandlingKindTextOnlyTransactional = "textOnlyTransactional";

// ---- positions and documents ---------------------------------------------------------------------

struct TextEdit {
  Range range;
  std::string newText;
  KEMOR_FIELDS(io("range", s.range); io("newText", s.newText);)
};
KEMOR_RECORD(TextEdit);

struct Command {
  std::string title;
  std::string command;
  std::vector<Json> arguments;
  KEMOR_FIELDS(io("title", s.title); io("command", s.command); io.opt("arguments", s.arguments);)
};
KEMOR_RECORD(Command);

struct VersionedTextDocumentIdentifier : TextDocumentIdentifier {
  double version = 0;
  KEMOR_FIELDS(io("version", s.version); TextDocumentIdentifier::Fields(s, io);)
};
KEMOR_RECORD(VersionedTextDocumentIdentifier);

struct TextDocumentItem {
  DocumentURI uri;
  std::string languageId;
  double version = 0;
  std::string text;
  KEMOR_FIELDS(io("uri", s.uri); io("languageId", s.languageId); io("version", s.version); io("text", s.text);)
};
KEMOR_RECORD(TextDocumentItem);

struct DidOpenTextDocumentParams {
  TextDocumentItem textDocument;
  KEMOR_FIELDS(io("textDocument", s.textDocument);)
};
KEMOR_RECORD(DidOpenTextDocumentParams);

struct DidCloseTextDocumentParams {
  TextDocumentIdentifier textDocument;
  KEMOR_FIELDS(io("textDocument", s.textDocument);)
};
KEMOR_RECORD(DidCloseTextDocumentParams);

// One change of a `textDocument/didChange`: a range edit, or the whole text when `range` is absent.
struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  double rangeOffset = 0;
  double rangeLength = 0;
  std::string text;
  KEMOR_FIELDS(io.opt("range", s.range); io.opt("rangeOffset", s.rangeOffset); io.opt("rangeLength", s.rangeLength);
               io("text", s.text);)
};
KEMOR_RECORD(TextDocumentContentChangeEvent);

struct DidChangeTextDocumentParams {
  VersionedTextDocumentIdentifier textDocument;
  std::vector<TextDocumentContentChangeEvent> contentChanges;
  WorkspaceInfo workspaceInfo;
  KEMOR_FIELDS(io("textDocument", s.textDocument); io("contentChanges", s.contentChanges);
               io("workspaceInfo", s.workspaceInfo);)
};
KEMOR_RECORD(DidChangeTextDocumentParams);

struct DidSaveTextDocumentParams {
  VersionedTextDocumentIdentifier textDocument;
  std::optional<std::string> text;
  WorkspaceInfo workspaceInfo;
  KEMOR_FIELDS(io("textDocument", s.textDocument); io.opt("text", s.text); io("workspaceInfo", s.workspaceInfo);)
};
KEMOR_RECORD(DidSaveTextDocumentParams);

struct FileChangeEvent {
  std::string newFragment;
  std::string oldFragment;
  int64_t startLine = 0;
  int64_t endLine = 0;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  KEMOR_FIELDS(io("newFragment", s.newFragment); io("oldFragment", s.oldFragment); io("startLine", s.startLine);
               io("endLine", s.endLine); io("startOffset", s.startOffset); io("endOffset", s.endOffset);)
};
KEMOR_RECORD(FileChangeEvent);

// An edit announced before the editor applies it.
struct WillChangeTextDocumentParams {
  std::string filePath;
  std::string originalFragment;
  int64_t originalStartLine = 0;
  int64_t originalEndLine = 0;
  int64_t originalStartOffset = 0;
  int64_t originalEndOffset = 0;
  std::vector<FileChangeEvent> events;
  WorkspaceInfo workspaceInfo;
  KEMOR_FIELDS(io("filePath", s.filePath); io("originalFragment", s.originalFragment);
               io("originalStartLine", s.originalStartLine); io("originalEndLine", s.originalEndLine);
               io("originalStartOffset", s.originalStartOffset); io("originalEndOffset", s.originalEndOffset);
               io("events", s.events); io("workspaceInfo", s.workspaceInfo);)
};
KEMOR_RECORD(WillChangeTextDocumentParams);

struct FileEvent {
  DocumentURI uri;
  FileChangeType type = 0;
  KEMOR_FIELDS(io("uri", s.uri); io("type", s.type);)
};
KEMOR_RECORD(FileEvent);

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
  KEMOR_FIELDS(io("changes", s.changes);)
};
KEMOR_RECORD(DidChangeWatchedFilesParams);

struct FileCreate {
  std::string uri;
  KEMOR_FIELDS(io("uri", s.uri);)
};
KEMOR_RECORD(FileCreate);

struct FileDelete {
  std::string uri;
  KEMOR_FIELDS(io("uri", s.uri);)
};
KEMOR_RECORD(FileDelete);

struct FileRename {
  std::string oldUri;
  std::string newUri;
  KEMOR_FIELDS(io("oldUri", s.oldUri); io("newUri", s.newUri);)
};
KEMOR_RECORD(FileRename);

struct CreateFilesParams {
  std::vector<FileCreate> files;
  KEMOR_FIELDS(io("files", s.files);)
};
KEMOR_RECORD(CreateFilesParams);

struct DeleteFilesParams {
  std::vector<FileDelete> files;
  KEMOR_FIELDS(io("files", s.files);)
};
KEMOR_RECORD(DeleteFilesParams);

struct RenameFilesParams {
  std::vector<FileRename> files;
  KEMOR_FIELDS(io("files", s.files);)
};
KEMOR_RECORD(RenameFilesParams);

struct WorkDoneProgressParams {
  Json workDoneToken;
  KEMOR_FIELDS(io.opt("workDoneToken", s.workDoneToken);)
};
KEMOR_RECORD(WorkDoneProgressParams);

struct PartialResultParams {
  Json partialResultToken;
  KEMOR_FIELDS(io.opt("partialResultToken", s.partialResultToken);)
};
KEMOR_RECORD(PartialResultParams);

// ---- client capabilities -------------------------------------------------------------------------

// Capabilities that only say whether they may be registered dynamically.
struct DynamicRegistrationCapabilities {
  bool dynamicRegistration = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration);)
};
KEMOR_RECORD(DynamicRegistrationCapabilities);
using ReferenceClientCapabilities = DynamicRegistrationCapabilities;
using DocumentHighlightClientCapabilities = DynamicRegistrationCapabilities;
using CodeLensClientCapabilities = DynamicRegistrationCapabilities;
using DocumentColorClientCapabilities = DynamicRegistrationCapabilities;
using DocumentFormattingClientCapabilities = DynamicRegistrationCapabilities;
using DocumentRangeFormattingClientCapabilities = DynamicRegistrationCapabilities;
using DocumentOnTypeFormattingClientCapabilities = DynamicRegistrationCapabilities;
using SelectionRangeClientCapabilities = DynamicRegistrationCapabilities;
using DidChangeConfigurationClientCapabilities = DynamicRegistrationCapabilities;
using DidChangeWatchedFilesClientCapabilities = DynamicRegistrationCapabilities;
using ExecuteCommandClientCapabilities = DynamicRegistrationCapabilities;

// Capabilities with dynamic registration and link support.
struct LinkClientCapabilities {
  bool dynamicRegistration = false;
  bool linkSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("linkSupport", s.linkSupport);)
};
KEMOR_RECORD(LinkClientCapabilities);
using DeclarationClientCapabilities = LinkClientCapabilities;
using DefinitionClientCapabilities = LinkClientCapabilities;
using TypeDefinitionClientCapabilities = LinkClientCapabilities;
using ImplementationClientCapabilities = LinkClientCapabilities;

struct TextDocumentSyncClientCapabilities {
  bool dynamicRegistration = false;
  bool willSave = false;
  bool willSaveWaitUntil = false;
  bool didSave = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("willSave", s.willSave);
               io.opt("willSaveWaitUntil", s.willSaveWaitUntil); io.opt("didSave", s.didSave);)
};
KEMOR_RECORD(TextDocumentSyncClientCapabilities);

// {"valueSet": [...]} with the list always written.
template <class T>
struct ValueSet {
  std::vector<T> valueSet;
  KEMOR_FIELDS(io("valueSet", s.valueSet);)
};
// {"valueSet": [...]} with the list left out when empty.
template <class T>
struct OptionalValueSet {
  std::vector<T> valueSet;
  KEMOR_FIELDS(io.opt("valueSet", s.valueSet);)
};
KEMOR_RECORD(ValueSet<int64_t>);
KEMOR_RECORD(ValueSet<std::string>);
KEMOR_RECORD(OptionalValueSet<int64_t>);

struct CompletionItemCapabilities {
  bool snippetSupport = false;
  bool commitCharactersSupport = false;
  std::vector<MarkupKind> documentationFormat;
  bool deprecatedSupport = false;
  bool preselectSupport = false;
  ValueSet<CompletionItemTag> tagSupport;
  bool insertReplaceSupport = false;
  KEMOR_FIELDS(io.opt("snippetSupport", s.snippetSupport); io.opt("commitCharactersSupport", s.commitCharactersSupport);
               io.opt("documentationFormat", s.documentationFormat); io.opt("deprecatedSupport", s.deprecatedSupport);
               io.opt("preselectSupport", s.preselectSupport); io.opt("tagSupport", s.tagSupport);
               io.opt("insertReplaceSupport", s.insertReplaceSupport);)
};
KEMOR_RECORD(CompletionItemCapabilities);

struct CompletionClientCapabilities {
  bool dynamicRegistration = false;
  CompletionItemCapabilities completionItem;
  OptionalValueSet<CompletionItemKind> completionItemKind;
  bool contextSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("completionItem", s.completionItem);
               io.opt("completionItemKind", s.completionItemKind); io.opt("contextSupport", s.contextSupport);)
};
KEMOR_RECORD(CompletionClientCapabilities);

struct HoverClientCapabilities {
  bool dynamicRegistration = false;
  std::vector<MarkupKind> contentFormat;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("contentFormat", s.contentFormat);)
};
KEMOR_RECORD(HoverClientCapabilities);

struct ParameterInformationCapabilities {
  bool labelOffsetSupport = false;
  KEMOR_FIELDS(io.opt("labelOffsetSupport", s.labelOffsetSupport);)
};
KEMOR_RECORD(ParameterInformationCapabilities);

struct SignatureInformationCapabilities {
  std::vector<MarkupKind> documentationFormat;
  ParameterInformationCapabilities parameterInformation;
  KEMOR_FIELDS(io.opt("documentationFormat", s.documentationFormat);
               io.opt("parameterInformation", s.parameterInformation);)
};
KEMOR_RECORD(SignatureInformationCapabilities);

struct SignatureHelpClientCapabilities {
  bool dynamicRegistration = false;
  SignatureInformationCapabilities signatureInformation;
  bool contextSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration);
               io.opt("signatureInformation", s.signatureInformation); io.opt("contextSupport", s.contextSupport);)
};
KEMOR_RECORD(SignatureHelpClientCapabilities);

struct DocumentSymbolClientCapabilities {
  bool dynamicRegistration = false;
  OptionalValueSet<SymbolKind> symbolKind;
  bool hierarchicalDocumentSymbolSupport = false;
  ValueSet<SymbolTag> tagSupport;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("symbolKind", s.symbolKind);
               io.opt("hierarchicalDocumentSymbolSupport", s.hierarchicalDocumentSymbolSupport);
               io.opt("tagSupport", s.tagSupport);)
};
KEMOR_RECORD(DocumentSymbolClientCapabilities);

struct CodeActionLiteralSupport {
  ValueSet<CodeActionKind> codeActionKind;
  KEMOR_FIELDS(io("codeActionKind", s.codeActionKind);)
};
KEMOR_RECORD(CodeActionLiteralSupport);

struct CodeActionClientCapabilities {
  bool dynamicRegistration = false;
  CodeActionLiteralSupport codeActionLiteralSupport;
  bool isPreferredSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration);
               io.opt("codeActionLiteralSupport", s.codeActionLiteralSupport);
               io.opt("isPreferredSupport", s.isPreferredSupport);)
};
KEMOR_RECORD(CodeActionClientCapabilities);

struct DocumentLinkClientCapabilities {
  bool dynamicRegistration = false;
  bool tooltipSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("tooltipSupport", s.tooltipSupport);)
};
KEMOR_RECORD(DocumentLinkClientCapabilities);

struct RenameClientCapabilities {
  bool dynamicRegistration = false;
  bool prepareSupport = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("prepareSupport", s.prepareSupport);)
};
KEMOR_RECORD(RenameClientCapabilities);

struct FoldingRangeClientCapabilities {
  bool dynamicRegistration = false;
  double rangeLimit = 0;
  bool lineFoldingOnly = false;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("rangeLimit", s.rangeLimit);
               io.opt("lineFoldingOnly", s.lineFoldingOnly);)
};
KEMOR_RECORD(FoldingRangeClientCapabilities);

struct PublishDiagnosticsClientCapabilities {
  bool relatedInformation = false;
  ValueSet<DiagnosticTag> tagSupport;
  bool versionSupport = false;
  bool complexDiagnosticCodeSupport = false;
  KEMOR_FIELDS(io.opt("relatedInformation", s.relatedInformation); io.opt("tagSupport", s.tagSupport);
               io.opt("versionSupport", s.versionSupport);
               io.opt("complexDiagnosticCodeSupport", s.complexDiagnosticCodeSupport);)
};
KEMOR_RECORD(PublishDiagnosticsClientCapabilities);

struct TextDocumentClientCapabilities {
  TextDocumentSyncClientCapabilities synchronization;
  CompletionClientCapabilities completion;
  HoverClientCapabilities hover;
  SignatureHelpClientCapabilities signatureHelp;
  DeclarationClientCapabilities declaration;
  DefinitionClientCapabilities definition;
  TypeDefinitionClientCapabilities typeDefinition;
  ImplementationClientCapabilities implementation;
  ReferenceClientCapabilities references;
  DocumentHighlightClientCapabilities documentHighlight;
  DocumentSymbolClientCapabilities documentSymbol;
  CodeActionClientCapabilities codeAction;
  CodeLensClientCapabilities codeLens;
  DocumentLinkClientCapabilities documentLink;
  DocumentColorClientCapabilities colorProvider;
  DocumentFormattingClientCapabilities formatting;
  DocumentRangeFormattingClientCapabilities rangeFormatting;
  DocumentOnTypeFormattingClientCapabilities onTypeFormatting;
  RenameClientCapabilities rename;
  FoldingRangeClientCapabilities foldingRange;
  SelectionRangeClientCapabilities selectionRange;
  PublishDiagnosticsClientCapabilities publishDiagnostics;
  KEMOR_FIELDS(io.opt("synchronization", s.synchronization); io.opt("completion", s.completion);
               io.opt("hover", s.hover); io.opt("signatureHelp", s.signatureHelp);
               io.opt("declaration", s.declaration); io.opt("definition", s.definition);
               io.opt("typeDefinition", s.typeDefinition); io.opt("implementation", s.implementation);
               io.opt("references", s.references); io.opt("documentHighlight", s.documentHighlight);
               io.opt("documentSymbol", s.documentSymbol); io.opt("codeAction", s.codeAction);
               io.opt("codeLens", s.codeLens); io.opt("documentLink", s.documentLink);
               io.opt("colorProvider", s.colorProvider); io.opt("formatting", s.formatting);
               io.opt("rangeFormatting", s.rangeFormatting); io.opt("onTypeFormatting", s.onTypeFormatting);
               io.opt("rename", s.rename); io.opt("foldingRange", s.foldingRange);
               io.opt("selectionRange", s.selectionRange); io.opt("publishDiagnostics", s.publishDiagnostics);)
};
KEMOR_RECORD(TextDocumentClientCapabilities);

struct WorkspaceEditClientCapabilities {
  bool documentChanges = false;
  std::vector<ResourceOperationKind> resourceOperations;
  FailureHandlingKind failureHandling;
  KEMOR_FIELDS(io.opt("documentChanges", s.documentChanges); io.opt("resourceOperations", s.resourceOperations);
               io.opt("failureHandling", s.failureHandling);)
};
KEMOR_RECORD(WorkspaceEditClientCapabilities);

struct WorkspaceSymbolClientCapabilities {
  bool dynamicRegistration = false;
  OptionalValueSet<SymbolKind> symbolKind;
  ValueSet<SymbolTag> tagSupport;
  KEMOR_FIELDS(io.opt("dynamicRegistration", s.dynamicRegistration); io.opt("symbolKind", s.symbolKind);
               io.opt("tagSupport", s.tagSupport);)
};
KEMOR_RECORD(WorkspaceSymbolClientCapabilities);

struct WorkspaceClientCapabilities {
  bool applyEdit = false;
  WorkspaceEditClientCapabilities workspaceEdit;
  DidChangeConfigurationClientCapabilities didChangeConfiguration;
  DidChangeWatchedFilesClientCapabilities didChangeWatchedFiles;
  WorkspaceSymbolClientCapabilities symbol;
  ExecuteCommandClientCapabilities executeCommand;
  KEMOR_FIELDS(io.opt("applyEdit", s.applyEdit); io.opt("workspaceEdit", s.workspaceEdit);
               io.opt("didChangeConfiguration", s.didChangeConfiguration);
               io.opt("didChangeWatchedFiles", s.didChangeWatchedFiles); io.opt("symbol", s.symbol);
               io.opt("executeCommand", s.executeCommand);)
};
KEMOR_RECORD(WorkspaceClientCapabilities);

// ---- server capabilities -------------------------------------------------------------------------

struct WorkDoneProgressOptions {
  bool workDoneProgress = false;
  KEMOR_FIELDS(io.opt("workDoneProgress", s.workDoneProgress);)
};
KEMOR_RECORD(WorkDoneProgressOptions);

struct SaveOptions {
  bool includeText = false;
  KEMOR_FIELDS(io.opt("includeText", s.includeText);)
};
KEMOR_RECORD(SaveOptions);

struct TextDocumentSyncOptions {
  bool openClose = false;
  TextDocumentSyncKind change = 0;
  bool willSave = false;
  bool willSaveWaitUntil = false;
  SaveOptions save;
  KEMOR_FIELDS(io.opt("openClose", s.openClose); io.opt("change", s.change); io.opt("willSave", s.willSave);
               io.opt("willSaveWaitUntil", s.willSaveWaitUntil); io.opt("save", s.save);)
};
KEMOR_RECORD(TextDocumentSyncOptions);

struct CompletionOptions : WorkDoneProgressOptions {
  std::vector<std::string> triggerCharacters;
  std::vector<std::string> allCommitCharacters;
  bool resolveProvider = false;
  KEMOR_FIELDS(io.opt("triggerCharacters", s.triggerCharacters); io.opt("allCommitCharacters", s.allCommitCharacters);
               io.opt("resolveProvider", s.resolveProvider); WorkDoneProgressOptions::Fields(s, io);)
};
KEMOR_RECORD(CompletionOptions);

struct SignatureHelpOptions : WorkDoneProgressOptions {
  std::vector<std::string> triggerCharacters;
  std::vector<std::string> retriggerCharacters;
  KEMOR_FIELDS(io.opt("triggerCharacters", s.triggerCharacters); io.opt("retriggerCharacters", s.retriggerCharacters);
               WorkDoneProgressOptions::Fields(s, io);)
};
KEMOR_RECORD(SignatureHelpOptions);

struct CodeLensOptions : WorkDoneProgressOptions {
  bool resolveProvider = false;
  KEMOR_FIELDS(io.opt("resolveProvider", s.resolveProvider); WorkDoneProgressOptions::Fields(s, io);)
};
KEMOR_RECORD(CodeLensOptions);

struct DocumentLinkOptions : WorkDoneProgressOptions {
  bool resolveProvider = false;
  KEMOR_FIELDS(io.opt("resolveProvider", s.resolveProvider); WorkDoneProgressOptions::Fields(s, io);)
};
KEMOR_RECORD(DocumentLinkOptions);

struct DocumentOnTypeFormattingOptions {
  std::string firstTriggerCharacter;
  std::vector<std::string> moreTriggerCharacter;
  KEMOR_FIELDS(io("firstTriggerCharacter", s.firstTriggerCharacter);
               io.opt("moreTriggerCharacter", s.moreTriggerCharacter);)
};
KEMOR_RECORD(DocumentOnTypeFormattingOptions);

struct ExecuteCommandOptions : WorkDoneProgressOptions {
  std::vector<std::string> commands;
  KEMOR_FIELDS(io("commands", s.commands); WorkDoneProgressOptions::Fields(s, io);)
};
KEMOR_RECORD(ExecuteCommandOptions);

struct WorkspaceFoldersGn {
  bool supported = false;
  std::string changeNotifications;
  KEMOR_FIELDS(io.opt("supported", s.supported); io.opt("changeNotifications", s.changeNotifications);)
};
KEMOR_RECORD(WorkspaceFoldersGn);

struct WorkspaceGn {
  WorkspaceFoldersGn workspaceFolders;
  KEMOR_FIELDS(io.opt("workspaceFolders", s.workspaceFolders);)
};
KEMOR_RECORD(WorkspaceGn);

struct ServerCapabilities {
  Json textDocumentSync;
  CompletionOptions completionProvider;
  bool hoverProvider = false;
  SignatureHelpOptions signatureHelpProvider;
  Json declarationProvider;
  bool definitionProvider = false;
  Json typeDefinitionProvider;
  Json implementationProvider;
  bool referencesProvider = false;
  bool documentHighlightProvider = false;
  bool documentSymbolProvider = false;
  Json codeActionProvider;
  CodeLensOptions codeLensProvider;
  DocumentLinkOptions documentLinkProvider;
  Json colorProvider;
  bool workspaceSymbolProvider = false;
  bool documentFormattingProvider = false;
  bool documentRangeFormattingProvider = false;
  DocumentOnTypeFormattingOptions documentOnTypeFormattingProvider;
  Json renameProvider;
  Json foldingRangeProvider;
  Json selectionRangeProvider;
  ExecuteCommandOptions executeCommandProvider;
  Json experimental;
  WorkspaceGn workspace;
  KEMOR_FIELDS(io.opt("textDocumentSync", s.textDocumentSync); io.opt("completionProvider", s.completionProvider);
               io.opt("hoverProvider", s.hoverProvider); io.opt("signatureHelpProvider", s.signatureHelpProvider);
               io.opt("declarationProvider", s.declarationProvider);
               io.opt("definitionProvider", s.definitionProvider);
               io.opt("typeDefinitionProvider", s.typeDefinitionProvider);
               io.opt("implementationProvider", s.implementationProvider);
               io.opt("referencesProvider", s.referencesProvider);
               io.opt("documentHighlightProvider", s.documentHighlightProvider);
               io.opt("documentSymbolProvider", s.documentSymbolProvider);
               io.opt("codeActionProvider", s.codeActionProvider); io.opt("codeLensProvider", s.codeLensProvider);
               io.opt("documentLinkProvider", s.documentLinkProvider); io.opt("colorProvider", s.colorProvider);
               io.opt("workspaceSymbolProvider", s.workspaceSymbolProvider);
               io.opt("documentFormattingProvider", s.documentFormattingProvider);
               io.opt("documentRangeFormattingProvider", s.documentRangeFormattingProvider);
               io.opt("documentOnTypeFormattingProvider", s.documentOnTypeFormattingProvider);
               io.opt("renameProvider", s.renameProvider); io.opt("foldingRangeProvider", s.foldingRangeProvider);
               io.opt("selectionRangeProvider", s.selectionRangeProvider);
               io.opt("executeCommandProvider", s.executeCommandProvider); io.opt("experimental", s.experimental);
               io.opt("workspace", s.workspace);)
};
KEMOR_RECORD(ServerCapabilities);

struct ServerInfo {
  std::string name;
  std::string version;
  KEMOR_FIELDS(io("name", s.name); io.opt("version", s.version);)
};
KEMOR_RECORD(ServerInfo);

struct Experimental {
  std::map<std::string, std::string> features;
  KEMOR_FIELDS(io.opt("features", s.features);)
};
KEMOR_RECORD(Experimental);

// The result of `initialize`.
struct InitializeResult {
  ServerCapabilities capabilities;
  ServerInfo serverInfo;
  definition::Experimental experimental;
  KEMOR_FIELDS(io("capabilities", s.capabilities); io.opt("serverInfo", s.serverInfo);
               io.opt("experimental", s.experimental);)
};
KEMOR_RECORD(InitializeResult);

}  // namespace kemor::definition
