// The wiki agents' texts (agent store) and the quest, wiki, evaluation and rerank texts (plain store),
// rendered through their render operations from small records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prompt/engine.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "prompt/text_cases.h"

namespace kemor::prompt {
namespace wiki_quest_texts {
namespace {

using text_cases::Case;
using text_cases::Check;
using text_cases::Count;
using text_cases::Rendered;

class WikiQuestTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

ProjectRulePtr Rule(const std::string& name, const std::string& description, const std::string& content) {
  auto r = std::make_shared<ProjectRule>();
  r->Name = name;
  r->Description = description;
  r->Content = content;
  return r;
}

// Renders a text of either store that no operation renders.
template <class R>
Rendered Agent(std::string_view key, const R& record) {
  return EncryptedEngine().renderEncryptedPrompt(util::texttemplate::Of(record), record, key);
}

TEST_F(WikiQuestTemplatesTest, EveryTextIsRegistered) {
  for (const char* key :
       {"wikiProjectReadmeGeneratePromptKey", "wikiProjectOverviewGeneratePromptKey", "wikiCatalogueThinkPromptKey",
        "wikiCatalogueGeneratePromptKey", "wikiCatalogueGenerateChildUserPromptKey",
        "wikiCatalogueGenerateRootUserPromptKey", "wikiContentGeneratePromptKey", "wikiContentGenerateSystemPromptKey",
        "wikiContentGenerateUserPromptKey", "catalogIncrementSystemPromptKey", "catalogIncrementUserPromptKey",
        "commitMessageAnalysisSystemPromptKey", "commitMessageAnalysisUserPromptKey",
        "catalogIncrementDivergenceSystemPromptKey", "catalogIncrementDivergenceUserPromptKey",
        "commitMessageAnalysisDivergenceSystemPromptKey", "commitMessageAnalysisDivergenceUserPromptKey",
        "fixMermaidPromptKey"}) {
    EXPECT_TRUE(EncryptedEngine().has(key)) << key;
    EXPECT_TRUE(agentTextIsPlain(key)) << key;
  }
  for (const char* key :
       {"questPromptOptimizeSystemPromptKey", "questRequirementNamingSystemPromptKey",
        "questBranchNameGenerationSystemPromptKey", "questWorktreeUserPromptKey", "questRulesUserPromptKey",
        "sessionTitleSystemPromptKey", "longRunAgentSummaryNodeUserPromptKey", "longRunAgentGitInfoSystemPromptKey",
        "longRunAgentGitInfoUserPromptKey", "llmMemoryCondenserSummaryKey", "satisfactionEvalSystemPromptKey",
        "wikiEvalSystemPromptKey", "wikiGeneralSystemPromptKey", "agentWikiCataloguePromptKey",
        "wikiCatalogueFilterPromptKey", "wikiLayerAnalysisPromptKey", "codeChunkUpdateCataloguePromptKey",
        "wikiUpdatePromptKey", "LLMRerankSystemPromptKey", "LLMRerankUserPromptKey"}) {
    EXPECT_TRUE(Engine().get(key).has_value()) << key;
  }
}

// ---- quests ----

TEST_F(WikiQuestTemplatesTest, RequirementNamingShowsExamplesOnlyForItsEightLanguages) {
  struct Lang {
    std::string value;
    std::string unnamed;  // the language's word for an unnamed task
  };
  const std::vector<Lang> langs = {
      {"中文", "未命名任务"},          {"English", "Unnamed task"},     {"日本語", "無題のタスク"},
      {"Español", "Tarea sin nombre"}, {"Français", "Tâche sans nom"}, {"Português", "Tarefa sem nome"},
      {"Deutsch", "Unbenannte Aufgabe"}, {"한국어", "이름 없는 작업"},
  };
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang.value);
    CoderAgentSystemPromptInput in;
    in.PreferredLanguage = lang.value;
    auto r = RenderQuestRequirementNamingSystemPrompt(in);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_NE(r->find("Write the task name in " + lang.value + "."), std::string::npos) << *r;
    EXPECT_NE(r->find("Examples:"), std::string::npos);
    EXPECT_NE(r->find(lang.unnamed + ";unnamed-task"), std::string::npos) << *r;
    for (const auto& other : langs) {
      if (other.value != lang.value) {
        EXPECT_EQ(r->find(other.unnamed), std::string::npos) << other.unnamed;
      }
    }
    EXPECT_EQ(r->find("capital letter") != std::string::npos, lang.value == "English");
    EXPECT_NE(r->find("exactly one line \"<task-name>;<file-name>\""), std::string::npos);
    EXPECT_NE(r->find("kebab case"), std::string::npos);
    EXPECT_NE(r->find("at most five words"), std::string::npos);
  }

