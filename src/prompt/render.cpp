#include "prompt/render.h"

#include "common/logging/logging.h"
#include "prompt/render_roads.h"

namespace kemor::prompt {

base::Result<std::string> RenderSharedValue(const Value& input, const BaseInput& base, std::string_view key) {
  return Engine().renderPrompt(input, base, key);
}

base::Result<std::string> RenderAgentValue(const Value& input, const BaseInput& base, std::string_view key) {
  return EncryptedEngine().renderEncryptedPrompt(input, base, key);
}

base::Result<std::string> RenderDirectValue(const Value& input, const BaseInput& base, std::string_view key,
                                            std::string_view logMessage) {
  auto found = Engine().get(key);
  if (!found) return base::Failf("template not found. template: {}", key);
  std::string out;
  if (auto st = renderTemplate(found->tmpl, key, found->version, out, input, base); !st) {
    common::logging::Errorf("{}, template: {}, error: {}", fmt::format(fmt::runtime(logMessage), RecordTypeName(input)), key,
                    st.error().String());
    return base::Fail(st.error());
  }
  return out;
}

std::string JoinLanguages(const std::vector<std::string>& languages) {
  std::string out;
  for (size_t i = 0; i < languages.size(); ++i) {
    if (i > 0) out += ',';
    out += languages[i];
  }
  return out;
}

base::Result<std::string> RenderCoderAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "coderAgentSystemPromptKey");
}

base::Result<std::string> RenderCoderAgentSystemPromptOpus(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "coderAgentOpusSystemPromptKey");
}

base::Result<std::string> RenderCoderAgentSystemPromptGPT51(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "coderAgentG51SystemPromptKey");
}

base::Result<std::string> RenderCoderAgentSystemPromptCodex(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "coderAgentCodexSystemPromptKey");
}

base::Result<std::string> RenderCoderAgentSystemPromptGemini3(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "coderAgentGemini3SystemPromptKey");
}

base::Result<std::string> RenderAskAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "askAgentSystemPromptKey");
}

base::Result<std::string> RenderExpertsAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "expertsAgentSystemPromptKey");
}

base::Result<std::string> RenderDesignAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "designAgentSystemPromptKey");
}

base::Result<std::string> RenderLongRunningAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "longRunAgentSystemPromptKey");
}

base::Result<std::string> RenderQuestPlanAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "questPlanAgentSystemPromptKey");
}

base::Result<std::string> RenderResearchAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "researchAgentSystemPromptKey");
}

base::Result<std::string> RenderCodeReviewAgentSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderAgent(in, "codeReviewAgentSystemPromptKey");
}

base::Result<std::string> RenderCoderAgentUserPromptBase(const base::Context& ctx, const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  renderAdditionData(ctx, in);
  return RenderAgent(in, "coderAgentUserPromptBaseKey");
}

base::Result<std::string> RenderDesignAgentUserPrompt(const base::Context& ctx, const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  renderAdditionData(ctx, in);
  return RenderAgent(in, "designAgentUserPromptKey");
}

base::Result<std::string> RenderCommonSubAgentUserPrompt(const base::Context& ctx, const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  renderAdditionData(ctx, in);
  return RenderAgent(in, "commonSubAgentUserPromptKey");
}

base::Result<std::string> RenderLongRunningAgentUserPrompt(const base::Context& ctx, const LongRunningAgentUserPromptInput& input) {
  LongRunningAgentUserPromptInput in = input;
  renderAdditionData(ctx, util::record::As<CoderAgentUserPromptInput>(in));
  return RenderAgent(in, "longRunAgentUserPromptKey");
}

base::Result<std::string> RenderQuestPlanAgentUserPrompt(const base::Context& ctx, const QuestPlanAgentUserPromptInput& input) {
  QuestPlanAgentUserPromptInput in = input;
  renderAdditionData(ctx, util::record::As<CoderAgentUserPromptInput>(in));
  return RenderAgent(in, "questPlanAgentUserPromptKey");
}

base::Result<std::string> RenderCoderAgentUserPromptRule(const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  return RenderAgent(in, "coderAgentUserPromptRulesKey");
}

