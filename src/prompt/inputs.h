#pragma once
// The typed input records of the prompts. Templates read their fields by the names in the template
// field lists; a record's own field hides one of the same name in its embedded record.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "definition/chat_ask_records.h"
#include "definition/index_records.h"
#include "definition/record_time.h"
#include "lang/definition/code_chunk.h"
#include "prompt/context_detail.h"
#include "util/record.h"
#include "util/texttemplate/template.h"

// The embedded BaseInput in a template field list.
#define KEMOR_PROMPT_BASE f.embed("BaseInput", ::kemor::util::record::As<::kemor::prompt::BaseInput>(s));

namespace kemor::prompt {

// The common part of every input: the request and session it belongs to, the sibling-product flag and
// the user's answer language ("中文", "English"; empty when not given).
struct BaseInput {
  std::string RequestId;
  std::string SessionId;
  bool IsKemor = false;
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(f("RequestId", s.RequestId); f("SessionId", s.SessionId); f("IsKemor", s.IsKemor);
                        f("PreferredLanguage", s.PreferredLanguage);)
  const std::string& getRequestId() const { return RequestId; }
  const std::string& getSessionId() const { return SessionId; }
};
KEMOR_TEMPLATE_RECORD(BaseInput);

// Shared sub-records.

// A project rule file as the prompts and the rules see it.
struct ProjectRule {
  std::string Name;
  std::string FilePath;
  std::string Trigger;  // always on, glob, model decision or manual
  std::string Glob;
  std::string Description;
  std::string Content;  // never written as JSON
  definition::Time ModifiedTime;
  definition::Time CreateTime;
  bool HasFormatErr = false;
  bool IsExceedLimit = false;
  int64_t MaxCharacterLimit = 0;
  bool IsEmpty = false;
  KEMOR_FIELDS(io("name", s.Name); io("filePath", s.FilePath); io("trigger", s.Trigger); io("glob", s.Glob);
               io("description", s.Description); io("modifiedTime", s.ModifiedTime);
               io("createTime", s.CreateTime); io("hasFormatErr", s.HasFormatErr);
               io("isExceedLimit", s.IsExceedLimit); io("maxCharacterLimit", s.MaxCharacterLimit);
               io("isEmpty", s.IsEmpty);)
  KEMOR_TEMPLATE_FIELDS(f("Name", s.Name); f("FilePath", s.FilePath); f("Trigger", s.Trigger); f("Glob", s.Glob);
                        f("Description", s.Description); f("Content", s.Content);
                        f("HasFormatErr", s.HasFormatErr); f("IsExceedLimit", s.IsExceedLimit);
                        f("MaxCharacterLimit", s.MaxCharacterLimit); f("IsEmpty", s.IsEmpty);)
};
KEMOR_RECORD(ProjectRule);
KEMOR_TEMPLATE_RECORD(ProjectRule);
using ProjectRulePtr = std::shared_ptr<ProjectRule>;

struct CodeSnippet {
  std::string Content;
  std::string Language;
  KEMOR_TEMPLATE_FIELDS(f("Content", s.Content); f("Language", s.Language);)
};
KEMOR_TEMPLATE_RECORD(CodeSnippet);

struct LongTermMemoryPromptItem {
  std::string Id, Title, Source, Scope, Content, Keywords, Category;
  KEMOR_TEMPLATE_FIELDS(f("Id", s.Id); f("Title", s.Title); f("Source", s.Source); f("Scope", s.Scope);
                        f("Content", s.Content); f("Keywords", s.Keywords); f("Category", s.Category);)
};
KEMOR_TEMPLATE_RECORD(LongTermMemoryPromptItem);

struct WikiCatalogueItem {
  std::string Id, Content, Title, Description;
  KEMOR_FIELDS(io("id", s.Id); io("content", s.Content); io("title", s.Title); io("description", s.Description);)
  KEMOR_TEMPLATE_FIELDS(f("Id", s.Id); f("Content", s.Content); f("Title", s.Title);
                        f("Description", s.Description);)
};
KEMOR_RECORD(WikiCatalogueItem);
KEMOR_TEMPLATE_RECORD(WikiCatalogueItem);

// One error of a code-problem request.
struct ErrorMessageWithCodeLine {
  std::string Code;
  int64_t LineNumber = 0;  // 0: no line given
  std::string ErrorMessage;
  KEMOR_FIELDS(io("code", s.Code); io("lineNumber", s.LineNumber); io("errorMessage", s.ErrorMessage);)
  KEMOR_TEMPLATE_FIELDS(f("Code", s.Code); f("LineNumber", s.LineNumber); f("ErrorMessage", s.ErrorMessage);)
};
KEMOR_RECORD(ErrorMessageWithCodeLine);
KEMOR_TEMPLATE_RECORD(ErrorMessageWithCodeLine);

// The rendered pieces of the coding agent's user prompt.
struct UserPromptsResult {
  std::string UserPromptTaskBase, UserPromptMemoryAndWiki, UserPromptRules, SkillsPrompt;
  KEMOR_FIELDS(io("userPromptTaskBase", s.UserPromptTaskBase); io("userPromptMemoryAndWiki", s.UserPromptMemoryAndWiki);
               io("userPromptRules", s.UserPromptRules); io("skillsPrompt", s.SkillsPrompt);)
};
KEMOR_RECORD(UserPromptsResult);

using ChatRecordPtr = std::shared_ptr<definition::ChatRecord>;

// ---- chat, workspace questions and knowledge answers ----

struct RequirementAnalysisPromptInput : BaseInput {
  std::string UserInputQuery;
  std::vector<std::string> DependencyItems;
  std::string DependencyItemsString;  // derived
  std::string ReferenceCatalogItemsString;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("UserInputQuery", s.UserInputQuery);
                        f("DependencyItems", s.DependencyItems);
                        f("DependencyItemsString", s.DependencyItemsString);
                        f("ReferenceCatalogItemsString", s.ReferenceCatalogItemsString);)
  void beforeRender();
};
KEMOR_TEMPLATE_RECORD(RequirementAnalysisPromptInput);