  CoderAgentSystemPromptInput italian;
  italian.PreferredLanguage = "Italiano";
  CoderAgentSystemPromptInput unset;
  unset.BaseInput::PreferredLanguage = "English";  // the record's own field counts, and it is empty
  Check({
      {"other language", [&] { return RenderQuestRequirementNamingSystemPrompt(italian); },
       {"Write the task name in Italiano.", "unnamed-task"},
       {"Examples:", "Unnamed task", "capital letter"}},
      {"no language", [&] { return RenderQuestRequirementNamingSystemPrompt(unset); },
       {"Write the task name in the language of the user's request."},
       {"Examples:", "capital letter"}},
  });
}

TEST_F(WikiQuestTemplatesTest, QuestPrompts) {
  CoderAgentSystemPromptInput english;
  english.PreferredLanguage = "English";
  english.WorkspaceLanguages = {"Go", "Rust"};
  CoderAgentSystemPromptInput none;

  QuestWorktreeUserPromptInput worktree;
  worktree.WorktreePath = "/repo/.worktrees/task-1";

  Check({
      {"optimise with language", [&] { return RenderQuestPromptOptimizeSystemPrompt(english); },
       {"Write any explanation in English.\n\nYou are Kemor", "Reply with the optimised prompt only",
        "self-contained"},
       {"Tavish"}},
      {"branch name", [&] { return RenderQuestBranchNameGenerationSystemPrompt(english); },
       {"At most 50 characters", "\"feature/\"", "\"bugfix/\"", "\"hotfix/\"", "\"docs/\"", "\"refactor/\"",
        "kebab case", "→ feature/add-email-login-page"}},
  });

  auto bare = RenderQuestPromptOptimizeSystemPrompt(none);
  ASSERT_TRUE(bare) << bare.error().String();
  EXPECT_TRUE(bare->starts_with("You are Kemor, an AI coding assistant")) << *bare;
  EXPECT_EQ(bare->find("Write any explanation"), std::string::npos);

  // The branch-name text reads no field.
  auto b1 = RenderQuestBranchNameGenerationSystemPrompt(english);
  auto b2 = RenderQuestBranchNameGenerationSystemPrompt(none);
  ASSERT_TRUE(b1 && b2);
  EXPECT_EQ(*b1, *b2);
  EXPECT_EQ(Count(*b1, "→"), 6u);

  auto wt = RenderQuestWorktreeUserPrompt(worktree);
  ASSERT_TRUE(wt) << wt.error().String();
  ASSERT_EQ(Count(*wt, "\n"), 3u) << *wt;
  EXPECT_TRUE(wt->starts_with("Workspace Path: /repo/.worktrees/task-1\n")) << *wt;
  EXPECT_TRUE(wt->ends_with("\nIs directory a git repo: Yes, at /repo/.worktrees/task-1\n")) << *wt;
  EXPECT_NE(wt->find("worktree"), std::string::npos);
}

TEST_F(WikiQuestTemplatesTest, QuestRules) {
  QuestRulesUserPromptInput empty;
  QuestRulesUserPromptInput rules;
  rules.HasRulesContext = true;
  rules.AlwaysAppliedRules = {Rule("style", "", "Use tabs.")};
  rules.ModelDecisionRules = {Rule("db", "database access", "hidden")};
  rules.UserRules = {Rule("mine", "personal", "Be brief.")};
  QuestRulesUserPromptInput agentsOnly;
  agentsOnly.AgentsMDContent = "Run make test before committing.";
  QuestRulesUserPromptInput both = rules;
  both.AgentsMDContent = agentsOnly.AgentsMDContent;

  auto none = RenderQuestRulesUserPrompt(empty);
  ASSERT_TRUE(none) << none.error().String();
  EXPECT_EQ(*none, "");

  Check({
      {"rules", [&] { return RenderQuestRulesUserPrompt(rules); },
       {"`fetch_rules`", "<always_on_rules description=\"",
        "<rule name=\"style\">\n<rule_content>\nUse tabs.\n</rule_content>\n</rule>\n</always_on_rules>",
        "<model_decision_rules description=\"", "<rule name=\"db\" description=\"database access\"/>",
        "<user_rules description=\"",
        "<rule name=\"mine\" description=\"personal\">\n<rule_content>\nBe brief.\n</rule_content>\n</rule>",
        "</rules>"},
       {"glob", "hidden", "<agents_instructions>"}},
      {"agent instructions only", [&] { return RenderQuestRulesUserPrompt(agentsOnly); },
       {"<agents_instructions>\n", "<priority_handling>\n", "</priority_handling>\nRun make test before committing.\n"
                                                             "</agents_instructions>"},
       {"<rules>"}},
      {"both", [&] { return RenderQuestRulesUserPrompt(both); }, {"</rules>\n\n<agents_instructions>"}},
  });
  auto ordered = RenderQuestRulesUserPrompt(both);
  ASSERT_TRUE(ordered);
  EXPECT_LT(ordered->find("<always_on_rules"), ordered->find("<model_decision_rules"));
  EXPECT_LT(ordered->find("<model_decision_rules"), ordered->find("<user_rules"));
}

// ---- agents and compaction ----

TEST_F(WikiQuestTemplatesTest, LongRunningAgentPrompts) {
  CoderAgentSystemPromptInput german;
  german.PreferredLanguage = "Deutsch";
  CoderAgentSystemPromptInput none;

  CoderAgentUserPromptInput git;
  git.PreferredLanguage = "中文";
  git.UserInputQuery = "add a health endpoint";
  git.FileChangeDiffs = "+func Health() {}";
  CoderAgentUserPromptInput bare;
  bare.UserInputQuery = "add a health endpoint";

  Check({
      {"summary", [&] { return RenderLongRunAgentSummaryNodeUserPrompt(german); },
       {"## Summary", "## Verification", "file paths", "<system_reminder>\nWrite the summary in Deutsch.\n"}},
      {"summary without language", [&] { return RenderLongRunAgentSummaryNodeUserPrompt(none); },
       {"<system_reminder>\nWrite the summary in the language the user writes in.\n"}},
      {"git system", [&] { return RenderLongRunAgentGitInfoSystemPrompt(german); },
       {"\"commit_message\"", "\"pr_title\"", "\"pr_description\"", "type(scope): subject",
        "feat, fix, docs, style, refactor, test, chore", "under 72 characters", "under 60 characters",
        "two to four sentences"},
       {"Deutsch"}},
      {"git user", [&] { return RenderLongRunAgentGitInfoUserPrompt(git); },
       {"<language_instruction>\nWrite the commit message, the pull request title and the pull request "
        "description in 中文.\n</language_instruction>",
        "## User's Original Request:\nadd a health endpoint\n",
        "## Code Changes (Diffs):\n```diff\n+func Health() {}\n```"}},
      {"git user without language or diffs", [&] { return RenderLongRunAgentGitInfoUserPrompt(bare); },
       {"## User's Original Request:\nadd a health endpoint"},
       {"<language_instruction>", "## Code Changes"}},
  });

  auto s1 = RenderLongRunAgentGitInfoSystemPrompt(german);
  auto s2 = RenderLongRunAgentGitInfoSystemPrompt(none);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(*s1, *s2);
}

TEST_F(WikiQuestTemplatesTest, CondenserSummary) {
  LLMMemoryCondenserSummaryInput plan;
  plan.PreferredLanguage = "Français";
  plan.PlanFilePath = "/home/u/.kemor/plans/p1.md";
  LLMMemoryCondenserSummaryInput none;

  Check({
      {"plan and language", [&] { return RenderLLMMemoryCondenserSummaryPrompt(plan); },
       {"Write the summary in Français.", "plan file /home/u/.kemor/plans/p1.md", "\"Planning\"", "\"Executing\"",
        "\"Completed\"", "<analysis>", "<summary>", "9. Optional Next Step", "verbatim"}},
      {"neither", [&] { return RenderLLMMemoryCondenserSummaryPrompt(none); },
       {"<analysis>", "<summary>", "1. Primary Request and Intent", "3. Recently Modified Files",
        "7. All User Messages"},
       {"Write the summary in", "plan mode", "\"Planning\""}},
  });
  auto text = RenderLLMMemoryCondenserSummaryPrompt(plan);
  ASSERT_TRUE(text);
  for (int n = 1; n <= 9; ++n) EXPECT_NE(text->find("\n" + std::to_string(n) + ". "), std::string::npos) << n;
}

// ---- static texts: titles, evaluations, reranking ----

TEST_F(WikiQuestTemplatesTest, StaticTextsReadNoField) {
  BaseInput empty;
  BaseInput filled;
  filled.RequestId = "r1";
  filled.SessionId = "s1";
  filled.IsKemor = true;
  filled.PreferredLanguage = "English";
  LLMRerankPromptInput rerankEmpty;
  LLMRerankPromptInput rerankFilled;
  rerankFilled.Query = "q";
  rerankFilled.Target = "t";

  using Op = std::function<Rendered(const BaseInput&)>;
  const std::vector<std::pair<std::string, Op>> ops = {
      {"session title", RenderSessionTitleSystemPrompt},
      {"satisfaction", RenderSatisfactionEvalSystemPrompt},
      {"wiki evaluation", RenderWikiEvalSystemPrompt},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto a = op(empty);
    auto b = op(filled);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
  }
  auto r1 = RenderLLMRerankSystemPrompt(rerankEmpty);
  auto r2 = RenderLLMRerankSystemPrompt(rerankFilled);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(*r1, *r2);

  Check({
      {"session title", [&] { return RenderSessionTitleSystemPrompt(empty); },
       {"at most five words", "language of the user's message", "greeting", "which model", "Untitled task"}},
      {"satisfaction", [&] { return RenderSatisfactionEvalSystemPrompt(empty); },
       {"<user_queries>", "\"satisfaction_score\"", "\"emotion_state\"", "\"satisfaction_reason\"", "\"furious\"",
        "\"angry\"", "\"neutral\"", "\"positive\"", "\"excited\"", "不超过 50 个字符", "默认给 3 分", "三次及以上"}},
      {"wiki evaluation", [&] { return RenderWikiEvalSystemPrompt(empty); },
       {"<conversation>", "\"[user]:\"", "\"[assistant]:\"", "\"[tool]:\"", "<wiki_knowledge>", "id 属性",
        "===Wiki分析===\n分析:", "\nWiki ID:", "\n使用程度:", "\n质量影响:", "-2 到 2", "search_codebase"}},
      {"rerank system", [&] { return RenderLLMRerankSystemPrompt(rerankEmpty); },
       {"target", "outweighs the keywords", "Production over test code", "Semantic closeness"}},
  });
}

TEST_F(WikiQuestTemplatesTest, RerankUserPrompt) {
  LLMRerankPromptInput three;
  three.Query = "parse config";
  three.Target = "the YAML loader";
  three.Documents = {"func A() {}", "func B() {}", "func C() {}"};
  three.Task = "rank the documents";
  LLMRerankPromptInput noTarget = three;
  noTarget.Target.clear();
  noTarget.Documents = {"only"};

  Check({
      {"three documents", [&] { return RenderLLMRerankUserPrompt(three); },
       {"Keywords: parse config\nTarget: the YAML loader\n\nCode Documents:\n"
        "Index: 1\nfunc A() {}\n---\nIndex: 2\nfunc B() {}\n---\nIndex: 3\nfunc C() {}\n---\n\nTask: rank the documents",
        "\"|\"", "Include all 3 documents"},
       {"Index: 4", "Index: 0"}},
      {"no target", [&] { return RenderLLMRerankUserPrompt(noTarget); },
       {"Keywords: parse config\n\nCode Documents:\nIndex: 1\nonly\n---\n", "Include all 1 documents"},
       {"Target:"}},
  });
}

// ---- wiki, plain store ----

TEST_F(WikiQuestTemplatesTest, WikiPlainPrompts) {
  WikiGeneralSystemPromptInput general;
  general.PreferredLanguage = "中文";

  AgentWikiCataloguePromptInput guideCodebase;
  guideCodebase.WikiCatalogueString = "- Architecture\n- Payments";
  guideCodebase.IsEnableMemoryGuide = true;
  guideCodebase.IsSearchWikiInCodebase = true;
  AgentWikiCataloguePromptInput guideMemory = guideCodebase;
  guideMemory.IsSearchWikiInCodebase = false;
  AgentWikiCataloguePromptInput noGuide = guideCodebase;
  noGuide.IsEnableMemoryGuide = false;

  WikiCataloguePromptInput filter;
  filter.ReadmeContent = "# Shop";
  filter.CodeFiles = "src/main.go\nsrc/cart.go";
  filter.WorkspacePath = "/w/shop";

  Check({
      {"general", [&] { return RenderWikiGeneralSystemPrompt(general); },
       {"<thinking></thinking>", "dependencies", "whatever language"}},
      {"knowledge via codebase search", [&] { return RenderProjectWikiCataloguePrompt(guideCodebase); },
       {"<project_knowledge_list>\n- Architecture\n- Payments\n</project_knowledge_list>", "`search_codebase`",
        "one query"},
       {"`search_memory`"}},
      {"knowledge via memory search", [&] { return RenderProjectWikiCataloguePrompt(guideMemory); },
       {"`search_memory`"}, {"`search_codebase`"}},
      {"knowledge without guide", [&] { return RenderProjectWikiCataloguePrompt(noGuide); },
       {"<project_knowledge_list>"}, {"`search_memory`", "`search_codebase`"}},
      {"filter", [&] { return RenderWikiCatalogueFilterPrompt(filter); },
       {"<readme>\n# Shop\n</readme>", "<repository_files>\nsrc/main.go\nsrc/cart.go\n</repository_files>",
        "<workspace_path>\n/w/shop\n</workspace_path>", "<repository_analysis>", "0 to 10",
        "documentation value, 0 to 3", "architectural importance, 0 to 3", "interface exposure, 0 to 2",
        "complexity, 0 to 2", "5 or more", "```json\n[", "<response_file>", "</response_file>"}},
  });
  auto g = RenderWikiGeneralSystemPrompt(general);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->starts_with("You MUST respond in 中文.\n")) << *g;
}