base::Result<std::string> RenderCoderAgentUserPromptMemoryAndWiki(const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  return RenderAgent(in, "coderAgentUserPromptMemoryAndWikiKey");
}

base::Result<std::string> RenderWikiReadmeGeneratePrompt(const WikiReadmeGeneratePromptInput& input) {
  WikiReadmeGeneratePromptInput in = input;
  return RenderAgent(in, "wikiProjectReadmeGeneratePromptKey");
}

base::Result<std::string> RenderWikiOverviewGeneratePrompt(const WikiOverviewGeneratePromptInput& input) {
  WikiOverviewGeneratePromptInput in = input;
  return RenderAgent(in, "wikiProjectOverviewGeneratePromptKey");
}

base::Result<std::string> RenderWikiCatalogueThinkPrompt(const WikiCataloguePromptInput& input) {
  WikiCataloguePromptInput in = input;
  return RenderAgent(in, "wikiCatalogueThinkPromptKey");
}

base::Result<std::string> RenderWikiCatalogueGeneratePrompt(const WikiCataloguePromptInput& input) {
  WikiCataloguePromptInput in = input;
  return RenderAgent(in, "wikiCatalogueGeneratePromptKey");
}

base::Result<std::string> RenderWikiCatalogueGenerateChildUserPrompt(const WikiCataloguePromptInput& input) {
  WikiCataloguePromptInput in = input;
  return RenderAgent(in, "wikiCatalogueGenerateChildUserPromptKey");
}

base::Result<std::string> RenderWikiCatalogueGenerateRootUserPrompt(const WikiCataloguePromptInput& input) {
  WikiCataloguePromptInput in = input;
  return RenderAgent(in, "wikiCatalogueGenerateRootUserPromptKey");
}

base::Result<std::string> RenderWikiContentGenerateSystemPrompt(const WikiContentPromptInput& input) {
  WikiContentPromptInput in = input;
  return RenderAgent(in, "wikiContentGenerateSystemPromptKey");
}

base::Result<std::string> RenderWikiContentGenerateUserPrompt(const WikiContentPromptInput& input) {
  WikiContentPromptInput in = input;
  return RenderAgent(in, "wikiContentGenerateUserPromptKey");
}

base::Result<std::string> RenderCatalogIncrementSystemPrompt(const WikiCatalogIncrementPromptInput& input) {
  WikiCatalogIncrementPromptInput in = input;
  return RenderAgent(in, "catalogIncrementSystemPromptKey");
}

base::Result<std::string> RenderCatalogIncrementUserPrompt(const WikiCatalogIncrementPromptInput& input) {
  WikiCatalogIncrementPromptInput in = input;
  return RenderAgent(in, "catalogIncrementUserPromptKey");
}

base::Result<std::string> RenderCatalogIncrementDivergenceSystemPrompt(const WikiCatalogIncrementPromptInput& input) {
  WikiCatalogIncrementPromptInput in = input;
  return RenderAgent(in, "catalogIncrementDivergenceSystemPromptKey");
}

base::Result<std::string> RenderCatalogIncrementDivergenceUserPrompt(const WikiCatalogIncrementPromptInput& input) {
  WikiCatalogIncrementPromptInput in = input;
  return RenderAgent(in, "catalogIncrementDivergenceUserPromptKey");
}

base::Result<std::string> RenderCommitMessageAnalysisSystemPrompt(const WikiCommitMessageAnalysisPromptInput& input) {
  WikiCommitMessageAnalysisPromptInput in = input;
  return RenderAgent(in, "commitMessageAnalysisSystemPromptKey");
}

base::Result<std::string> RenderCommitMessageAnalysisUserPrompt(const WikiCommitMessageAnalysisPromptInput& input) {
  WikiCommitMessageAnalysisPromptInput in = input;
  return RenderAgent(in, "commitMessageAnalysisUserPromptKey");
}

base::Result<std::string> RenderCommitMessageAnalysisDivergenceSystemPrompt(const WikiCommitMessageAnalysisPromptInput& input) {
  WikiCommitMessageAnalysisPromptInput in = input;
  return RenderAgent(in, "commitMessageAnalysisDivergenceSystemPromptKey");
}

