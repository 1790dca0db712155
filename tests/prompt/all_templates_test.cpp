#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "global/global.h"
#include "prompt/embedded_texts.h"
#include "prompt/engine.h"
#include "prompt/render.h"

namespace kemor::prompt {
namespace {

// Fills every field a template can name: texts "v", flags as given, numbers 2, lists with one filled
// element, references to a filled record.
struct Filler {
  bool flag;
  void operator()(std::string_view, std::string& s) { s = "v"; }
  void operator()(std::string_view, bool& b) { b = flag; }
  template <class I>
    requires std::is_integral_v<I>
  void operator()(std::string_view, I& i) {
    i = 2;
  }
  template <class E>
  void operator()(std::string_view n, std::vector<E>& v) {
    v.resize(1);
    (*this)(n, v[0]);
  }
  template <class E>
  void operator()(std::string_view n, std::shared_ptr<E>& p) {
    p = std::make_shared<E>();
    (*this)(n, *p);
  }
  template <class R>
  void operator()(std::string_view, R& r) {
    R::TemplateFields(r, *this);
  }
  template <class B>
  void embed(std::string_view, B& b) {
    B::TemplateFields(b, *this);
  }
};

template <class T>
T Filled(bool flag) {
  T rec{};
  Filler f{flag};
  T::TemplateFields(rec, f);
  return rec;
}

struct Op {
  const char* key;
  const char* name;
  bool agent;
  std::function<base::Result<std::string>(bool)> render;
};

const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = {
      {"coderAgentSystemPromptKey", "RenderCoderAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCoderAgentSystemPrompt(in); }},
      {"coderAgentOpusSystemPromptKey", "RenderCoderAgentSystemPromptOpus", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCoderAgentSystemPromptOpus(in); }},
      {"coderAgentG51SystemPromptKey", "RenderCoderAgentSystemPromptGPT51", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCoderAgentSystemPromptGPT51(in); }},
      {"coderAgentCodexSystemPromptKey", "RenderCoderAgentSystemPromptCodex", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCoderAgentSystemPromptCodex(in); }},
      {"coderAgentGemini3SystemPromptKey", "RenderCoderAgentSystemPromptGemini3", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCoderAgentSystemPromptGemini3(in); }},
      {"askAgentSystemPromptKey", "RenderAskAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderAskAgentSystemPrompt(in); }},
      {"expertsAgentSystemPromptKey", "RenderExpertsAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderExpertsAgentSystemPrompt(in); }},
      {"designAgentSystemPromptKey", "RenderDesignAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderDesignAgentSystemPrompt(in); }},
      {"longRunAgentSystemPromptKey", "RenderLongRunningAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderLongRunningAgentSystemPrompt(in); }},
      {"questPlanAgentSystemPromptKey", "RenderQuestPlanAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderQuestPlanAgentSystemPrompt(in); }},
      {"researchAgentSystemPromptKey", "RenderResearchAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderResearchAgentSystemPrompt(in); }},
      {"codeReviewAgentSystemPromptKey", "RenderCodeReviewAgentSystemPrompt", true, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderCodeReviewAgentSystemPrompt(in); }},
      {"coderAgentUserPromptBaseKey", "RenderCoderAgentUserPromptBase", true, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderCoderAgentUserPromptBase(base::Background(), in); }},
      {"designAgentUserPromptKey", "RenderDesignAgentUserPrompt", true, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderDesignAgentUserPrompt(base::Background(), in); }},
      {"commonSubAgentUserPromptKey", "RenderCommonSubAgentUserPrompt", true, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderCommonSubAgentUserPrompt(base::Background(), in); }},
      {"longRunAgentUserPromptKey", "RenderLongRunningAgentUserPrompt", true, [](bool flag) { auto in = Filled<LongRunningAgentUserPromptInput>(flag); return RenderLongRunningAgentUserPrompt(base::Background(), in); }},
      {"questPlanAgentUserPromptKey", "RenderQuestPlanAgentUserPrompt", true, [](bool flag) { auto in = Filled<QuestPlanAgentUserPromptInput>(flag); return RenderQuestPlanAgentUserPrompt(base::Background(), in); }},
      {"coderAgentUserPromptRulesKey", "RenderCoderAgentUserPromptRule", true, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderCoderAgentUserPromptRule(in); }},
      {"coderAgentUserPromptMemoryAndWikiKey", "RenderCoderAgentUserPromptMemoryAndWiki", true, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderCoderAgentUserPromptMemoryAndWiki(in); }},
      {"wikiProjectReadmeGeneratePromptKey", "RenderWikiReadmeGeneratePrompt", true, [](bool flag) { auto in = Filled<WikiReadmeGeneratePromptInput>(flag); return RenderWikiReadmeGeneratePrompt(in); }},
      {"wikiProjectOverviewGeneratePromptKey", "RenderWikiOverviewGeneratePrompt", true, [](bool flag) { auto in = Filled<WikiOverviewGeneratePromptInput>(flag); return RenderWikiOverviewGeneratePrompt(in); }},
      {"wikiCatalogueThinkPromptKey", "RenderWikiCatalogueThinkPrompt", true, [](bool flag) { auto in = Filled<WikiCataloguePromptInput>(flag); return RenderWikiCatalogueThinkPrompt(in); }},
      {"wikiCatalogueGeneratePromptKey", "RenderWikiCatalogueGeneratePrompt", true, [](bool flag) { auto in = Filled<WikiCataloguePromptInput>(flag); return RenderWikiCatalogueGeneratePrompt(in); }},
      {"wikiCatalogueGenerateChildUserPromptKey", "RenderWikiCatalogueGenerateChildUserPrompt", true, [](bool flag) { auto in = Filled<WikiCataloguePromptInput>(flag); return RenderWikiCatalogueGenerateChildUserPrompt(in); }},
      {"wikiCatalogueGenerateRootUserPromptKey", "RenderWikiCatalogueGenerateRootUserPrompt", true, [](bool flag) { auto in = Filled<WikiCataloguePromptInput>(flag); return RenderWikiCatalogueGenerateRootUserPrompt(in); }},
      {"wikiContentGenerateSystemPromptKey", "RenderWikiContentGenerateSystemPrompt", true, [](bool flag) { auto in = Filled<WikiContentPromptInput>(flag); return RenderWikiContentGenerateSystemPrompt(in); }},
      {"wikiContentGenerateUserPromptKey", "RenderWikiContentGenerateUserPrompt", true, [](bool flag) { auto in = Filled<WikiContentPromptInput>(flag); return RenderWikiContentGenerateUserPrompt(in); }},
      {"catalogIncrementSystemPromptKey", "RenderCatalogIncrementSystemPrompt", true, [](bool flag) { auto in = Filled<WikiCatalogIncrementPromptInput>(flag); return RenderCatalogIncrementSystemPrompt(in); }},
      {"catalogIncrementUserPromptKey", "RenderCatalogIncrementUserPrompt", true, [](bool flag) { auto in = Filled<WikiCatalogIncrementPromptInput>(flag); return RenderCatalogIncrementUserPrompt(in); }},
      {"catalogIncrementDivergenceSystemPromptKey", "RenderCatalogIncrementDivergenceSystemPrompt", true, [](bool flag) { auto in = Filled<WikiCatalogIncrementPromptInput>(flag); return RenderCatalogIncrementDivergenceSystemPrompt(in); }},
      {"catalogIncrementDivergenceUserPromptKey", "RenderCatalogIncrementDivergenceUserPrompt", true, [](bool flag) { auto in = Filled<WikiCatalogIncrementPromptInput>(flag); return RenderCatalogIncrementDivergenceUserPrompt(in); }},
      {"commitMessageAnalysisSystemPromptKey", "RenderCommitMessageAnalysisSystemPrompt", true, [](bool flag) { auto in = Filled<WikiCommitMessageAnalysisPromptInput>(flag); return RenderCommitMessageAnalysisSystemPrompt(in); }},
      {"commitMessageAnalysisUserPromptKey", "RenderCommitMessageAnalysisUserPrompt", true, [](bool flag) { auto in = Filled<WikiCommitMessageAnalysisPromptInput>(flag); return RenderCommitMessageAnalysisUserPrompt(in); }},
      {"commitMessageAnalysisDivergenceSystemPromptKey", "RenderCommitMessageAnalysisDivergenceSystemPrompt", true, [](bool flag) { auto in = Filled<WikiCommitMessageAnalysisPromptInput>(flag); return RenderCommitMessageAnalysisDivergenceSystemPrompt(in); }},
      {"commitMessageAnalysisDivergenceUserPromptKey", "RenderCommitMessageAnalysisDivergenceUserPrompt", true, [](bool flag) { auto in = Filled<WikiCommitMessageAnalysisPromptInput>(flag); return RenderCommitMessageAnalysisDivergenceUserPrompt(in); }},
      {"fixMermaidPromptKey", "RenderFixMermaidPrompt", true, [](bool flag) { auto in = Filled<FixMermaidPromptInput>(flag); return RenderFixMermaidPrompt(in); }},
      {"wikiGeneralSystemPromptKey", "RenderWikiGeneralSystemPrompt", false, [](bool flag) { auto in = Filled<WikiGeneralSystemPromptInput>(flag); return RenderWikiGeneralSystemPrompt(in); }},
      {"codeChunkUpdateCataloguePromptKey", "RenderCodeChunksUpdateCataloguePrompt", false, [](bool flag) { auto in = Filled<CodeChunksWikiCatalogueUpdatePromptInput>(flag); return RenderCodeChunksUpdateCataloguePrompt(in); }},
      {"wikiLayerAnalysisPromptKey", "RenderLayerAnalysisPrompt", false, [](bool flag) { auto in = Filled<WikiLayerAnalysisPromptInput>(flag); return RenderLayerAnalysisPrompt(in); }},
      {"wikiUpdatePromptKey", "RenderWikiUpdatePrompt", false, [](bool flag) { auto in = Filled<WikiUpdatePromptInput>(flag); return RenderWikiUpdatePrompt(in); }},
      {"wikiCatalogueFilterPromptKey", "RenderWikiCatalogueFilterPrompt", false, [](bool flag) { auto in = Filled<WikiCataloguePromptInput>(flag); return RenderWikiCatalogueFilterPrompt(in); }},
      {"wikiEvalSystemPromptKey", "RenderWikiEvalSystemPrompt", false, [](bool flag) { auto in = Filled<BaseInput>(flag); return RenderWikiEvalSystemPrompt(in); }},
      {"agentWikiCataloguePromptKey", "RenderProjectWikiCataloguePrompt", false, [](bool flag) { auto in = Filled<AgentWikiCataloguePromptInput>(flag); return RenderProjectWikiCataloguePrompt(in); }},
      {"questPromptOptimizeSystemPromptKey", "RenderQuestPromptOptimizeSystemPrompt", false, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderQuestPromptOptimizeSystemPrompt(in); }},
      {"questRequirementNamingSystemPromptKey", "RenderQuestRequirementNamingSystemPrompt", false, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderQuestRequirementNamingSystemPrompt(in); }},
      {"questBranchNameGenerationSystemPromptKey", "RenderQuestBranchNameGenerationSystemPrompt", false, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderQuestBranchNameGenerationSystemPrompt(in); }},
      {"longRunAgentGitInfoSystemPromptKey", "RenderLongRunAgentGitInfoSystemPrompt", false, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderLongRunAgentGitInfoSystemPrompt(in); }},
      {"longRunAgentGitInfoUserPromptKey", "RenderLongRunAgentGitInfoUserPrompt", false, [](bool flag) { auto in = Filled<CoderAgentUserPromptInput>(flag); return RenderLongRunAgentGitInfoUserPrompt(in); }},
      {"longRunAgentSummaryNodeUserPromptKey", "RenderLongRunAgentSummaryNodeUserPrompt", false, [](bool flag) { auto in = Filled<CoderAgentSystemPromptInput>(flag); return RenderLongRunAgentSummaryNodeUserPrompt(in); }},
      {"questRulesUserPromptKey", "RenderQuestRulesUserPrompt", false, [](bool flag) { auto in = Filled<QuestRulesUserPromptInput>(flag); return RenderQuestRulesUserPrompt(in); }},
      {"questWorktreeUserPromptKey", "RenderQuestWorktreeUserPrompt", false, [](bool flag) { auto in = Filled<QuestWorktreeUserPromptInput>(flag); return RenderQuestWorktreeUserPrompt(in); }},
      {"sessionTitleSystemPromptKey", "RenderSessionTitleSystemPrompt", false, [](bool flag) { auto in = Filled<BaseInput>(flag); return RenderSessionTitleSystemPrompt(in); }},
      {"llmMemoryCondenserSummaryKey", "RenderLLMMemoryCondenserSummaryPrompt", false, [](bool flag) { auto in = Filled<LLMMemoryCondenserSummaryInput>(flag); return RenderLLMMemoryCondenserSummaryPrompt(in); }},
      {"satisfactionEvalSystemPromptKey", "RenderSatisfactionEvalSystemPrompt", false, [](bool flag) { auto in = Filled<BaseInput>(flag); return RenderSatisfactionEvalSystemPrompt(in); }},
      {"requirementAnalysis", "RenderRequirementAnalysisPrompt", false, [](bool flag) { auto in = Filled<RequirementAnalysisPromptInput>(flag); return RenderRequirementAnalysisPrompt(in); }},
      {"workspaceGenerateKey", "RenderWorkspaceGeneratePrompt", false, [](bool flag) { auto in = Filled<WorkspaceGeneratePromptInput>(flag); return RenderWorkspaceGeneratePrompt(in); }},
      {"workspaceAskKey", "RenderWorkspaceAskPrompt", false, [](bool flag) { auto in = Filled<WorkspaceGeneratePromptInput>(flag); return RenderWorkspaceAskPrompt(in); }},
      {"knowledgeRagGenerateKey", "RenderKnowledgeRagGeneratePrompt", false, [](bool flag) { auto in = Filled<KnowledgeRagGeneratePromptInput>(flag); return RenderKnowledgeRagGeneratePrompt(in); }},
      {"freeChatSystemKey", "RenderFreeChatSystemPrompt", false, [](bool flag) { auto in = Filled<FreeChatSystemPromptInput>(flag); return RenderFreeChatSystemPrompt(in); }},
      {"freeChatWithContextsKey", "RenderFreeChatWithContextsPrompt", false, [](bool flag) { auto in = Filled<FreeChatWithContextsPromptInput>(flag); return RenderFreeChatWithContextsPrompt(in); }},
      {"multiRulesSystemWithoutToolsSystemPromptKey", "RenderMultiRulesWithoutToolsSystemPrompt", false, [](bool flag) { auto in = Filled<MultiRulesWithoutToolsPromptInput>(flag); return RenderMultiRulesWithoutToolsSystemPrompt(in); }},
      {"commitMsgGenerateKey", "RenderCommitMsgGeneratePrompt", false, [](bool flag) { auto in = Filled<CommitMsgGeneratePromptInput>(flag); return RenderCommitMsgGeneratePrompt(in); }},
      {"commitMsgGenerateUserKey", "RenderCommitMsgGenerateUserPrompt", false, [](bool flag) { auto in = Filled<CommitMsgGeneratePromptInput>(flag); return RenderCommitMsgGenerateUserPrompt(in); }},
      {"inlineChatSystemPromptKey", "RenderInlineChatSystemPrompt", false, [](bool flag) { auto in = Filled<InlineChatSystemPrompt>(flag); return RenderInlineChatSystemPrompt(in); }},
      {"inlineEditUserPromptKey", "RenderInlineEditUserPrompt", false, [](bool flag) { auto in = Filled<InlineEditWithContextsPromptInput>(flag); return RenderInlineEditUserPrompt(in); }},
      {"inlineEditFurtherAskUserPromptKey", "RenderInlineEditFurtherAskPrompt", false, [](bool flag) { auto in = Filled<InlineEditFurtherAskPromptInput>(flag); return RenderInlineEditFurtherAskPrompt(in); }},
      {"inlineAskUserPromptKey", "RenderInlineAskPrompt", false, [](bool flag) { auto in = Filled<InlineAskWithContextsPromptInput>(flag); return RenderInlineAskPrompt(in); }},
      {"sysCommandCodeGenerateCommentPromptKey", "RenderSysCommandCodeGenerateCommentPrompt", false, [](bool flag) { auto in = Filled<SysCommandCodeGenerateCommentPromptInput>(flag); return RenderSysCommandCodeGenerateCommentPrompt(in); }},
      {"sysCommandGenerateUnittestPromptKey", "RenderSysCommandGenerateUnittestPrompt", false, [](bool flag) { auto in = Filled<SysCommandGenerateUnittestPromptInput>(flag); return RenderSysCommandGenerateUnittestPrompt(in); }},
      {"sysCommandOptimizeCodePromptKey", "RenderSysCommandOptimizeCodePrompt", false, [](bool flag) { auto in = Filled<SysCommandOptimizeCodePromptInput>(flag); return RenderSysCommandOptimizeCodePrompt(in); }},
      {"sysCommandExplainPromptKey", "RenderSysCommandCodeExplainPrompt", false, [](bool flag) { auto in = Filled<SysCommandExplainCodePromptInput>(flag); return RenderSysCommandCodeExplainPrompt(in); }},
      {"sysCommandErrorInfoAskPromptKey", "RenderSysCommandErrorInfoAskPrompt", false, [](bool flag) { auto in = Filled<SysCommandErrorInfoAskPromptInput>(flag); return RenderSysCommandErrorInfoAskPrompt(in); }},
      {"sysCommandTerminalFixPromptKey", "RenderSysCommandTerminalFixPrompt", false, [](bool flag) { auto in = Filled<SysCommandTerminalFixPromptInput>(flag); return RenderSysCommandTerminalFixPrompt(in); }},
      {"sysCommandCodeProblemSolvePromptKey", "RenderSysCommandCodeProblemSolvePrompt", false, [](bool flag) { auto in = Filled<SysCommandCodeProblemSolvePromptInput>(flag); return RenderSysCommandCodeProblemSolvePrompt(in); }},
      {"aiDevelopDiffApplyKey", "RenderAiDevelopDiffApplyPrompt", false, [](bool flag) { auto in = Filled<AIDevelopDiffApplyPromptInput>(flag); return RenderAiDevelopDiffApplyPrompt(in); }},
      {"aiDevelopDiffApplyWithChunkKey", "RenderAiDevelopDiffApplyWithChunkPrompt", false, [](bool flag) { auto in = Filled<AIDevelopDiffApplyPromptInput>(flag); return RenderAiDevelopDiffApplyWithChunkPrompt(in); }},
      {"searchReplaceSystemPromptKey", "RenderSearchReplaceSystemPrompt", false, [](bool flag) { auto in = Filled<SearchReplacePromptInput>(flag); return RenderSearchReplaceSystemPrompt(in); }},
      {"searchReplaceCodeFilePromptKey", "RenderSearchReplaceCodeFilePrompt", false, [](bool flag) { auto in = Filled<SearchReplacePromptInput>(flag); return RenderSearchReplaceCodeFilePrompt(in); }},
      {"searchReplaceAssistantPromptKey", "RenderSearchReplaceAssistantPrompt", false, [](bool flag) { auto in = Filled<SearchReplacePromptInput>(flag); return RenderSearchReplaceAssistantPrompt(in); }},
      {"searchReplaceQueryPromptKey", "RenderSearchReplaceQueryPrompt", false, [](bool flag) { auto in = Filled<SearchReplacePromptInput>(flag); return RenderSearchReplaceQueryPrompt(in); }},
      {"LLMRerankSystemPromptKey", "RenderLLMRerankSystemPrompt", false, [](bool flag) { auto in = Filled<LLMRerankPromptInput>(flag); return RenderLLMRerankSystemPrompt(in); }},
      {"LLMRerankUserPromptKey", "RenderLLMRerankUserPrompt", false, [](bool flag) { auto in = Filled<LLMRerankPromptInput>(flag); return RenderLLMRerankUserPrompt(in); }},
      {"chatAgentMemoryV2PromptKey", "RenderChatAgentMemoryV2Prompt", false, [](bool flag) { auto in = Filled<ChatMemoryPromptInput>(flag); return RenderChatAgentMemoryV2Prompt(in); }},
      {"memoryIntentRecognitionSystemPromptKey", "RenderMemoryIntentRecognitionSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderMemoryIntentRecognitionSystemPrompt(in); }},
      {"memoryIntentRecognitionUserPromptKey", "RenderMemoryIntentRecognitionUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderMemoryIntentRecognitionUserPrompt(in); }},
      {"memoryExtractLTMByMessageSystemPromptKey", "RenderExtractMemoryByMessageSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderExtractMemoryByMessageSystemPrompt(in); }},
      {"memoryExtractLTMByMessageUserPromptKey", "RenderExtractMemoryByMessageUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderExtractMemoryByMessageUserPrompt(in); }},
      {"memoryExtractLTMByProjectSystemPromptKey", "RenderExtractMemoryByProjectSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderExtractMemoryByProjectSystemPrompt(in); }},
      {"memoryExtractLTMByProjectUserPromptKey", "RenderExtractMemoryByProjectUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExtractPromptInput>(flag); return RenderExtractMemoryByProjectUserPrompt(in); }},
      {"memoryExtractLTMByAcceptSystemPromptKey", "RenderExtractMemoryByAcceptSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractMemoryByAcceptSystemPrompt(in); }},
      {"memoryExtractLTMByAcceptUserPromptKey", "RenderExtractMemoryByAcceptUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractMemoryByAcceptUserPrompt(in); }},
      {"memoryExtractCommonExperienceSystemPromptKey", "RenderExtractCommonExperienceSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractCommonExperienceSystemPrompt(in); }},
      {"memoryExtractCommonExperienceUserPromptKey", "RenderExtractCommonExperienceUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractCommonExperienceUserPrompt(in); }},
      {"memoryExtractChatExperienceSystemPromptKey", "RenderExtractChatExperienceSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractChatExperienceSystemPrompt(in); }},
      {"memoryExtractChatExperienceUserPromptKey", "RenderExtractChatExperienceUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryExperienceLessonsPromptInput>(flag); return RenderExtractChatExperienceUserPrompt(in); }},
      {"memoryExtractRuleSystemPromptKey", "RenderExtractRuleMemorySystemPrompt", false, [](bool flag) { auto in = Filled<RuleMemoryExtractPromptInput>(flag); return RenderExtractRuleMemorySystemPrompt(in); }},
      {"memoryExtractRuleUserPromptKey", "RenderExtractRuleMemoryUserPrompt", false, [](bool flag) { auto in = Filled<RuleMemoryExtractPromptInput>(flag); return RenderExtractRuleMemoryUserPrompt(in); }},
      {"memoryExtractToolSystemPromptKey", "RenderExtractToolMemorySystemPrompt", false, [](bool flag) { auto in = Filled<ToolMemoryExtractPromptInput>(flag); return RenderExtractToolMemorySystemPrompt(in); }},
      {"memoryExtractToolUserPromptKey", "RenderExtractToolMemoryUserPrompt", false, [](bool flag) { auto in = Filled<ToolMemoryExtractPromptInput>(flag); return RenderExtractToolMemoryUserPrompt(in); }},
      {"memoryExtractMcpSystemPromptKey", "RenderExtractMcpMemorySystemPrompt", false, [](bool flag) { auto in = Filled<McpMemoryExtractPromptInput>(flag); return RenderExtractMcpMemorySystemPrompt(in); }},
      {"memoryExtractMcpUserPromptKey", "RenderExtractMcpMemoryUserPrompt", false, [](bool flag) { auto in = Filled<McpMemoryExtractPromptInput>(flag); return RenderExtractMcpMemoryUserPrompt(in); }},
      {"memoryExtractExpertExperienceSystemPromptKey", "RenderExtractExpertExperienceMemorySystemPrompt", false, [](bool flag) { auto in = Filled<ExpertExperienceMemoryExtractPromptInput>(flag); return RenderExtractExpertExperienceMemorySystemPrompt(in); }},
      {"memoryExtractExpertExperienceUserPromptKey", "RenderExtractExpertExperienceMemoryUserPrompt", false, [](bool flag) { auto in = Filled<ExpertExperienceMemoryExtractPromptInput>(flag); return RenderExtractExpertExperienceMemoryUserPrompt(in); }},
      {"memoryExtractSkillSystemPromptKey", "RenderExtractSkillMemorySystemPrompt", false, [](bool flag) { auto in = Filled<SkillMemoryExtractPromptInput>(flag); return RenderExtractSkillMemorySystemPrompt(in); }},
      {"memoryExtractSkillUserPromptKey", "RenderExtractSkillMemoryUserPrompt", false, [](bool flag) { auto in = Filled<SkillMemoryExtractPromptInput>(flag); return RenderExtractSkillMemoryUserPrompt(in); }},
      {"memoryExtractFeatureTreeSystemPromptKey", "RenderExtractFeatureTreeMemorySystemPrompt", false, [](bool flag) { auto in = Filled<FeatureTreeMemoryExtractPromptInput>(flag); return RenderExtractFeatureTreeMemorySystemPrompt(in); }},
      {"memoryExtractFeatureTreeUserPromptKey", "RenderExtractFeatureTreeMemoryUserPrompt", false, [](bool flag) { auto in = Filled<FeatureTreeMemoryExtractPromptInput>(flag); return RenderExtractFeatureTreeMemoryUserPrompt(in); }},
      {"memoryExtractKnowledgeSystemPromptKey", "RenderExtractKnowledgeSystemPrompt", false, [](bool flag) { auto in = Filled<KnowledgeExtractPromptInput>(flag); return RenderExtractKnowledgeSystemPrompt(in); }},
      {"memoryExtractKnowledgeUserPromptKey", "RenderExtractKnowledgeUserPrompt", false, [](bool flag) { auto in = Filled<KnowledgeExtractPromptInput>(flag); return RenderExtractKnowledgeUserPrompt(in); }},
      {"memoryQualityEvaluateSystemPromptKey", "RenderMemoryQualityEvaluateSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateSystemPrompt(in); }},
      {"memoryQualityEvaluateUserPromptKey", "RenderMemoryQualityEvaluateUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateUserPrompt(in); }},
      {"memoryQualityEvaluateByAcceptSystemPromptKey", "RenderMemoryQualityEvaluateByAcceptSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateByAcceptSystemPrompt(in); }},
      {"memoryQualityEvaluateByAcceptUserPromptKey", "RenderMemoryQualityEvaluateByAcceptUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateByAcceptUserPrompt(in); }},
      {"memoryQualityEvaluateCommonExperienceSystemPromptKey", "RenderMemoryQualityEvaluateCommonExperienceSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateCommonExperienceSystemPrompt(in); }},
      {"memoryQualityEvaluateCommonExperienceUserPromptKey", "RenderMemoryQualityEvaluateCommonExperienceUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateCommonExperienceUserPrompt(in); }},
      {"memoryQualityEvaluateChatExperienceSystemPromptKey", "RenderMemoryQualityEvaluateChatExperienceSystemPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateChatExperienceSystemPrompt(in); }},
      {"memoryQualityEvaluateChatExperienceUserPromptKey", "RenderMemoryQualityEvaluateChatExperienceUserPrompt", false, [](bool flag) { auto in = Filled<LongTermMemoryEvaluatePromptInput>(flag); return RenderMemoryQualityEvaluateChatExperienceUserPrompt(in); }},
      {"memoryConflictDetectionSystemPromptKey", "RenderMemoryConflictDetectionSystemPrompt", false, [](bool flag) { auto in = Filled<MemoryConflictDetectionPromptInput>(flag); return RenderMemoryConflictDetectionSystemPrompt(in); }},
      {"memoryConflictDetectionUserPromptKey", "RenderMemoryConflictDetectionUserPrompt", false, [](bool flag) { auto in = Filled<MemoryConflictDetectionPromptInput>(flag); return RenderMemoryConflictDetectionUserPrompt(in); }},
      {"memoryConflictResolutionSystemPromptKey", "RenderMemoryConflictResolutionSystemPrompt", false, [](bool flag) { auto in = Filled<MemoryConflictPromptInput>(flag); return RenderMemoryConflictResolutionSystemPrompt(in); }},
      {"memoryConflictResolutionUserPromptKey", "RenderMemoryConflictResolutionUserPrompt", false, [](bool flag) { auto in = Filled<MemoryConflictPromptInput>(flag); return RenderMemoryConflictResolutionUserPrompt(in); }},
      {"memoryMergeResolutionSystemPromptKey", "RenderMemoryMergeResolutionSystemPrompt", false, [](bool flag) { auto in = Filled<MemoryMergePromptInput>(flag); return RenderMemoryMergeResolutionSystemPrompt(in); }},
      {"memoryMergeResolutionUserPromptKey", "RenderMemoryMergeResolutionUserPrompt", false, [](bool flag) { auto in = Filled<MemoryMergePromptInput>(flag); return RenderMemoryMergeResolutionUserPrompt(in); }},
      {"memoryAnomalyDetectionSystemPromptKey", "RenderMemoryAnomalyDetectionSystemPrompt", false, [](bool flag) { auto in = Filled<MemoryAnomalyDetectionPromptInput>(flag); return RenderMemoryAnomalyDetectionSystemPrompt(in); }},
      {"memoryAnomalyDetectionUserPromptKey", "RenderMemoryAnomalyDetectionUserPrompt", false, [](bool flag) { auto in = Filled<MemoryAnomalyDetectionPromptInput>(flag); return RenderMemoryAnomalyDetectionUserPrompt(in); }},
      {"memoryRerankPromptKey", "RenderMemoryRerankSystemPrompt", false, [](bool flag) { auto in = Filled<BaseInput>(flag); return RenderMemoryRerankSystemPrompt(in); }},
      {"memoryRerankUserPromptKey", "RenderMemoryRerankUserPrompt", false, [](bool flag) { auto in = Filled<MemoryRerankPromptInput>(flag); return RenderMemoryRerankUserPrompt(in); }},
      {"memoryEvalSystemPromptKey", "RenderMemoryEvalSystemPrompt", false, [](bool flag) { auto in = Filled<BaseInput>(flag); return RenderMemoryEvalSystemPrompt(in); }},
  };
  return ops;
}

template <class T>
base::Result<std::string> Plain(const char* key, bool flag) {
  auto in = Filled<T>(flag);
  return Engine().renderPrompt(util::texttemplate::Of(in), in, key);
}
template <class T>
base::Result<std::string> Agent(const char* key, bool flag) {
  auto in = Filled<T>(flag);
  return EncryptedEngine().renderEncryptedPrompt(util::texttemplate::Of(in), in, key);
}

// Registered keys that no operation renders, with the record their texts read.
const std::vector<Op>& Unrendered() {
  static const std::vector<Op> ops = {
      {"enhancedCommitMsgGenerateKey", "", false, [](bool f) { return Plain<CommitMsgGeneratePromptInput>("enhancedCommitMsgGenerateKey", f); }},
      {"enhancedCommitMsgGenerateUserKey", "", false, [](bool f) { return Plain<CommitMsgGeneratePromptInput>("enhancedCommitMsgGenerateUserKey", f); }},
      {"commitMsgHistoryKey", "", false, [](bool f) { return Plain<CommitMsgGeneratePromptInput>("commitMsgHistoryKey", f); }},
      {"chatRefineQueryPromptKey", "", false, [](bool f) { return Plain<BaseInput>("chatRefineQueryPromptKey", f); }},
      {"coderAgentTruncateAppendUserPromptKey", "", false, [](bool f) { return Plain<CoderAgentUserPromptInput>("coderAgentTruncateAppendUserPromptKey", f); }},
      {"coderAgentG5SystemPromptKey", "", true, [](bool f) { return Agent<CoderAgentSystemPromptInput>("coderAgentG5SystemPromptKey", f); }},
      {"coderAgentG5V1SystemPromptKey", "", true, [](bool f) { return Agent<CoderAgentSystemPromptInput>("coderAgentG5V1SystemPromptKey", f); }},
      {"askAgentUserPromptKey", "", true, [](bool f) { return Agent<CoderAgentUserPromptInput>("askAgentUserPromptKey", f); }},
      {"wikiContentGeneratePromptKey", "", true, [](bool f) { return Agent<WikiContentPromptInput>("wikiContentGeneratePromptKey", f); }},
  };
  return ops;
}

// Two texts read fields that no input record declares ("AlwaysRules", "GlobRules", "ManualRules";
// "CodeChange"): they are registered and parse, but cannot be rendered from any record.
const std::set<std::string> kNoRecord = {"inlineProjectRulePromptKey", "commitUpdateCataloguePromptKey"};

class AllTemplates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
  void TearDown() override {
    global::ZarnVersion = saved_;
    ASSERT_TRUE(InitializeRepo());
  }
  std::string saved_ = global::ZarnVersion;
};

TEST_F(AllTemplates, EveryKeyIsRegisteredAndRendersWithEveryFlagSetOrClear) {
  std::set<std::string> plain, agent;
  for (const auto& t : PlainTexts()) plain.insert(std::string(t.key));
  for (const auto& t : AgentTexts()) agent.insert(std::string(t.key));
  EXPECT_EQ(plain.size(), 99u);
  EXPECT_EQ(agent.size(), 40u);
  size_t covered = kNoRecord.size();
  for (const auto* list : {&Ops(), &Unrendered()}) {
    for (const auto& op : *list) {
      SCOPED_TRACE(op.key);
      EXPECT_TRUE((op.agent ? agent : plain).count(op.key)) << "not registered";
      for (bool flag : {true, false}) {
        auto out = op.render(flag);
        ASSERT_TRUE(out) << "flags " << flag << ": " << out.error().String();
        EXPECT_FALSE(out->empty());
      }
      ++covered;
    }
  }
  EXPECT_EQ(covered, 139u);
  for (const auto& key : kNoRecord) EXPECT_TRUE(plain.count(key)) << key;
}

TEST_F(AllTemplates, AReleaseBuildRendersEveryAgentKeyFromItsSealedForm) {
  std::vector<std::pair<std::string, std::string>> dev;
  for (const auto& op : Ops()) {
    if (op.agent) dev.emplace_back(op.key, op.render(true).value_or("<failed>"));
  }
  global::ZarnVersion = "1.2.3";
  ASSERT_TRUE(InitializeRepoWith(PlainTexts(), SealedAgentTexts()));
  size_t i = 0;
  for (const auto& op : Ops()) {
    if (!op.agent) continue;
    SCOPED_TRACE(op.key);
    auto out = op.render(true);
    ASSERT_TRUE(out) << out.error().String();
    EXPECT_EQ(*out, dev[i++].second);
  }
  // The plain forms are refused in a release build.
  ASSERT_TRUE(InitializeRepoWith(PlainTexts(), AgentTexts()));
  EXPECT_FALSE(RenderCoderAgentSystemPrompt(CoderAgentSystemPromptInput{}));
}

}  // namespace
}  // namespace kemor::prompt