TEST_F(WikiQuestTemplatesTest, LayerAnalysis) {
  WikiLayerAnalysisPromptInput top;
  top.LayerLevel = 0;
  top.RepositoryName = "shop";
  top.WorkspacePath = "/w/shop";
  top.CommitDiffInfo = "abc123 add refunds";
  top.CurrentLayerCatalogs = "CATALOGS";
  top.PreviousLayerResults = "PREVIOUS";
  top.PreferredLanguage = "English";
  WikiLayerAnalysisPromptInput middle = top;
  middle.LayerLevel = 2;
  WikiLayerAnalysisPromptInput last = top;
  last.LayerLevel = 4;

  Check({
      {"layer 0", [&] { return RenderLayerAnalysisPrompt(top); },
       {"<role>", "<task_context>\nYou are analysing layer 0", "top-level modules", "<repository_name>shop",
        "<workspace_path>/w/shop", "<commit_changes>\nabc123 add refunds\n</commit_changes>",
        "<current_layer_catalogs>\nCATALOGS\n</current_layer_catalogs>", "Guidance for layer 0", "UPDATE", "ADD",
        "DELETE", "<analysis></analysis>", "<layer_0_result>\n{\n  \"layer_level\": 0,", "</layer_0_result>",
        "\"analysis_complete_for_layer\": false", "\"impact_severity\"", "\"suggested_parent_id\"",
        "\"estimated_sub_catalog_count\"", "\"commit_hash\""},
       {"PREVIOUS", "<previous_layer_results>"}},
      {"layer 2", [&] { return RenderLayerAnalysisPrompt(middle); },
       {"layer 2", "sub-catalogues", "<previous_layer_results>\nPREVIOUS\n</previous_layer_results>\n\n"
                                     "<current_layer_catalogs>\nCATALOGS",
        "<layer_2_result>", "\"layer_level\": 2,", "\"analysis_complete_for_layer\": false"},
       {"Guidance for layer 0", "top-level modules"}},
      {"layer 4", [&] { return RenderLayerAnalysisPrompt(last); },
       {"<layer_4_result>", "\"analysis_complete_for_layer\": true"}, {"\"analysis_complete_for_layer\": false"}},
  });
  auto text = RenderLayerAnalysisPrompt(top);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("You MUST respond in English.")) << *text;
  EXPECT_TRUE(text->ends_with("You MUST respond in English.\n")) << *text;
}