base::Result<std::string> RenderCommitMessageAnalysisDivergenceUserPrompt(const WikiCommitMessageAnalysisPromptInput& input) {
  WikiCommitMessageAnalysisPromptInput in = input;
  return RenderAgent(in, "commitMessageAnalysisDivergenceUserPromptKey");
}

base::Result<std::string> RenderFixMermaidPrompt(const FixMermaidPromptInput& input) {
  FixMermaidPromptInput in = input;
  return RenderAgent(in, "fixMermaidPromptKey");
}

base::Result<std::string> RenderWikiGeneralSystemPrompt(const WikiGeneralSystemPromptInput& input) {
  WikiGeneralSystemPromptInput in = input;
  return RenderShared(in, "wikiGeneralSystemPromptKey");
}

base::Result<std::string> RenderCodeChunksUpdateCataloguePrompt(const CodeChunksWikiCatalogueUpdatePromptInput& input) {
  CodeChunksWikiCatalogueUpdatePromptInput in = input;
  in.beforeRender();
  return RenderShared(in, "codeChunkUpdateCataloguePromptKey");
}

base::Result<std::string> RenderLayerAnalysisPrompt(const WikiLayerAnalysisPromptInput& input) {
  WikiLayerAnalysisPromptInput in = input;
  return RenderShared(in, "wikiLayerAnalysisPromptKey");
}

base::Result<std::string> RenderWikiUpdatePrompt(const WikiUpdatePromptInput& input) {
  WikiUpdatePromptInput in = input;
  return RenderShared(in, "wikiUpdatePromptKey");
}

base::Result<std::string> RenderWikiCatalogueFilterPrompt(const WikiCataloguePromptInput& input) {
  WikiCataloguePromptInput in = input;
  return RenderShared(in, "wikiCatalogueFilterPromptKey");
}

base::Result<std::string> RenderWikiEvalSystemPrompt(const BaseInput& input) {
  BaseInput in = input;
  return RenderShared(in, "wikiEvalSystemPromptKey");
}

base::Result<std::string> RenderProjectWikiCataloguePrompt(const AgentWikiCataloguePromptInput& input) {
  AgentWikiCataloguePromptInput in = input;
  return RenderDirect(in, "agentWikiCataloguePromptKey", "parse coder agent system prompt error. input: {}");
}

base::Result<std::string> RenderQuestPromptOptimizeSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderShared(in, "questPromptOptimizeSystemPromptKey");
}

base::Result<std::string> RenderQuestRequirementNamingSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderShared(in, "questRequirementNamingSystemPromptKey");
}

base::Result<std::string> RenderQuestBranchNameGenerationSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderShared(in, "questBranchNameGenerationSystemPromptKey");
}

base::Result<std::string> RenderLongRunAgentGitInfoSystemPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderShared(in, "longRunAgentGitInfoSystemPromptKey");
}

base::Result<std::string> RenderLongRunAgentGitInfoUserPrompt(const CoderAgentUserPromptInput& input) {
  CoderAgentUserPromptInput in = input;
  in.beforeRender();
  return RenderShared(in, "longRunAgentGitInfoUserPromptKey");
}

base::Result<std::string> RenderLongRunAgentSummaryNodeUserPrompt(const CoderAgentSystemPromptInput& input) {
  CoderAgentSystemPromptInput in = input;
  in.WorkspaceLanguagesString = JoinLanguages(in.WorkspaceLanguages);
  return RenderShared(in, "longRunAgentSummaryNodeUserPromptKey");
}

base::Result<std::string> RenderQuestRulesUserPrompt(const QuestRulesUserPromptInput& input) {
  QuestRulesUserPromptInput in = input;
  return RenderShared(in, "questRulesUserPromptKey");
}

base::Result<std::string> RenderQuestWorktreeUserPrompt(const QuestWorktreeUserPromptInput& input) {
  QuestWorktreeUserPromptInput in = input;
  return RenderShared(in, "questWorktreeUserPromptKey");
}