struct WorkspaceGeneratePromptInput : BaseInput {
  std::string UserInputQuery;
  std::string RefinedQuery;
  std::vector<std::string> DependencyItems;
  std::string DependencyItemsString;  // derived
  std::string ReferenceCatalogItemsString;
  std::vector<definition::ChunkItem> ReferenceChunks;
  std::string ReferenceChunksString;  // derived
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("UserInputQuery", s.UserInputQuery); f("RefinedQuery", s.RefinedQuery);
                        f("DependencyItems", s.DependencyItems);
                        f("DependencyItemsString", s.DependencyItemsString);
                        f("ReferenceCatalogItemsString", s.ReferenceCatalogItemsString);
                        f("ReferenceChunks", s.ReferenceChunks);
                        f("ReferenceChunksString", s.ReferenceChunksString);)
  void beforeRender();
};
KEMOR_TEMPLATE_RECORD(WorkspaceGeneratePromptInput);

struct FreeChatWithContextsPromptInput : BaseInput {
  std::vector<ContextDetailPtr> ContextDetails;
  std::vector<ContextDetailPtr> SystemContextDetails;  // derived
  std::string UserInputQuery;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ContextDetails", s.ContextDetails);
                        f("SystemContextDetails", s.SystemContextDetails); f("UserInputQuery", s.UserInputQuery);)
  void beforeRender();
  void separateSystemDetailContext();
};
KEMOR_TEMPLATE_RECORD(FreeChatWithContextsPromptInput);

struct FreeChatSystemPromptInput : BaseInput {
  std::string WorkspaceLanguages;  // comma-separated
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorkspaceLanguages", s.WorkspaceLanguages);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(FreeChatSystemPromptInput);

struct KnowledgeRagGeneratePromptInput : BaseInput {
  std::vector<definition::ChunkItem> ReferenceChunks;
  std::string UserInputQuery;
  ::kemor::prompt::CodeSnippet CodeSnippet;
  std::vector<definition::ChunkItem> SubReferenceChunks;
  std::vector<definition::ChunkItem> StepBackReferenceChunks;
  std::string AcceptChunkIdSeparator;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ReferenceChunks", s.ReferenceChunks); f("UserInputQuery", s.UserInputQuery);
                        f("CodeSnippet", s.CodeSnippet); f("SubReferenceChunks", s.SubReferenceChunks);
                        f("StepBackReferenceChunks", s.StepBackReferenceChunks);
                        f("AcceptChunkIdSeparator", s.AcceptChunkIdSeparator);)
};
KEMOR_TEMPLATE_RECORD(KnowledgeRagGeneratePromptInput);

struct MultiRulesWithoutToolsPromptInput : BaseInput {
  std::vector<ProjectRulePtr> UserRules;
  std::string Prompt, Title, WorkspacePath, Catalogue, WikiContent, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("UserRules", s.UserRules); f("Prompt", s.Prompt); f("Title", s.Title);
                        f("WorkspacePath", s.WorkspacePath); f("Catalogue", s.Catalogue);
                        f("WikiContent", s.WikiContent); f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(MultiRulesWithoutToolsPromptInput);

// ---- commit messages ----

struct CommitMsgGeneratePromptInput : BaseInput {
  std::vector<std::string> CodeDiffs;
  std::vector<std::string> CommitMsgs;
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("CodeDiffs", s.CodeDiffs); f("CommitMsgs", s.CommitMsgs);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(CommitMsgGeneratePromptInput);

// ---- inline chat and edit ----

struct InlineChatSystemPrompt : BaseInput {
  std::string WorkspaceLanguagesString;
  std::string PreferredLanguage;
  std::string OperationType;  // "gen_code", "rewrite_code" or "ask"
  bool EditFullFile = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorkspaceLanguagesString", s.WorkspaceLanguagesString);
                        f("PreferredLanguage", s.PreferredLanguage); f("OperationType", s.OperationType);
                        f("EditFullFile", s.EditFullFile);)
};
KEMOR_TEMPLATE_RECORD(InlineChatSystemPrompt);

struct InlineEditWithContextsPromptInput : BaseInput {
  std::vector<ContextDetailPtr> ReferenceContext;
  std::vector<ChatRecordPtr> InlineAskHistory;
  std::string OperationType, LintsError, ExtraRequire, UserCurrentlyEditFile, UserCurrentlyEditFileCode,
      UserInputQueryWithHistory, UserSelectedCodeWithCommentAndIndent, GenerationWithCommentAndIndent;
  bool EditFullFile = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ReferenceContext", s.ReferenceContext);
                        f("InlineAskHistory", s.InlineAskHistory); f("OperationType", s.OperationType);
                        f("LintsError", s.LintsError); f("ExtraRequire", s.ExtraRequire);
                        f("UserCurrentlyEditFile", s.UserCurrentlyEditFile);
                        f("UserCurrentlyEditFileCode", s.UserCurrentlyEditFileCode);
                        f("UserInputQueryWithHistory", s.UserInputQueryWithHistory);
                        f("UserSelectedCodeWithCommentAndIndent", s.UserSelectedCodeWithCommentAndIndent);
                        f("GenerationWithCommentAndIndent", s.GenerationWithCommentAndIndent);
                        f("EditFullFile", s.EditFullFile);)
};
KEMOR_TEMPLATE_RECORD(InlineEditWithContextsPromptInput);