TEST_F(WikiQuestTemplatesTest, CatalogueUpdateFromCodeChunks) {
  CodeChunksWikiCatalogueUpdatePromptInput in;
  in.Catalogue = "TREE";
  in.WorkspacePath = "/w/shop";
  in.DocumentCatalogue = "[{\"id\": \"doc-1\"}]";
  in.PreferredLanguage = "English";
  lang::definition::CodeChunk chunk;
  chunk.FilePath = "src/cart.go";
  chunk.StartLine = 3;
  chunk.EndLine = 9;
  chunk.Content = "func Total() {}";
  in.CodeChunks = {chunk};

  Check({
      {"chunks", [&] { return RenderCodeChunksUpdateCataloguePrompt(in); },
       {"<repository_structure>\nTREE\n</repository_structure>",
        "<code_content>\n<file_content path=\"src/cart.go\" start_line=3 end_line=9>\nfunc Total() {}\n</file_content>",
        "<workspace_path>/w/shop</workspace_path>",
        "<existing_document_structure>\n[{\"id\": \"doc-1\"}]\n</existing_document_structure>",
        "<repository_change_analysis>", "minor, moderate or major", "<document_structure>\n{\n  \"delete_id\"",
        "\"type\": \"update\"", "\"type\": \"add\"", "doc_<timestamp>-<normalised name>", "in English."}},
  });
  EXPECT_TRUE(in.CodeChunkContent.empty());  // the caller's record keeps its own text
}