base::Result<std::string> RenderSessionTitleSystemPrompt(const BaseInput& input) {
  BaseInput in = input;
  return RenderShared(in, "sessionTitleSystemPromptKey");
}

base::Result<std::string> RenderLLMMemoryCondenserSummaryPrompt(const LLMMemoryCondenserSummaryInput& input) {
  LLMMemoryCondenserSummaryInput in = input;
  return RenderShared(in, "llmMemoryCondenserSummaryKey");
}

base::Result<std::string> RenderSatisfactionEvalSystemPrompt(const BaseInput& input) {
  BaseInput in = input;
  return RenderShared(in, "satisfactionEvalSystemPromptKey");
}

base::Result<std::string> RenderRequirementAnalysisPrompt(const RequirementAnalysisPromptInput& input) {
  RequirementAnalysisPromptInput in = input;
  in.beforeRender();
  return RenderShared(in, "requirementAnalysis");
}

base::Result<std::string> RenderWorkspaceGeneratePrompt(const WorkspaceGeneratePromptInput& input) {
  WorkspaceGeneratePromptInput in = input;
  in.beforeRender();
  return RenderShared(in, "workspaceGenerateKey");
}

base::Result<std::string> RenderWorkspaceAskPrompt(const WorkspaceGeneratePromptInput& input) {
  WorkspaceGeneratePromptInput in = input;
  in.beforeRender();
  return RenderDirect(in, "workspaceAskKey", "parse workspace ask prompt error. input: {}");
}

base::Result<std::string> RenderKnowledgeRagGeneratePrompt(const KnowledgeRagGeneratePromptInput& input) {
  KnowledgeRagGeneratePromptInput in = input;
  return RenderShared(in, "knowledgeRagGenerateKey");
}

base::Result<std::string> RenderFreeChatSystemPrompt(const FreeChatSystemPromptInput& input) {
  FreeChatSystemPromptInput in = input;
  return RenderShared(in, "freeChatSystemKey");
}

base::Result<std::string> RenderFreeChatWithContextsPrompt(const FreeChatWithContextsPromptInput& input) {
  FreeChatWithContextsPromptInput in = input;
  in.beforeRender();
  in.separateSystemDetailContext();
  return RenderDirect(in, "freeChatWithContextsKey", "parse freeinput ask prompt error. input: {}");
}

base::Result<std::string> RenderMultiRulesWithoutToolsSystemPrompt(const MultiRulesWithoutToolsPromptInput& input) {
  MultiRulesWithoutToolsPromptInput in = input;
  return RenderShared(in, "multiRulesSystemWithoutToolsSystemPromptKey");
}

base::Result<std::string> RenderCommitMsgGeneratePrompt(const CommitMsgGeneratePromptInput& input) {
  CommitMsgGeneratePromptInput in = input;
  return RenderDirect(in, "commitMsgGenerateKey", "parse commit msg generate prompt error. input: {}");
}

base::Result<std::string> RenderCommitMsgGenerateUserPrompt(const CommitMsgGeneratePromptInput& input) {
  CommitMsgGeneratePromptInput in = input;
  return RenderDirect(in, "commitMsgGenerateUserKey", "parse commit msg generate prompt error. input: {}");
}

base::Result<std::string> RenderInlineChatSystemPrompt(const InlineChatSystemPrompt& input) {
  InlineChatSystemPrompt in = input;
  return RenderShared(in, "inlineChatSystemPromptKey");
}

base::Result<std::string> RenderInlineEditUserPrompt(const InlineEditWithContextsPromptInput& input) {
  InlineEditWithContextsPromptInput in = input;
  for (const auto& d : in.ReferenceContext) if (d) d->render();
  return RenderShared(in, "inlineEditUserPromptKey");
}

base::Result<std::string> RenderInlineEditFurtherAskPrompt(const InlineEditFurtherAskPromptInput& input) {
  InlineEditFurtherAskPromptInput in = input;
  return RenderShared(in, "inlineEditFurtherAskUserPromptKey");
}