struct InlineEditFurtherAskPromptInput : BaseInput {
  std::string LintsErrorAfterEdit;
  std::vector<ChatRecordPtr> InlineAskHistory;
  std::string OperationType, UserInputQueryWithHistory, CurrentUserInputQuery, ExtraRequire,
      GenerationWithCommentAndIndent;
  bool EditFullFile = false;
  std::string UserCurrentlyEditFile, UserCurrentlyEditFileCode;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("LintsErrorAfterEdit", s.LintsErrorAfterEdit);
                        f("InlineAskHistory", s.InlineAskHistory); f("OperationType", s.OperationType);
                        f("UserInputQueryWithHistory", s.UserInputQueryWithHistory);
                        f("CurrentUserInputQuery", s.CurrentUserInputQuery); f("ExtraRequire", s.ExtraRequire);
                        f("GenerationWithCommentAndIndent", s.GenerationWithCommentAndIndent);
                        f("EditFullFile", s.EditFullFile); f("UserCurrentlyEditFile", s.UserCurrentlyEditFile);
                        f("UserCurrentlyEditFileCode", s.UserCurrentlyEditFileCode);)
};
KEMOR_TEMPLATE_RECORD(InlineEditFurtherAskPromptInput);

struct InlineAskWithContextsPromptInput : BaseInput {
  std::vector<ContextDetailPtr> ReferenceContext;
  bool HasEditHistory = false;
  std::string EditInstructionWithHistory, LastEditCode, ExtraRequire, OperationType, UserCurrentlyOpenFile,
      UserCurrentlyOpenFileCode, UserInputQuery, LintsError;
  bool HasSelectedCode = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ReferenceContext", s.ReferenceContext);
                        f("HasEditHistory", s.HasEditHistory);
                        f("EditInstructionWithHistory", s.EditInstructionWithHistory);
                        f("LastEditCode", s.LastEditCode); f("ExtraRequire", s.ExtraRequire);
                        f("OperationType", s.OperationType); f("UserCurrentlyOpenFile", s.UserCurrentlyOpenFile);
                        f("UserCurrentlyOpenFileCode", s.UserCurrentlyOpenFileCode);
                        f("UserInputQuery", s.UserInputQuery); f("LintsError", s.LintsError);
                        f("HasSelectedCode", s.HasSelectedCode);)
};
KEMOR_TEMPLATE_RECORD(InlineAskWithContextsPromptInput);

// ---- system commands on selected code ----

// The rule lists of the system commands.
#define KEMOR_PROMPT_RULES                                                                           \
  f("UserRules", s.UserRules); f("HasRulesContext", s.HasRulesContext);                              \
  f("AlwaysAppliedRules", s.AlwaysAppliedRules); f("ModelDecisionRules", s.ModelDecisionRules);      \
  f("GlobRulesExcludeAlreadyMatched", s.GlobRulesExcludeAlreadyMatched);

struct SysCommandRules {
  std::vector<ProjectRulePtr> UserRules;
  bool HasRulesContext = false;
  std::vector<ProjectRulePtr> AlwaysAppliedRules;
  std::vector<ProjectRulePtr> ModelDecisionRules;
  std::vector<ProjectRulePtr> GlobRulesExcludeAlreadyMatched;
};

struct SysCommandCodeGenerateCommentPromptInput : BaseInput, SysCommandRules {
  std::string Language, Code, Text, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Language", s.Language); f("Code", s.Code); f("Text", s.Text);
                        KEMOR_PROMPT_RULES f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(SysCommandCodeGenerateCommentPromptInput);

// Declares no PreferredLanguage: templates read BaseInput's.
struct SysCommandExplainCodePromptInput : BaseInput, SysCommandRules {
  std::string Language, Code, Text;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Language", s.Language); f("Code", s.Code); f("Text", s.Text);
                        KEMOR_PROMPT_RULES)
};
KEMOR_TEMPLATE_RECORD(SysCommandExplainCodePromptInput);

struct SysCommandOptimizeCodePromptInput : BaseInput, SysCommandRules {
  std::string Language, Code, Text, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Language", s.Language); f("Code", s.Code); f("Text", s.Text);
                        f("PreferredLanguage", s.PreferredLanguage); KEMOR_PROMPT_RULES)
};
KEMOR_TEMPLATE_RECORD(SysCommandOptimizeCodePromptInput);