TEST_F(WikiQuestTemplatesTest, WikiUpdate) {
  WikiUpdatePromptInput in;
  in.PreferredLanguage = "中文";
  in.Prompt = "Explain the cart";
  in.ChangeReason = "Totals now include tax";
  in.Title = "Cart";
  in.RepositoryName = "shop";
  in.WorkspacePath = "/w/shop";
  in.Catalogue = "TREE";
  in.WikiContent = "# Cart\nOld text";
  in.IsEnableParallelToolCall = true;
  WikiUpdatePromptInput plain = in;
  plain.ChangeReason.clear();
  plain.IsEnableParallelToolCall = false;

  Check({
      {"reason and parallel calls", [&] { return RenderWikiUpdatePrompt(in); },
       {"You MUST respond in 中文.", "\"Table of Contents\", \"Section sources\" and \"Diagram sources\"", "<role>",
        "<documentation_objective>\nExplain the cart\n</documentation_objective>",
        "<update_reason>\nTotals now include tax\n</update_reason>", "<document_title>\nCart\n</document_title>",
        "<repository_info>\n<repository_name>shop</repository_name>\n<workspace_path>/w/shop</workspace_path>",
        "<repository_catalogue>\nTREE\n</repository_catalogue>",
        "<existing_wiki_content>\n# Cart\nOld text\n</existing_wiki_content>", "\n4. When several tool calls",
        "<maximize_parallel_tool_calls>", "<action_directive>", "recommend_file", "search_symbol",
        "**Referenced Files in This Document**", "**Section sources**", "**Diagram sources**",
        "[name:start-end](file://path#Lstart-Lend)", "[name](file://path)", "<docs></docs>", "Update Summary",
        "**Updated**"}},
      {"no reason, sequential calls", [&] { return RenderWikiUpdatePrompt(plain); },
       {"<document_title>", "<tool_calling>"},
       {"<update_reason>", "<maximize_parallel_tool_calls>", "\n4. When several tool calls"}},
  });
  auto text = RenderWikiUpdatePrompt(in);
  ASSERT_TRUE(text);
  const std::vector<std::string> order = {"<role>", "<documentation_objective>", "<update_reason>",
                                          "<document_title>", "<repository_info>", "<repository_catalogue>",
                                          "<existing_wiki_content>", "<tool_calling>", "<action_directive>"};
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(text->find(order[i - 1]), text->find(order[i])) << order[i];
}

// ---- wiki agents, agent store ----

// Every wiki agent text but the commit analyses asks for the language at its start; most repeat it at the end.
TEST_F(WikiQuestTemplatesTest, WikiAgentTextsDemandTheLanguage) {
  const std::string lang = "You MUST respond in Español.";
  WikiReadmeGeneratePromptInput readme;
  readme.PreferredLanguage = "Español";
  WikiOverviewGeneratePromptInput overview;
  overview.PreferredLanguage = "Español";
  WikiCataloguePromptInput catalogue;
  catalogue.PreferredLanguage = "Español";
  WikiContentPromptInput content;
  content.PreferredLanguage = "Español";
  WikiCatalogIncrementPromptInput increment;
  increment.BaseInput::PreferredLanguage = "Español";  // the record has no language of its own
  FixMermaidPromptInput mermaid;
  mermaid.PreferredLanguage = "Español";

  struct Text {
    std::string name;
    std::function<Rendered()> render;
    bool atEnd;
  };
  const std::vector<Text> texts = {
      {"readme", [&] { return RenderWikiReadmeGeneratePrompt(readme); }, true},
      {"overview", [&] { return RenderWikiOverviewGeneratePrompt(overview); }, true},
      {"think", [&] { return RenderWikiCatalogueThinkPrompt(catalogue); }, true},
      {"catalogue", [&] { return RenderWikiCatalogueGeneratePrompt(catalogue); }, true},
      {"content system", [&] { return RenderWikiContentGenerateSystemPrompt(content); }, true},
      {"content user", [&] { return RenderWikiContentGenerateUserPrompt(content); }, true},
      {"content, older form", [&] { return Agent("wikiContentGeneratePromptKey", content); }, true},
      {"increment system", [&] { return RenderCatalogIncrementSystemPrompt(increment); }, true},
      {"increment user", [&] { return RenderCatalogIncrementUserPrompt(increment); }, true},
      {"divergence system", [&] { return RenderCatalogIncrementDivergenceSystemPrompt(increment); }, true},
      {"divergence user", [&] { return RenderCatalogIncrementDivergenceUserPrompt(increment); }, true},
      {"mermaid", [&] { return RenderFixMermaidPrompt(mermaid); }, false},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    auto r = t.render();
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_TRUE(r->starts_with(lang) || r->find(lang) != std::string::npos) << *r;
    if (t.atEnd) {
      EXPECT_TRUE(r->ends_with(lang + "\n")) << *r;
    }
  }
  Check({
      {"root", [&] { return RenderWikiCatalogueGenerateRootUserPrompt(catalogue); }, {"Respond in Español if possible."}},
      {"child", [&] { return RenderWikiCatalogueGenerateChildUserPrompt(catalogue); },
       {"Respond in Español if possible."}},
  });
}