base::Result<std::string> RenderInlineAskPrompt(const InlineAskWithContextsPromptInput& input) {
  InlineAskWithContextsPromptInput in = input;
  for (const auto& d : in.ReferenceContext) if (d) d->render();
  return RenderShared(in, "inlineAskUserPromptKey");
}

base::Result<std::string> RenderSysCommandCodeGenerateCommentPrompt(const SysCommandCodeGenerateCommentPromptInput& input) {
  SysCommandCodeGenerateCommentPromptInput in = input;
  return RenderDirect(in, "sysCommandCodeGenerateCommentPromptKey", "parse system comand code generate comment prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandGenerateUnittestPrompt(const SysCommandGenerateUnittestPromptInput& input) {
  SysCommandGenerateUnittestPromptInput in = input;
  return RenderDirect(in, "sysCommandGenerateUnittestPromptKey", "parse system comand generate unittest prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandOptimizeCodePrompt(const SysCommandOptimizeCodePromptInput& input) {
  SysCommandOptimizeCodePromptInput in = input;
  return RenderDirect(in, "sysCommandOptimizeCodePromptKey", "parse system comand optmize code prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandCodeExplainPrompt(const SysCommandExplainCodePromptInput& input) {
  SysCommandExplainCodePromptInput in = input;
  return RenderDirect(in, "sysCommandExplainPromptKey", "parse system comand explain code prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandErrorInfoAskPrompt(const SysCommandErrorInfoAskPromptInput& input) {
  SysCommandErrorInfoAskPromptInput in = input;
  return RenderDirect(in, "sysCommandErrorInfoAskPromptKey", "parse system comand error info ask prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandTerminalFixPrompt(const SysCommandTerminalFixPromptInput& input) {
  SysCommandTerminalFixPromptInput in = input;
  return RenderDirect(in, "sysCommandTerminalFixPromptKey", "parse system comand terminal fix prompt error. input: {}");
}

base::Result<std::string> RenderSysCommandCodeProblemSolvePrompt(const SysCommandCodeProblemSolvePromptInput& input) {
  SysCommandCodeProblemSolvePromptInput in = input;
  return RenderDirect(in, "sysCommandCodeProblemSolvePromptKey", "parse system comand code problem solve prompt error. input: {}");
}

base::Result<std::string> RenderAiDevelopDiffApplyPrompt(const AIDevelopDiffApplyPromptInput& input) {
  AIDevelopDiffApplyPromptInput in = input;
  return RenderShared(in, "aiDevelopDiffApplyKey");
}

base::Result<std::string> RenderAiDevelopDiffApplyWithChunkPrompt(const AIDevelopDiffApplyPromptInput& input) {
  AIDevelopDiffApplyPromptInput in = input;
  return RenderShared(in, "aiDevelopDiffApplyWithChunkKey");
}

base::Result<std::string> RenderSearchReplaceSystemPrompt(const SearchReplacePromptInput& input) {
  SearchReplacePromptInput in = input;
  return RenderShared(in, "searchReplaceSystemPromptKey");
}

base::Result<std::string> RenderSearchReplaceCodeFilePrompt(const SearchReplacePromptInput& input) {
  SearchReplacePromptInput in = input;
  return RenderShared(in, "searchReplaceCodeFilePromptKey");
}

base::Result<std::string> RenderSearchReplaceAssistantPrompt(const SearchReplacePromptInput& input) {
  SearchReplacePromptInput in = input;
  return RenderShared(in, "searchReplaceAssistantPromptKey");
}

base::Result<std::string> RenderSearchReplaceQueryPrompt(const SearchReplacePromptInput& input) {
  SearchReplacePromptInput in = input;
  return RenderShared(in, "searchReplaceQueryPromptKey");
}

base::Result<std::string> RenderLLMRerankSystemPrompt(const LLMRerankPromptInput& input) {
  LLMRerankPromptInput in = input;
  return RenderShared(in, "LLMRerankSystemPromptKey");
}

base::Result<std::string> RenderLLMRerankUserPrompt(const LLMRerankPromptInput& input) {
  LLMRerankPromptInput in = input;
  return RenderShared(in, "LLMRerankUserPromptKey");
}

base::Result<std::string> RenderChatAgentMemoryV2Prompt(const ChatMemoryPromptInput& input) {
  ChatMemoryPromptInput in = input;
  return RenderShared(in, "chatAgentMemoryV2PromptKey");
}

base::Result<std::string> RenderMemoryIntentRecognitionSystemPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryIntentRecognitionSystemPromptKey");
}

base::Result<std::string> RenderMemoryIntentRecognitionUserPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryIntentRecognitionUserPromptKey");
}

base::Result<std::string> RenderExtractMemoryByMessageSystemPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByMessageSystemPromptKey");
}

base::Result<std::string> RenderExtractMemoryByMessageUserPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByMessageUserPromptKey");
}

base::Result<std::string> RenderExtractMemoryByProjectSystemPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByProjectSystemPromptKey");
}