struct SysCommandGenerateUnittestPromptInput : BaseInput, SysCommandRules {
  std::vector<definition::CodeReference> ParameterClassReferenceCodes, ReturnClassReferenceCodes,
      ExternalClassReferenceCodes, ExternalFunctionReferenceCodes, ExternalStaticFunctionReferenceCodes,
      ExistTestCodeReferenceCodes;
  std::string FilePath, ContentForTest;
  std::vector<std::string> TestDefinitions, Labels;
  std::string Language, PreferredLanguage;
  bool NewTestcase = false;
  std::string Code, Text;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("FilePath", s.FilePath); f("ContentForTest", s.ContentForTest);
                        f("TestDefinitions", s.TestDefinitions); f("Labels", s.Labels); f("Language", s.Language);
                        f("PreferredLanguage", s.PreferredLanguage); f("NewTestcase", s.NewTestcase);
                        f("Code", s.Code); f("Text", s.Text); KEMOR_PROMPT_RULES)
};
KEMOR_TEMPLATE_RECORD(SysCommandGenerateUnittestPromptInput);

struct SysCommandErrorInfoAskPromptInput : BaseInput {
  std::string Text, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Text", s.Text); f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(SysCommandErrorInfoAskPromptInput);

struct SysCommandTerminalFixPromptInput : BaseInput {
  std::string TerminalContent, Env, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("TerminalContent", s.TerminalContent); f("Env", s.Env);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(SysCommandTerminalFixPromptInput);

struct SysCommandCodeProblemSolvePromptInput : BaseInput {
  std::vector<std::string> WorkspaceLanguages;
  std::string FileCode, FilePath;
  std::vector<std::string> Dependencies;
  std::vector<ErrorMessageWithCodeLine> ErrorMessagesWithCodeLines;
  std::vector<std::string> ErrorMessages;
  std::string Language, Text;
  std::string Version;  // "2" when line-specific errors are present
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorkspaceLanguages", s.WorkspaceLanguages); f("FileCode", s.FileCode);
                        f("FilePath", s.FilePath); f("Dependencies", s.Dependencies);
                        f("ErrorMessagesWithCodeLines", s.ErrorMessagesWithCodeLines);
                        f("ErrorMessages", s.ErrorMessages); f("Language", s.Language); f("Text", s.Text);
                        f("Version", s.Version); f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(SysCommandCodeProblemSolvePromptInput);

// ---- model-assisted diff apply ----

struct AIDevelopDiffApplyPromptInput : BaseInput {
  std::string OriginalCode, Modification;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("OriginalCode", s.OriginalCode); f("Modification", s.Modification);)
};
KEMOR_TEMPLATE_RECORD(AIDevelopDiffApplyPromptInput);

struct SearchReplacePromptInput : BaseInput {
  std::string CodeFileContent, Query, Modification;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("CodeFileContent", s.CodeFileContent); f("Query", s.Query);
                        f("Modification", s.Modification);)
};
KEMOR_TEMPLATE_RECORD(SearchReplacePromptInput);

// ---- agents ----

struct CoderAgentSystemPromptInput : BaseInput {
  std::string WorkspacePath;
  std::vector<std::string> WorkspaceLanguages;
  std::string WorkspaceLanguagesString;  // derived by the render operations
  std::string PreferredLanguage, OsInfo, OsVersion, Shell, IdeInfo, CurrentSystemTime;
  bool IsEnableMemoryGuide = false, IsEvaluationMode = false, IsTavishProduct = false,
       IsEnableSearchToolUsage = false, IsEnableSearchAgent = false, IsEnableLsp = false,
       IsEnableMemoryUsage = false, IsSearchWikiInCodebase = false, IsEnableG51UserUpdatesSpec = false,
       IsEnableTodoWriteTool = false;
  std::string FileChangeDiffs;
  bool IncludeExistingCode = false;
  bool IsEnableEvaluationTodoPrompt = false;
  std::string EvaluationTodoPrompt, EditFileHint, AppendPrompt;
  bool SwitchModePromptEnable = false;
  std::string SwitchModePrompt;
  bool AskWithNoTools = false;
  bool IsActivePlanEnable = false;
  KEMOR_FIELDS(io("workspacePath", s.WorkspacePath); io("workspaceLanguages", s.WorkspaceLanguages);
               io("workspaceLanguagesString", s.WorkspaceLanguagesString);
               io("preferredLanguage", s.PreferredLanguage); io("osInfo", s.OsInfo); io("osVersion", s.OsVersion);
               io("shell", s.Shell); io("ideInfo", s.IdeInfo); io("currentSystemTime", s.CurrentSystemTime);
               io("isEnableMemoryGuide", s.IsEnableMemoryGuide); io("isEvaluationMode", s.IsEvaluationMode);
               io("isTavishProduct", s.IsTavishProduct); io("isEnableSearchToolUsage", s.IsEnableSearchToolUsage);
               io("isEnableSearchAgent", s.IsEnableSearchAgent); io("isEnableLsp", s.IsEnableLsp);
               io("isEnableMemoryUsage", s.IsEnableMemoryUsage); io("isSearchWikiInCodebase", s.IsSearchWikiInCodebase);
               io("isEnableG51UserUpdatesSpec", s.IsEnableG51UserUpdatesSpec);
               io("isEnableTodoWriteTool", s.IsEnableTodoWriteTool); io("fileChangeDiffs", s.FileChangeDiffs);
               io("includeExistingCode", s.IncludeExistingCode);
               io("isEnableEvaluationTodoPrompt", s.IsEnableEvaluationTodoPrompt);
               io("evaluationTodoPrompt", s.EvaluationTodoPrompt); io("editFileHint", s.EditFileHint);
               io("appendPrompt", s.AppendPrompt); io("switchModePromptEnable", s.SwitchModePromptEnable);
               io("switchModePrompt", s.SwitchModePrompt); io("askWithNoTools", s.AskWithNoTools);
               io("isActivePlanEnable", s.IsActivePlanEnable);)
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorkspacePath", s.WorkspacePath);
                        f("WorkspaceLanguages", s.WorkspaceLanguages);
                        f("WorkspaceLanguagesString", s.WorkspaceLanguagesString);
                        f("PreferredLanguage", s.PreferredLanguage); f("OsInfo", s.OsInfo);
                        f("OsVersion", s.OsVersion); f("Shell", s.Shell); f("IdeInfo", s.IdeInfo);
                        f("CurrentSystemTime", s.CurrentSystemTime);
                        f("IsEnableMemoryGuide", s.IsEnableMemoryGuide); f("IsEvaluationMode", s.IsEvaluationMode);
                        f("IsTavishProduct", s.IsTavishProduct);
                        f("IsEnableSearchToolUsage", s.IsEnableSearchToolUsage);
                        f("IsEnableSearchAgent", s.IsEnableSearchAgent); f("IsEnableLsp", s.IsEnableLsp);
                        f("IsEnableMemoryUsage", s.IsEnableMemoryUsage);
                        f("IsSearchWikiInCodebase", s.IsSearchWikiInCodebase);
                        f("IsEnableG51UserUpdatesSpec", s.IsEnableG51UserUpdatesSpec);
                        f("IsEnableTodoWriteTool", s.IsEnableTodoWriteTool); f("FileChangeDiffs", s.FileChangeDiffs);
                        f("IncludeExistingCode", s.IncludeExistingCode);
                        f("IsEnableEvaluationTodoPrompt", s.IsEnableEvaluationTodoPrompt);
                        f("EvaluationTodoPrompt", s.EvaluationTodoPrompt); f("EditFileHint", s.EditFileHint);
                        f("AppendPrompt", s.AppendPrompt); f("SwitchModePromptEnable", s.SwitchModePromptEnable);
                        f("SwitchModePrompt", s.SwitchModePrompt); f("AskWithNoTools", s.AskWithNoTools);
                        f("IsActivePlanEnable", s.IsActivePlanEnable);)
};
KEMOR_RECORD(CoderAgentSystemPromptInput);
KEMOR_TEMPLATE_RECORD(CoderAgentSystemPromptInput);