TEST_F(WikiQuestTemplatesTest, ReadmeAndOverview) {
  WikiReadmeGeneratePromptInput readme;
  readme.WorkspacePath = "/w/shop";
  readme.Catalogue = "src/\n  main.go";
  readme.PreferredLanguage = "English";
  WikiOverviewGeneratePromptInput overview;
  overview.WorkspacePath = "/w/shop";
  overview.Catalogue = "src/\n  main.go";
  overview.ReadmeContent = "# Shop";
  overview.PreferredLanguage = "English";
  WikiOverviewGeneratePromptInput noReadme = overview;
  noReadme.ReadmeContent.clear();

  Check({
      {"readme", [&] { return RenderWikiReadmeGeneratePrompt(readme); },
       {"/w/shop", "<catalogue>\nsrc/\n  main.go\n</catalogue>", "Title and description", "Features", "Installation",
        "Usage", "Development", "Licence", "<readme></readme>"}},
      {"overview", [&] { return RenderWikiOverviewGeneratePrompt(overview); },
       {"<readme>\n# Shop\n</readme>", "<catalogue>\nsrc/\n  main.go\n</catalogue>", "Project structure",
        "Configuration", "Dependencies", "Project-specific analysis", "Conclusion", "Mermaid", "Sources",
        "<blog></blog>"}},
      {"overview without readme", [&] { return RenderWikiOverviewGeneratePrompt(noReadme); },
       {"<catalogue>", "<blog></blog>"}, {"<readme>"}},
  });
}

TEST_F(WikiQuestTemplatesTest, CatalogueAnalysisAndGeneration) {
  WikiCataloguePromptInput in;
  in.RepositoryName = "shop";
  in.WorkspacePath = "/w/shop";
  in.CodeFiles = "src/main.go";
  in.OverviewContent = "An online shop.";
  in.Think = "PLAN";
  in.ValidFileCount = 42;
  in.PreferredLanguage = "English";

  Check({
      {"think", [&] { return RenderWikiCatalogueThinkPrompt(in); },
       {"<repository_name>shop</repository_name>", "<workspace_path>/w/shop</workspace_path>",
        "<project_structure>\nsrc/main.go\n</project_structure>",
        "<overview_content>\nAn online shop.\n</overview_content>", "42 valid source files", "14. ",
        "Backend service", "Frontend application", "Library", "Framework", "Full-stack application",
        "Component library", "Command-line tool", "Mobile application", "Desktop application", "Other",
        "write no analysis and no <analysis> tag", "single <analysis></analysis> block"},
       {"PLAN", "15. "}},
      {"generate", [&] { return RenderWikiCatalogueGeneratePrompt(in); },
       {"<project_structure>\nsrc/main.go\n</project_structure>", "<repository_name>shop</repository_name>",
        "<workspace_path>/w/shop</workspace_path>", "<additional_analysis>\nPLAN\n</additional_analysis>",
        "42 valid source files", "\"title\"", "\"name\"", "\"dependent_file\"", "\"prompt\"", "\"children_plan\"",
        "\"has_children\"", "\"YES\"", "\"NO\"", "1 to 4 levels", "fewer than 50 valid files", "no valid file",
        "\"系统架构\"", "<documentation_structure>\n{\n  \"items\": ["},
       {"An online shop."}},
      {"root", [&] { return RenderWikiCatalogueGenerateRootUserPrompt(in); },
       {"first level", "<documentation_structure>"}, {"shop", "PLAN"}},
  });
}

TEST_F(WikiQuestTemplatesTest, CatalogueChildLevel) {
  WikiCataloguePromptInput in;
  in.CatalogPath = "Architecture > Storage";
  in.ParentCatalog = "{\"title\": \"storage\"}";
  in.CatalogLevel = 3;
  in.PreferredLanguage = "English";
  WikiCataloguePromptInput limited = in;
  limited.LimitInstruction =
      "- The current structure is too deeply nested; sub-documents should not be split further if possible.\n";
  WikiCataloguePromptInput inline_ = in;
  inline_.LimitInstruction = "Keep it flat.";

  Check({
      {"no limit", [&] { return RenderWikiCatalogueGenerateChildUserPrompt(in); },
       {"<parent_document_structure>\nArchitecture > Storage\n</parent_document_structure>",
        "<current_document>\n{\"title\": \"storage\"}\n</current_document>", "level 3", "same as the current document",
        "</documentation_structure>, with nothing outside the tags.\n- Respond in English if possible.\n"}},
      {"limit on its own line", [&] { return RenderWikiCatalogueGenerateChildUserPrompt(limited); },
       {"split further if possible.\n- Respond in English if possible.\n"}},
      {"limit on the language line", [&] { return RenderWikiCatalogueGenerateChildUserPrompt(inline_); },
       {"\nKeep it flat.- Respond in English if possible.\n"}},
  });
}