base::Result<std::string> RenderExtractMemoryByProjectUserPrompt(const LongTermMemoryExtractPromptInput& input) {
  LongTermMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByProjectUserPromptKey");
}

base::Result<std::string> RenderExtractMemoryByAcceptSystemPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByAcceptSystemPromptKey");
}

base::Result<std::string> RenderExtractMemoryByAcceptUserPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractLTMByAcceptUserPromptKey");
}

base::Result<std::string> RenderExtractCommonExperienceSystemPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractCommonExperienceSystemPromptKey");
}

base::Result<std::string> RenderExtractCommonExperienceUserPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractCommonExperienceUserPromptKey");
}

base::Result<std::string> RenderExtractChatExperienceSystemPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractChatExperienceSystemPromptKey");
}

base::Result<std::string> RenderExtractChatExperienceUserPrompt(const LongTermMemoryExperienceLessonsPromptInput& input) {
  LongTermMemoryExperienceLessonsPromptInput in = input;
  return RenderShared(in, "memoryExtractChatExperienceUserPromptKey");
}

base::Result<std::string> RenderExtractRuleMemorySystemPrompt(const RuleMemoryExtractPromptInput& input) {
  RuleMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractRuleSystemPromptKey");
}

base::Result<std::string> RenderExtractRuleMemoryUserPrompt(const RuleMemoryExtractPromptInput& input) {
  RuleMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractRuleUserPromptKey");
}

base::Result<std::string> RenderExtractToolMemorySystemPrompt(const ToolMemoryExtractPromptInput& input) {
  ToolMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractToolSystemPromptKey");
}

base::Result<std::string> RenderExtractToolMemoryUserPrompt(const ToolMemoryExtractPromptInput& input) {
  ToolMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractToolUserPromptKey");
}

base::Result<std::string> RenderExtractMcpMemorySystemPrompt(const McpMemoryExtractPromptInput& input) {
  McpMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractMcpSystemPromptKey");
}

base::Result<std::string> RenderExtractMcpMemoryUserPrompt(const McpMemoryExtractPromptInput& input) {
  McpMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractMcpUserPromptKey");
}

base::Result<std::string> RenderExtractExpertExperienceMemorySystemPrompt(const ExpertExperienceMemoryExtractPromptInput& input) {
  ExpertExperienceMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractExpertExperienceSystemPromptKey");
}

base::Result<std::string> RenderExtractExpertExperienceMemoryUserPrompt(const ExpertExperienceMemoryExtractPromptInput& input) {
  ExpertExperienceMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractExpertExperienceUserPromptKey");
}

base::Result<std::string> RenderExtractSkillMemorySystemPrompt(const SkillMemoryExtractPromptInput& input) {
  SkillMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractSkillSystemPromptKey");
}

base::Result<std::string> RenderExtractSkillMemoryUserPrompt(const SkillMemoryExtractPromptInput& input) {
  SkillMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractSkillUserPromptKey");
}

base::Result<std::string> RenderExtractFeatureTreeMemorySystemPrompt(const FeatureTreeMemoryExtractPromptInput& input) {
  FeatureTreeMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractFeatureTreeSystemPromptKey");
}