struct CoderAgentUserPromptInput : BaseInput {
  std::string WorkspacePath, ReferenceCatalogItemsString, MemoryPrompt, CustomInstructions;
  std::vector<ContextDetailPtr> ContextDetails;
  std::string UserInputQuery;
  bool FirstConversion = false;
  std::string AdditionalData;  // derived: the attached-context section
  std::vector<ProjectRulePtr> UserRules;
  bool HasRulesContext = false;
  std::vector<ProjectRulePtr> AlwaysAppliedRules, ModelDecisionRules;
  std::string WikiCataloguePrompt, OsInfo, OsVersion, Shell, TerminalCWD, IdeInfo, CurrentSystemTime,
      DesignFileName, CurrentOpenFilePath, PreferredLanguage, FileChangeDiffs, AgentsMDContent;
  bool PowerShellV1 = false;
  bool IncludeExistingCode = false;
  std::string AppendPrompt;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorkspacePath", s.WorkspacePath);
                        f("ReferenceCatalogItemsString", s.ReferenceCatalogItemsString);
                        f("MemoryPrompt", s.MemoryPrompt); f("CustomInstructions", s.CustomInstructions);
                        f("ContextDetails", s.ContextDetails); f("UserInputQuery", s.UserInputQuery);
                        f("FirstConversion", s.FirstConversion); f("AdditionalData", s.AdditionalData);
                        f("UserRules", s.UserRules); f("HasRulesContext", s.HasRulesContext);
                        f("AlwaysAppliedRules", s.AlwaysAppliedRules); f("ModelDecisionRules", s.ModelDecisionRules);
                        f("WikiCataloguePrompt", s.WikiCataloguePrompt); f("OsInfo", s.OsInfo);
                        f("OsVersion", s.OsVersion); f("Shell", s.Shell); f("TerminalCWD", s.TerminalCWD);
                        f("IdeInfo", s.IdeInfo); f("CurrentSystemTime", s.CurrentSystemTime);
                        f("DesignFileName", s.DesignFileName); f("CurrentOpenFilePath", s.CurrentOpenFilePath);
                        f("PreferredLanguage", s.PreferredLanguage); f("FileChangeDiffs", s.FileChangeDiffs);
                        f("AgentsMDContent", s.AgentsMDContent); f("PowerShellV1", s.PowerShellV1);
                        f("IncludeExistingCode", s.IncludeExistingCode); f("AppendPrompt", s.AppendPrompt);)
  void beforeRender();
};
KEMOR_TEMPLATE_RECORD(CoderAgentUserPromptInput);