TEST_F(WikiQuestTemplatesTest, ContentGeneration) {
  WikiContentPromptInput in;
  in.Prompt = "Explain the cart";
  in.Title = "Cart";
  in.WorkspacePath = "/w/shop";
  in.Catalogue = "TREE";
  in.PreferredLanguage = "English";
  in.IsEnableParallelToolCall = true;
  WikiContentPromptInput sequential = in;
  sequential.IsEnableParallelToolCall = false;

  const std::vector<std::string> headings = {
      "## Table of Contents",         "## Introduction",           "## Project Structure",
      "## Core Components",           "## Architecture Overview",  "## Detailed Component Analysis",
      "## Dependency Analysis",       "## Performance Considerations", "## Troubleshooting Guide",
      "## Conclusion"};
  std::vector<std::string> system = {"<analysis_protocol>", "<document_creation_process>", "<source_tracking>",
                                     "<mermaid_guidelines>", "<final_document_structure>",
                                     "\"Referenced Files in This Document\"", "**Section sources**",
                                     "**Diagram sources**", "[server.go:12-48](file://cmd/server/server.go#L12-L48)",
                                     "no style, classDef", "translated into English", "<docs></docs>",
                                     "starting with the <cite> block", "<maximize_parallel_tool_calls>",
                                     "\n4. When several tool calls"};
  system.insert(system.end(), headings.begin(), headings.end());
  Check({
      {"system, parallel", [&] { return RenderWikiContentGenerateSystemPrompt(in); }, system},
      {"system, sequential", [&] { return RenderWikiContentGenerateSystemPrompt(sequential); },
       {"<tool_calling>", "<final_document_structure>"},
       {"<maximize_parallel_tool_calls>", "\n4. When several tool calls"}},
      {"user", [&] { return RenderWikiContentGenerateUserPrompt(in); },
       {"<documentation_objective>\nExplain the cart\n</documentation_objective>",
        "<document_title>\nCart\n</document_title>", "<workspace_path>\n/w/shop\n</workspace_path>",
        "<project_structure>\nTREE\n</project_structure>", "in parallel", "Do not include code snippets",
        "<docs></docs>", "<cite>"}},
      {"user, sequential", [&] { return RenderWikiContentGenerateUserPrompt(sequential); },
       {"<documentation_objective>"}, {"in parallel"}},
      {"older single message", [&] { return Agent("wikiContentGeneratePromptKey", in); },
       {"Explain the cart", "Cart", "/w/shop", "TREE", "Referenced Files in This Document", "<docs></docs>"}},
  });
}

TEST_F(WikiQuestTemplatesTest, CatalogueIncrement) {
  WikiCatalogIncrementPromptInput in;
  in.RepositoryName = "shop";
  in.WorkspacePath = "/w/shop";
  in.CommitSummary = "Refunds were added.";
  in.FileChanges = "A src/refund.go";
  in.Catalog = "payment-module: Payments";
  in.WorkspaceTree = "src/\n  refund.go";
  in.IsEnableParallelToolCall = true;
  in.BaseInput::PreferredLanguage = "中文";
  WikiCatalogIncrementPromptInput sparse = in;
  sparse.CommitSummary.clear();
  sparse.FileChanges.clear();
  sparse.WorkspaceTree.clear();
  sparse.IsEnableParallelToolCall = false;

  const std::vector<std::string> system = {
      "`search_wiki`", "`read_wiki`", "`get_file_diff`", "About 70%", "about 30%", "accompanied by an \"update\" of its parent",
      "English kebab case", "language of the existing catalogue's node names", "empty text \"\" for the top level",
      "\"change_reason\"", "\"dependent_file\"", "\"action\": \"add\"", "\"action\": \"update\"",
      "\"action\": \"delete\"", "no code fence", "no wrapping object", "<documentation_structure>\n[\n", "退款处理",
      "\n3. When several tool calls"};
  std::vector<std::string> divergence = system;
  divergence.insert(divergence.end(), {"<divergence_context>", "[APPLY]", "[DROP]", "whole feature"});

  Check({
      {"system", [&] { return RenderCatalogIncrementSystemPrompt(in); }, system, {"<divergence_context>"}},
      {"system, sequential", [&] { return RenderCatalogIncrementSystemPrompt(sparse); }, {"<tool_calling>"},
       {"\n3. When several tool calls"}},
      {"user", [&] { return RenderCatalogIncrementUserPrompt(in); },
       {"<repository>shop</repository>", "<workspace>/w/shop</workspace>",
        "<commit_analysis_summary>\nRefunds were added.\n</commit_analysis_summary>",
        "<file_changes>\nA src/refund.go\n</file_changes>",
        "<existing_document_structure>\npayment-module: Payments\n</existing_document_structure>",
        "<project_structure>\nsrc/\n  refund.go\n</project_structure>"},
       {"[APPLY]", "No project structure is available."}},
      {"user without summary, changes or tree", [&] { return RenderCatalogIncrementUserPrompt(sparse); },
       {"<existing_document_structure>", "<project_structure>\nNo project structure is available.\n</project_structure>"},
       {"<commit_analysis_summary>", "<file_changes>"}},
      {"divergence system", [&] { return RenderCatalogIncrementDivergenceSystemPrompt(in); }, divergence},
      {"divergence user", [&] { return RenderCatalogIncrementDivergenceUserPrompt(in); },
       {"<repository>shop</repository>", "<commit_analysis_summary>", "[APPLY]", "[DROP]", "whole feature"}},
  });
}