base::Result<std::string> RenderExtractFeatureTreeMemoryUserPrompt(const FeatureTreeMemoryExtractPromptInput& input) {
  FeatureTreeMemoryExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractFeatureTreeUserPromptKey");
}

base::Result<std::string> RenderExtractKnowledgeSystemPrompt(const KnowledgeExtractPromptInput& input) {
  KnowledgeExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractKnowledgeSystemPromptKey");
}

base::Result<std::string> RenderExtractKnowledgeUserPrompt(const KnowledgeExtractPromptInput& input) {
  KnowledgeExtractPromptInput in = input;
  return RenderShared(in, "memoryExtractKnowledgeUserPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateSystemPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateSystemPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateUserPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateUserPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateByAcceptSystemPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateByAcceptSystemPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateByAcceptUserPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateByAcceptUserPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateCommonExperienceSystemPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateCommonExperienceSystemPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateCommonExperienceUserPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateCommonExperienceUserPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateChatExperienceSystemPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateChatExperienceSystemPromptKey");
}

base::Result<std::string> RenderMemoryQualityEvaluateChatExperienceUserPrompt(const LongTermMemoryEvaluatePromptInput& input) {
  LongTermMemoryEvaluatePromptInput in = input;
  return RenderShared(in, "memoryQualityEvaluateChatExperienceUserPromptKey");
}

base::Result<std::string> RenderMemoryConflictDetectionSystemPrompt(const MemoryConflictDetectionPromptInput& input) {
  MemoryConflictDetectionPromptInput in = input;
  return RenderShared(in, "memoryConflictDetectionSystemPromptKey");
}

base::Result<std::string> RenderMemoryConflictDetectionUserPrompt(const MemoryConflictDetectionPromptInput& input) {
  MemoryConflictDetectionPromptInput in = input;
  return RenderShared(in, "memoryConflictDetectionUserPromptKey");
}

base::Result<std::string> RenderMemoryConflictResolutionSystemPrompt(const MemoryConflictPromptInput& input) {
  MemoryConflictPromptInput in = input;
  return RenderShared(in, "memoryConflictResolutionSystemPromptKey");
}

base::Result<std::string> RenderMemoryConflictResolutionUserPrompt(const MemoryConflictPromptInput& input) {
  MemoryConflictPromptInput in = input;
  return RenderShared(in, "memoryConflictResolutionUserPromptKey");
}

base::Result<std::string> RenderMemoryMergeResolutionSystemPrompt(const MemoryMergePromptInput& input) {
  MemoryMergePromptInput in = input;
  return RenderShared(in, "memoryMergeResolutionSystemPromptKey");
}

base::Result<std::string> RenderMemoryMergeResolutionUserPrompt(const MemoryMergePromptInput& input) {
  MemoryMergePromptInput in = input;
  return RenderShared(in, "memoryMergeResolutionUserPromptKey");
}

base::Result<std::string> RenderMemoryAnomalyDetectionSystemPrompt(const MemoryAnomalyDetectionPromptInput& input) {
  MemoryAnomalyDetectionPromptInput in = input;
  return RenderShared(in, "memoryAnomalyDetectionSystemPromptKey");
}

base::Result<std::string> RenderMemoryAnomalyDetectionUserPrompt(const MemoryAnomalyDetectionPromptInput& input) {
  MemoryAnomalyDetectionPromptInput in = input;
  return RenderShared(in, "memoryAnomalyDetectionUserPromptKey");
}

base::Result<std::string> RenderMemoryRerankSystemPrompt(const BaseInput& input) {
  BaseInput in = input;
  return RenderShared(in, "memoryRerankPromptKey");
}

base::Result<std::string> RenderMemoryRerankUserPrompt(const MemoryRerankPromptInput& input) {
  MemoryRerankPromptInput in = input;
  return RenderShared(in, "memoryRerankUserPromptKey");
}

base::Result<std::string> RenderMemoryEvalSystemPrompt(const BaseInput& input) {
  BaseInput in = input;
  return RenderShared(in, "memoryEvalSystemPromptKey");
}

}  // namespace kemor::prompt