// The embedded CoderAgentUserPromptInput carries BaseInput.
struct LongRunningAgentUserPromptInput : CoderAgentUserPromptInput {
  bool IsDesignMode = false;
  std::string DesignDocContent;
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(f.embed("CoderAgentUserPromptInput", ::kemor::util::record::As<CoderAgentUserPromptInput>(s));
                        f("IsDesignMode", s.IsDesignMode); f("DesignDocContent", s.DesignDocContent);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(LongRunningAgentUserPromptInput);

struct QuestPlanAgentUserPromptInput : CoderAgentUserPromptInput {
  bool CreatePlanMode = false;
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(f.embed("CoderAgentUserPromptInput", ::kemor::util::record::As<CoderAgentUserPromptInput>(s));
                        f("CreatePlanMode", s.CreatePlanMode); f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(QuestPlanAgentUserPromptInput);

struct QuestRulesUserPromptInput : BaseInput {
  bool HasRulesContext = false;
  std::vector<ProjectRulePtr> AlwaysAppliedRules, ModelDecisionRules, UserRules;
  std::string AgentsMDContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("HasRulesContext", s.HasRulesContext);
                        f("AlwaysAppliedRules", s.AlwaysAppliedRules); f("ModelDecisionRules", s.ModelDecisionRules);
                        f("UserRules", s.UserRules); f("AgentsMDContent", s.AgentsMDContent);)
};
KEMOR_TEMPLATE_RECORD(QuestRulesUserPromptInput);

struct QuestWorktreeUserPromptInput : BaseInput {
  std::string WorktreePath;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WorktreePath", s.WorktreePath);)
};
KEMOR_TEMPLATE_RECORD(QuestWorktreeUserPromptInput);

struct LLMMemoryCondenserSummaryInput : BaseInput {
  std::string PreferredLanguage, PlanFilePath;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("PreferredLanguage", s.PreferredLanguage);
                        f("PlanFilePath", s.PlanFilePath);)
};
KEMOR_TEMPLATE_RECORD(LLMMemoryCondenserSummaryInput);

// ---- memory ----

struct ChatMemoryPromptInput : BaseInput {
  std::string MemoryPrompt, UserPreferMemoryPrompt, ProjectIntroMemoryPrompt, ProjectInfoMemoryPrompt,
      ProjectSpecificationMemoryPrompt, ExperienceLessonsMemoryPrompt, TaskReferenceFilesMemoryPrompt,
      TaskWorkflowMemoryPrompt, MemoryOverviewPrompt, MemorySnapshotTime;
  bool IsEnableMemoryUsage = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("MemoryPrompt", s.MemoryPrompt);
                        f("UserPreferMemoryPrompt", s.UserPreferMemoryPrompt);
                        f("ProjectIntroMemoryPrompt", s.ProjectIntroMemoryPrompt);
                        f("ProjectInfoMemoryPrompt", s.ProjectInfoMemoryPrompt);
                        f("ProjectSpecificationMemoryPrompt", s.ProjectSpecificationMemoryPrompt);
                        f("ExperienceLessonsMemoryPrompt", s.ExperienceLessonsMemoryPrompt);
                        f("TaskReferenceFilesMemoryPrompt", s.TaskReferenceFilesMemoryPrompt);
                        f("TaskWorkflowMemoryPrompt", s.TaskWorkflowMemoryPrompt);
                        f("MemoryOverviewPrompt", s.MemoryOverviewPrompt);
                        f("MemorySnapshotTime", s.MemorySnapshotTime);
                        f("IsEnableMemoryUsage", s.IsEnableMemoryUsage);)
};
KEMOR_TEMPLATE_RECORD(ChatMemoryPromptInput);

struct LongTermMemoryExtractPromptInput : BaseInput {
  definition::ChatRecord CurrentRecord;
  std::string HistoryItems, ExperienceItems, ExistMemoryItems, CurrentMessages;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("CurrentRecord", s.CurrentRecord); f("HistoryItems", s.HistoryItems);
                        f("ExperienceItems", s.ExperienceItems); f("ExistMemoryItems", s.ExistMemoryItems);
                        f("CurrentMessages", s.CurrentMessages);)
};
KEMOR_TEMPLATE_RECORD(LongTermMemoryExtractPromptInput);

struct LongTermMemoryExperienceLessonsPromptInput : BaseInput {
  std::string CurrentMessages, WorkspacePath;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("CurrentMessages", s.CurrentMessages);
                        f("WorkspacePath", s.WorkspacePath);)
};
KEMOR_TEMPLATE_RECORD(LongTermMemoryExperienceLessonsPromptInput);

struct LongTermMemoryEvaluatePromptInput : BaseInput {
  std::vector<LongTermMemoryPromptItem> ExistMemories, NewMemories;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ExistMemories", s.ExistMemories); f("NewMemories", s.NewMemories);)
};
KEMOR_TEMPLATE_RECORD(LongTermMemoryEvaluatePromptInput);

struct KnowledgeExtractPromptInput : BaseInput {
  std::string MemoryItems;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("MemoryItems", s.MemoryItems);)
};
KEMOR_TEMPLATE_RECORD(KnowledgeExtractPromptInput);