TEST_F(WikiQuestTemplatesTest, CommitMessageAnalysis) {
  WikiCommitMessageAnalysisPromptInput in;
  in.RepositoryName = "shop";
  in.WorkspacePath = "/w/shop";
  in.CommitMessages = "abc123 fix stuff";
  in.FileChanges = "M src/cart.go";
  in.MaxToolCalls = 12;
  in.IsEnableParallelToolCall = true;
  in.BaseInput::PreferredLanguage = "中文";  // the summary is English whatever the user's language
  WikiCommitMessageAnalysisPromptInput clear = in;
  clear.MaxToolCalls = 0;
  clear.IsEnableParallelToolCall = false;

  const std::string applied = "## Applied Changes (document these)";
  const std::string dropped = "## Dropped Changes (review documentation for potential removal)";
  const std::string noDropped = "No significant dropped changes that would affect existing documentation.";
  Check({
      {"system", [&] { return RenderCommitMessageAnalysisSystemPrompt(in); },
       {"You MUST respond in English.", "at most 12 tool calls", "`get_file_diff`", "in batches",
        "<maximize_parallel_tool_calls>", "500 to 3000 words", "no JSON", "<commit_summary></commit_summary>",
        "file paths"},
       {"中文", applied, "[APPLY]"}},
      {"system without tool budget", [&] { return RenderCommitMessageAnalysisSystemPrompt(clear); },
       {"do not call any tool", "500 to 3000 words"}, {"at most 0", "<maximize_parallel_tool_calls>"}},
      {"user", [&] { return RenderCommitMessageAnalysisUserPrompt(in); },
       {"<repository_name>shop</repository_name>", "<workspace_path>/w/shop</workspace_path>",
        "<commit_messages>\nabc123 fix stuff\n</commit_messages>", "<file_changes>\nM src/cart.go\n</file_changes>",
        "at most 12 tool calls", "English prose", "<commit_summary></commit_summary>"},
       {"中文", "[APPLY]"}},
      {"user without tool budget", [&] { return RenderCommitMessageAnalysisUserPrompt(clear); },
       {"Do not call any tool"}, {"at most 0"}},
      {"divergence system", [&] { return RenderCommitMessageAnalysisDivergenceSystemPrompt(in); },
       {"You MUST respond in English.", "<divergence_context>", "[APPLY]", "[DROP]", applied, dropped, noDropped,
        "at most 12 tool calls", "<commit_summary></commit_summary>"},
       {"中文"}},
      {"divergence user", [&] { return RenderCommitMessageAnalysisDivergenceUserPrompt(in); },
       {"[APPLY]", "[DROP]", "<commit_messages>\nabc123 fix stuff\n</commit_messages>", applied, dropped},
       {"中文"}},
  });
}

TEST_F(WikiQuestTemplatesTest, FixMermaid) {
  FixMermaidPromptInput in;
  in.PreferredLanguage = "English";
  in.OriginalContent = "graph TD\n  A[Start (x)] --> B";
  in.ErrorMessage = "Parse error on line 2";
  in.WikiContent = "THE WHOLE DOCUMENT";

  Check({
      {"repair", [&] { return RenderFixMermaidPrompt(in); },
       {"graph TD\n  A[Start (x)] --> B", "Parse error on line 2", "no custom styling", "simple node ids",
        "double quotes", "<br/>", "sequenceDiagram", "classDiagram", "no code fence", "no explanation",
        "must differ from the diagram that failed"},
       {"THE WHOLE DOCUMENT"}},
  });
}

// Wiki texts read only fields their records declare, whichever branch a flag selects.
TEST_F(WikiQuestTemplatesTest, EmptyRecordsRender) {
  const std::vector<std::pair<std::string, std::function<Rendered()>>> renders = {
      {"readme", [] { return RenderWikiReadmeGeneratePrompt({}); }},
      {"overview", [] { return RenderWikiOverviewGeneratePrompt({}); }},
      {"think", [] { return RenderWikiCatalogueThinkPrompt({}); }},
      {"catalogue", [] { return RenderWikiCatalogueGeneratePrompt({}); }},
      {"child", [] { return RenderWikiCatalogueGenerateChildUserPrompt({}); }},
      {"root", [] { return RenderWikiCatalogueGenerateRootUserPrompt({}); }},
      {"content system", [] { return RenderWikiContentGenerateSystemPrompt({}); }},
      {"content user", [] { return RenderWikiContentGenerateUserPrompt({}); }},
      {"increment system", [] { return RenderCatalogIncrementSystemPrompt({}); }},
      {"increment user", [] { return RenderCatalogIncrementUserPrompt({}); }},
      {"divergence system", [] { return RenderCatalogIncrementDivergenceSystemPrompt({}); }},
      {"divergence user", [] { return RenderCatalogIncrementDivergenceUserPrompt({}); }},
      {"commit system", [] { return RenderCommitMessageAnalysisSystemPrompt({}); }},
      {"commit user", [] { return RenderCommitMessageAnalysisUserPrompt({}); }},
      {"commit divergence system", [] { return RenderCommitMessageAnalysisDivergenceSystemPrompt({}); }},
      {"commit divergence user", [] { return RenderCommitMessageAnalysisDivergenceUserPrompt({}); }},
      {"mermaid", [] { return RenderFixMermaidPrompt({}); }},
      {"general", [] { return RenderWikiGeneralSystemPrompt({}); }},
      {"knowledge list", [] { return RenderProjectWikiCataloguePrompt({}); }},
      {"filter", [] { return RenderWikiCatalogueFilterPrompt({}); }},
      {"layers", [] { return RenderLayerAnalysisPrompt({}); }},
      {"chunks", [] { return RenderCodeChunksUpdateCataloguePrompt({}); }},
      {"update", [] { return RenderWikiUpdatePrompt({}); }},
      {"optimise", [] { return RenderQuestPromptOptimizeSystemPrompt({}); }},
      {"worktree", [] { return RenderQuestWorktreeUserPrompt({}); }},
      {"condenser", [] { return RenderLLMMemoryCondenserSummaryPrompt({}); }},
      {"git user", [] { return RenderLongRunAgentGitInfoUserPrompt({}); }},
      {"rerank user", [] { return RenderLLMRerankUserPrompt({}); }},
  };
  for (const auto& [name, render] : renders) {
    auto r = render();
    EXPECT_TRUE(r) << name << ": " << r.error().String();
  }
}

}  // namespace
}  // namespace wiki_quest_texts
}  // namespace kemor::prompt