struct FeatureTreeMemoryExtractPromptInput : BaseInput {
  std::string DirectoryTree, EntryCodeContent, ProjectIntroMemories;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("DirectoryTree", s.DirectoryTree);
                        f("EntryCodeContent", s.EntryCodeContent);
                        f("ProjectIntroMemories", s.ProjectIntroMemories);)
};
KEMOR_TEMPLATE_RECORD(FeatureTreeMemoryExtractPromptInput);

struct SkillMemoryExtractPromptInput : BaseInput {
  std::string SkillsContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("SkillsContent", s.SkillsContent);)
};
KEMOR_TEMPLATE_RECORD(SkillMemoryExtractPromptInput);

struct ExpertExperienceMemoryExtractPromptInput : BaseInput {
  std::string ExpertExperienceContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ExpertExperienceContent", s.ExpertExperienceContent);)
};
KEMOR_TEMPLATE_RECORD(ExpertExperienceMemoryExtractPromptInput);

struct McpMemoryExtractPromptInput : BaseInput {
  std::string McpContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("McpContent", s.McpContent);)
};
KEMOR_TEMPLATE_RECORD(McpMemoryExtractPromptInput);

struct ToolMemoryExtractPromptInput : BaseInput {
  std::string ToolsContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ToolsContent", s.ToolsContent);)
};
KEMOR_TEMPLATE_RECORD(ToolMemoryExtractPromptInput);

struct RuleMemoryExtractPromptInput : BaseInput {
  std::string RulesContent;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("RulesContent", s.RulesContent);)
};
KEMOR_TEMPLATE_RECORD(RuleMemoryExtractPromptInput);

struct MemoryAnomalyDetectionPromptInput : BaseInput {
  std::string MemoryGroups;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("MemoryGroups", s.MemoryGroups);)
};
KEMOR_TEMPLATE_RECORD(MemoryAnomalyDetectionPromptInput);

struct MemoryMergePromptInput : BaseInput {
  std::string Memory, SimilarMemories;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Memory", s.Memory); f("SimilarMemories", s.SimilarMemories);)
};
KEMOR_TEMPLATE_RECORD(MemoryMergePromptInput);

struct MemoryConflictDetectionPromptInput : BaseInput {
  std::string Memory, ExistMemories;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Memory", s.Memory); f("ExistMemories", s.ExistMemories);)
};
KEMOR_TEMPLATE_RECORD(MemoryConflictDetectionPromptInput);

struct MemoryConflictPromptInput : BaseInput {
  std::string Memory, ConflictMemories;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Memory", s.Memory); f("ConflictMemories", s.ConflictMemories);)
};
KEMOR_TEMPLATE_RECORD(MemoryConflictPromptInput);

struct MemoryRerankPromptInput : BaseInput {
  std::string RetrievalQuery, CurrentConversation;
  std::vector<LongTermMemoryPromptItem> MemoryItems;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("RetrievalQuery", s.RetrievalQuery);
                        f("CurrentConversation", s.CurrentConversation); f("MemoryItems", s.MemoryItems);)
};
KEMOR_TEMPLATE_RECORD(MemoryRerankPromptInput);

// ---- wiki ----

struct AgentWikiCataloguePromptInput : BaseInput {
  std::vector<WikiCatalogueItem> WikiCatalogueItems;
  std::string WikiCatalogueString;
  bool IsEnableMemoryGuide = false;
  bool IsSearchWikiInCodebase = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("WikiCatalogueItems", s.WikiCatalogueItems);
                        f("WikiCatalogueString", s.WikiCatalogueString);
                        f("IsEnableMemoryGuide", s.IsEnableMemoryGuide);
                        f("IsSearchWikiInCodebase", s.IsSearchWikiInCodebase);)
};
KEMOR_TEMPLATE_RECORD(AgentWikiCataloguePromptInput);

struct WikiGeneralSystemPromptInput : BaseInput {
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(WikiGeneralSystemPromptInput);

struct WikiCataloguePromptInput : BaseInput {
  std::string ReadmeContent, CodeFiles, RepositoryName, WorkspacePath, Think, PreferredLanguage, OverviewContent;
  int64_t ValidFileCount = 0;
  std::string CatalogPath, ParentCatalog;
  int64_t CatalogLevel = 0;
  std::string LimitInstruction;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("ReadmeContent", s.ReadmeContent); f("CodeFiles", s.CodeFiles);
                        f("RepositoryName", s.RepositoryName); f("WorkspacePath", s.WorkspacePath);
                        f("Think", s.Think); f("PreferredLanguage", s.PreferredLanguage);
                        f("OverviewContent", s.OverviewContent); f("ValidFileCount", s.ValidFileCount);
                        f("CatalogPath", s.CatalogPath); f("ParentCatalog", s.ParentCatalog);
                        f("CatalogLevel", s.CatalogLevel); f("LimitInstruction", s.LimitInstruction);)
};
KEMOR_TEMPLATE_RECORD(WikiCataloguePromptInput);

struct WikiContentPromptInput : BaseInput {
  std::string Prompt, Title, WorkspacePath, Branch, Catalogue, PreferredLanguage;
  bool IsEnableParallelToolCall = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Prompt", s.Prompt); f("Title", s.Title);
                        f("WorkspacePath", s.WorkspacePath); f("Branch", s.Branch); f("Catalogue", s.Catalogue);
                        f("PreferredLanguage", s.PreferredLanguage);
                        f("IsEnableParallelToolCall", s.IsEnableParallelToolCall);)
};
KEMOR_TEMPLATE_RECORD(WikiContentPromptInput);

struct WikiUpdatePromptInput : BaseInput {
  std::string Prompt, Title, RepositoryName, WorkspacePath, Catalogue, WikiContent, PreferredLanguage, ChangeReason;
  bool IsEnableParallelToolCall = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Prompt", s.Prompt); f("Title", s.Title);
                        f("RepositoryName", s.RepositoryName); f("WorkspacePath", s.WorkspacePath);
                        f("Catalogue", s.Catalogue); f("WikiContent", s.WikiContent);
                        f("PreferredLanguage", s.PreferredLanguage); f("ChangeReason", s.ChangeReason);
                        f("IsEnableParallelToolCall", s.IsEnableParallelToolCall);)
};
KEMOR_TEMPLATE_RECORD(WikiUpdatePromptInput);

struct WikiLayerAnalysisPromptInput : BaseInput {
  int64_t LayerLevel = 0;
  std::string RepositoryName, WorkspacePath, CommitDiffInfo, CurrentLayerCatalogs, PreviousLayerResults,
      PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("LayerLevel", s.LayerLevel); f("RepositoryName", s.RepositoryName);
                        f("WorkspacePath", s.WorkspacePath); f("CommitDiffInfo", s.CommitDiffInfo);
                        f("CurrentLayerCatalogs", s.CurrentLayerCatalogs);
                        f("PreviousLayerResults", s.PreviousLayerResults);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(WikiLayerAnalysisPromptInput);

struct WikiCatalogIncrementPromptInput : BaseInput {
  std::string RepositoryName, WorkspacePath, FileChanges, Catalog, WorkspaceTree, CommitSummary;
  bool IsEnableParallelToolCall = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("RepositoryName", s.RepositoryName);
                        f("WorkspacePath", s.WorkspacePath); f("FileChanges", s.FileChanges);
                        f("Catalog", s.Catalog); f("WorkspaceTree", s.WorkspaceTree);
                        f("CommitSummary", s.CommitSummary);
                        f("IsEnableParallelToolCall", s.IsEnableParallelToolCall);)
};
KEMOR_TEMPLATE_RECORD(WikiCatalogIncrementPromptInput);

struct WikiCommitMessageAnalysisPromptInput : BaseInput {
  std::string RepositoryName, WorkspacePath, CommitMessages, FileChanges;
  int64_t MaxToolCalls = 0;
  bool IsEnableParallelToolCall = false;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("RepositoryName", s.RepositoryName);
                        f("WorkspacePath", s.WorkspacePath); f("CommitMessages", s.CommitMessages);
                        f("FileChanges", s.FileChanges); f("MaxToolCalls", s.MaxToolCalls);
                        f("IsEnableParallelToolCall", s.IsEnableParallelToolCall);)
};
KEMOR_TEMPLATE_RECORD(WikiCommitMessageAnalysisPromptInput);

struct WikiOverviewGeneratePromptInput : BaseInput {
  std::string PreferredLanguage, Catalogue, ReadmeContent, WorkspacePath;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("PreferredLanguage", s.PreferredLanguage); f("Catalogue", s.Catalogue);
                        f("ReadmeContent", s.ReadmeContent); f("WorkspacePath", s.WorkspacePath);)
};
KEMOR_TEMPLATE_RECORD(WikiOverviewGeneratePromptInput);

struct WikiReadmeGeneratePromptInput : BaseInput {
  std::string Catalogue, WorkspacePath, PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Catalogue", s.Catalogue); f("WorkspacePath", s.WorkspacePath);
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(WikiReadmeGeneratePromptInput);

struct FixMermaidPromptInput : BaseInput {
  std::string PreferredLanguage, WikiContent, OriginalContent, ErrorMessage;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("PreferredLanguage", s.PreferredLanguage);
                        f("WikiContent", s.WikiContent); f("OriginalContent", s.OriginalContent);
                        f("ErrorMessage", s.ErrorMessage);)
};
KEMOR_TEMPLATE_RECORD(FixMermaidPromptInput);

struct CodeChunksWikiCatalogueUpdatePromptInput : BaseInput {
  std::string Catalogue;
  std::vector<lang::definition::CodeChunk> CodeChunks;
  std::string WorkspacePath, DocumentCatalogue, PreferredLanguage;
  std::string CodeChunkContent;  // derived
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Catalogue", s.Catalogue); f("CodeChunks", s.CodeChunks);
                        f("WorkspacePath", s.WorkspacePath); f("DocumentCatalogue", s.DocumentCatalogue);
                        f("PreferredLanguage", s.PreferredLanguage); f("CodeChunkContent", s.CodeChunkContent);)
  void beforeRender();
};
KEMOR_TEMPLATE_RECORD(CodeChunksWikiCatalogueUpdatePromptInput);

// ---- reranking ----

struct LLMRerankPromptInput : BaseInput {
  std::string Query, Target;
  std::vector<std::string> Documents;
  std::string Task;
  KEMOR_TEMPLATE_FIELDS(KEMOR_PROMPT_BASE f("Query", s.Query); f("Target", s.Target); f("Documents", s.Documents);
                        f("Task", s.Task);)
};
KEMOR_TEMPLATE_RECORD(LLMRerankPromptInput);

}  // namespace kemor::prompt
