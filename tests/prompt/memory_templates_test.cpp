// The memory prompt texts: recall, intent, rerank, extraction, quality grading, conflicts, merging,
// anomalies and effect evaluation, rendered through their render operations from small records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "prompt/engine.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "prompt/text_cases.h"

namespace kemor::prompt {
namespace memory_texts {
namespace {

using text_cases::Case;
using text_cases::Check;
using text_cases::Count;
using text_cases::Rendered;

class MemoryTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

// The text without every occurrence of part.
std::string Without(std::string text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

LongTermMemoryPromptItem Item(const std::string& id, const std::string& title, const std::string& keywords,
                              const std::string& category, const std::string& content) {
  LongTermMemoryPromptItem m;
  m.Id = id;
  m.Title = title;
  m.Keywords = keywords;
  m.Category = category;
  m.Content = content;
  m.Source = "SOURCE-NOT-SHOWN";
  m.Scope = "SCOPE-NOT-SHOWN";
  return m;
}

std::string Block(const LongTermMemoryPromptItem& m) {
  return "<memory>\nid: " + m.Id + "\ntitle: " + m.Title + "\nkeywords: " + m.Keywords + "\ncategory: " +
         m.Category + "\ncontent: " + m.Content + "\n</memory>\n";
}

// The positions of parts in text must rise in the order given.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t last = 0;
  for (const auto& part : parts) {
    size_t at = text.find(part, last);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << part << "\n" << text;
    last = at + part.size();
  }
}

TEST_F(MemoryTemplatesTest, EveryTextIsRegistered) {
  for (const char* key :
       {"memoryExtractLTMByMessageSystemPromptKey", "memoryExtractLTMByMessageUserPromptKey",
        "memoryExtractLTMByAcceptSystemPromptKey", "memoryExtractLTMByAcceptUserPromptKey",
        "memoryExtractCommonExperienceSystemPromptKey", "memoryExtractCommonExperienceUserPromptKey",
        "memoryExtractLTMByProjectSystemPromptKey", "memoryExtractLTMByProjectUserPromptKey",
        "memoryExtractRuleSystemPromptKey", "memoryExtractRuleUserPromptKey", "memoryExtractToolSystemPromptKey",
        "memoryExtractToolUserPromptKey", "memoryExtractMcpSystemPromptKey", "memoryExtractMcpUserPromptKey",
        "memoryExtractExpertExperienceSystemPromptKey", "memoryExtractExpertExperienceUserPromptKey",
        "memoryExtractSkillSystemPromptKey", "memoryExtractSkillUserPromptKey",
        "memoryExtractFeatureTreeSystemPromptKey", "memoryExtractFeatureTreeUserPromptKey",
        "memoryExtractKnowledgeSystemPromptKey", "memoryExtractKnowledgeUserPromptKey",
        "memoryQualityEvaluateSystemPromptKey", "memoryQualityEvaluateUserPromptKey",
        "memoryQualityEvaluateByAcceptSystemPromptKey", "memoryQualityEvaluateByAcceptUserPromptKey",
        "memoryQualityEvaluateCommonExperienceSystemPromptKey", "memoryQualityEvaluateCommonExperienceUserPromptKey",
        "memoryExtractChatExperienceSystemPromptKey", "memoryExtractChatExperienceUserPromptKey",
        "memoryQualityEvaluateChatExperienceSystemPromptKey", "memoryQualityEvaluateChatExperienceUserPromptKey",
        "memoryConflictResolutionSystemPromptKey", "memoryConflictResolutionUserPromptKey",
        "memoryConflictDetectionSystemPromptKey", "memoryConflictDetectionUserPromptKey",
        "memoryMergeResolutionSystemPromptKey", "memoryMergeResolutionUserPromptKey",
        "memoryAnomalyDetectionSystemPromptKey", "memoryAnomalyDetectionUserPromptKey", "memoryRerankPromptKey",
        "memoryRerankUserPromptKey", "memoryIntentRecognitionSystemPromptKey", "memoryIntentRecognitionUserPromptKey",
        "chatAgentMemoryV2PromptKey", "memoryEvalSystemPromptKey"}) {
    EXPECT_TRUE(Engine().get(key).has_value()) << key;
  }
}

TEST_F(MemoryTemplatesTest, AgentMemorySection) {
  ChatMemoryPromptInput empty;
  auto none = RenderChatAgentMemoryV2Prompt(empty);
  ASSERT_TRUE(none) << none.error().String();
  EXPECT_FALSE(none->empty());
  EXPECT_EQ(none->find_first_not_of('\n'), std::string::npos) << *none;

  ChatMemoryPromptInput overview;
  overview.MemoryOverviewPrompt = "OVERVIEW";
  ChatMemoryPromptInput recall = overview;
  recall.IsEnableMemoryUsage = true;

  ChatMemoryPromptInput all = recall;
  all.UserPreferMemoryPrompt = "PREFER";
  all.ProjectInfoMemoryPrompt = "INFO";
  all.ProjectSpecificationMemoryPrompt = "PROJECT-RULES";
  all.ExperienceLessonsMemoryPrompt = "LESSONS";
  all.TaskWorkflowMemoryPrompt = "WORKFLOW";
  all.TaskReferenceFilesMemoryPrompt = "FILES";
  all.MemoryPrompt = "LEGACY-NOT-SHOWN";
  all.ProjectIntroMemoryPrompt = "INTRO-NOT-SHOWN";
  all.MemorySnapshotTime = "TIME-NOT-SHOWN";

  ChatMemoryPromptInput filesOnly;
  filesOnly.TaskReferenceFilesMemoryPrompt = "FILES";
  filesOnly.IsEnableMemoryUsage = true;

  Check({
      {"overview without recall tool", [&] { return RenderChatAgentMemoryV2Prompt(overview); },
       {"<memory_overview description=\"", "\">\nOVERVIEW\n</memory_overview>"},
       {"search_memory", "<user_preference_memory"}},
      {"overview with recall tool", [&] { return RenderChatAgentMemoryV2Prompt(recall); },
       {"<memory_overview description=\"", "search_memory", "\nOVERVIEW\n</memory_overview>"}},
      {"one section", [&] { return RenderChatAgentMemoryV2Prompt(filesOnly); },
       {"<history_task_reference_file_memory description=\"", "\nFILES\n</history_task_reference_file_memory>"},
       {"<memory_overview", "search_memory", "<user_preference_memory", "<history_task_workflow_memory"}},
      {"everything", [&] { return RenderChatAgentMemoryV2Prompt(all); },
       {"<user_preference_memory description=\"", "<project_information_memory description=\"",
        "<project_specification_memory description=\"", "<experience_lessons_memory description=\"",
        "<history_task_workflow_memory description=\""},
       {"LEGACY-NOT-SHOWN", "INTRO-NOT-SHOWN", "TIME-NOT-SHOWN"}},
  });

  auto text = RenderChatAgentMemoryV2Prompt(all);
  ASSERT_TRUE(text);
  ExpectInOrder(*text, {"<memory_overview", "OVERVIEW", "</memory_overview>", "<user_preference_memory", "PREFER",
                        "</user_preference_memory>", "<project_information_memory", "INFO",
                        "</project_information_memory>", "<project_specification_memory", "PROJECT-RULES",
                        "</project_specification_memory>", "<experience_lessons_memory", "LESSONS",
                        "</experience_lessons_memory>", "<history_task_workflow_memory", "WORKFLOW",
                        "</history_task_workflow_memory>", "<history_task_reference_file_memory", "FILES",
                        "</history_task_reference_file_memory>"});
  // The tool instruction leads the overview's description.
  EXPECT_LT(text->find("search_memory"), text->find("Keywords and titles"));
  EXPECT_TRUE(IsAscii(*text)) << *text;
}

TEST_F(MemoryTemplatesTest, IntentRecognition) {
  LongTermMemoryExtractPromptInput bare;
  bare.CurrentMessages = "CURRENT-QUESTION";
  LongTermMemoryExtractPromptInput withHistory = bare;
  withHistory.HistoryItems = "EARLIER-TURNS";
  LongTermMemoryExtractPromptInput english = bare;
  english.PreferredLanguage = "English";

  const std::string historyHeading = "## 历史对话";
  Check({
      {"user without history", [&] { return RenderMemoryIntentRecognitionUserPrompt(bare); },
       {"## 当前问题\nCURRENT-QUESTION\n", "主要意图|关键词|隐含意图"},
       {historyHeading, "历史"}},
      {"user with history", [&] { return RenderMemoryIntentRecognitionUserPrompt(withHistory); },
       {historyHeading, "EARLIER-TURNS\n\n## 当前问题\nCURRENT-QUESTION"}},
      {"system in the preferred language", [&] { return RenderMemoryIntentRecognitionSystemPrompt(english); },
       {"使用English书写", "主要意图|关键词|隐含意图", "10", "|", "AB"},
       {"与当前问题相同的语言"}},
      {"system without a language", [&] { return RenderMemoryIntentRecognitionSystemPrompt(bare); },
       {"与当前问题相同的语言"},
       {"English"}},
  });
  auto user = RenderMemoryIntentRecognitionUserPrompt(withHistory);
  ASSERT_TRUE(user);
  EXPECT_LT(user->find(historyHeading), user->find("## 当前问题"));

  // Every scene letter, A to O, with its recall keywords.
  auto system = RenderMemoryIntentRecognitionSystemPrompt(english);
  ASSERT_TRUE(system);
  for (char letter = 'A'; letter <= 'O'; ++letter) {
    EXPECT_EQ(Count(*system, std::string("- ") + letter + "："), 1u) << letter;
  }
  // Each example answer has exactly two separators.
  for (size_t at = system->find("输出："); at != std::string::npos; at = system->find("输出：", at + 1)) {
    std::string line = system->substr(at, system->find('\n', at) - at);
    EXPECT_EQ(Count(line, "|"), 2u) << line;
  }
  EXPECT_EQ(Count(*system, "使用English书写"), 2u);  // at the top and again at the end
}

TEST_F(MemoryTemplatesTest, Rerank) {
  MemoryRerankPromptInput none;
  none.RetrievalQuery = "QUERY";
  none.CurrentConversation = "CONVERSATION";
  auto empty = RenderMemoryRerankUserPrompt(none);
  ASSERT_TRUE(empty) << empty.error().String();
  EXPECT_EQ(*empty, "## Retrieval Query\nQUERY\n\n## Current Conversation\nCONVERSATION\n\n## Memory List\n");

  MemoryRerankPromptInput two = none;
  two.MemoryItems = {Item("m1", "T1", "K1", "C1", "B1"), Item("m2", "T2", "K2", "C2", "B2")};
  auto listed = RenderMemoryRerankUserPrompt(two);
  ASSERT_TRUE(listed) << listed.error().String();
  EXPECT_TRUE(listed->ends_with("## Memory List\n\n# Memory m1\n<content>\ntitle: T1\nkeywords: K1\ncategory: C1\n"
                                "content: B1\n</content>\n\n# Memory m2\n<content>\ntitle: T2\nkeywords: K2\n"
                                "category: C2\ncontent: B2\n</content>\n"))
      << *listed;
  EXPECT_EQ(listed->find("NOT-SHOWN"), std::string::npos);

  BaseInput base;
  base.PreferredLanguage = "中文";
  Check({
      {"system", [&] { return RenderMemoryRerankSystemPrompt(base); },
       {"思考:", "100", "\"id\"", "\"score\"", "5", "Value", "Usability", "Adherence", "3 or more",
        "order in which they appear"}},
  });
  auto system = RenderMemoryRerankSystemPrompt(base);
  ASSERT_TRUE(system);
  EXPECT_EQ(*system, RenderMemoryRerankSystemPrompt(BaseInput{}).value());  // static
  EXPECT_TRUE(IsAscii(Without(*system, "思考"))) << *system;                 // English apart from the answer label
  EXPECT_TRUE(IsAscii(*listed));
}

// The extraction system texts: the answer contract of each and the language demand at the top and end.
struct Extraction {
  std::string name;
  std::function<Rendered(const std::string& language)> render;
  std::vector<std::string> has;
  std::vector<std::string> hasNot = {};
};

TEST_F(MemoryTemplatesTest, ExtractionSystemTexts) {
  auto extract = [](auto op) {
    return [op](const std::string& language) {
      LongTermMemoryExtractPromptInput in;
      in.PreferredLanguage = language;
      return op(in);
    };
  };
  auto lessons = [](auto op) {
    return [op](const std::string& language) {
      LongTermMemoryExperienceLessonsPromptInput in;
      in.PreferredLanguage = language;
      return op(in);
    };
  };
  auto of = [](auto record, auto op) {
    return [record, op](const std::string& language) {
      auto in = record;
      in.PreferredLanguage = language;
      return op(in);
    };
  };
  const std::vector<std::string> preferences = {"user_info", "user_hobby", "user_communication"};
  const std::vector<std::string> project = {
      "project_tech_stack", "project_build_configuration", "project_dependency_configuration",
      "project_ide_configuration", "project_scm_configuration", "project_environment_configuration"};
  const std::vector<std::string> development = {
      "development_code_specification", "development_practice_specification", "development_test_specification",
      "development_comment_specification"};
  auto concat = [](std::vector<std::vector<std::string>> lists) {
    std::vector<std::string> out;
    for (auto& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
  };

  const std::vector<Extraction> texts = {
      {"by message", extract([](auto& in) { return RenderExtractMemoryByMessageSystemPrompt(in); }),
       concat({preferences, project, development,
               {"思考：", "100", "50~200", "10~50", "5~10", "最多5个", "最多提取5条", "最多1条", "[]"}}),
       {"project_introduction", "history_task_workflow"}},
      {"accepted run", lessons([](auto& in) { return RenderExtractMemoryByAcceptSystemPrompt(in); }),
       {"history_task_workflow", "history_task_reference_files", "plan_experience", "task_summary_experience",
        "create_plan", "Mermaid", "[user]:", "<user_query>", "[assistant]:", "tool call name:", "[tool]:",
        "50~500", "5~10", "最多提取5条", "至少包含5个步骤", "至少3个", "思考："},
       {"user_info", "task_flow_experience"}},
      {"common experience", lessons([](auto& in) { return RenderExtractCommonExperienceSystemPrompt(in); }),
       {"task_flow_experience", "至少3条", "最多提炼3条", "Mermaid", "50~500", "3~5个", "思考：", "100"},
       {"history_task_reference_files"}},
      {"project", extract([](auto& in) { return RenderExtractMemoryByProjectSystemPrompt(in); }),
       concat({project, {"project_introduction", "重要信息:", "50~500", "5~10", "最多提取1条", "思考："}}),
       {"user_info", "development_code_specification"}},
      {"rules", of(RuleMemoryExtractPromptInput{}, [](auto& in) { return RenderExtractRuleMemorySystemPrompt(in); }),
       {"规则记忆:", "fetch_rules", "read_file", "AGENTS.md", "100~300", "50字", "思考："},
       {"\"category\""}},
      {"tools", of(ToolMemoryExtractPromptInput{}, [](auto& in) { return RenderExtractToolMemorySystemPrompt(in); }),
       {"内置工具记忆:", "运行工具", "100~500", "50字", "思考："},
       {"\"category\""}},
      {"mcp", of(McpMemoryExtractPromptInput{}, [](auto& in) { return RenderExtractMcpMemorySystemPrompt(in); }),
       {"MCP工具记忆:", "服务名_工具名", "100~500", "50字", "思考："},
       {"\"category\""}},
      {"expert experience",
       of(ExpertExperienceMemoryExtractPromptInput{},
          [](auto& in) { return RenderExtractExpertExperienceMemorySystemPrompt(in); }),
       {"专家经验记忆:", "一级标题", "经验", "原样保留", "50~500", "50字", "思考："},
       {"\"category\""}},
      {"skills", of(SkillMemoryExtractPromptInput{}, [](auto& in) { return RenderExtractSkillMemorySystemPrompt(in); }),
       {"技能记忆:", "~/.kemor/skills/<技能名>/SKILL.md", "<项目路径>/.kemor/skills/<技能名>/SKILL.md", "\"global\"",
        "\"workspace\"", "\"scope\"", "Skill 工具", "100~400", "50字", "思考："},
       {"\"category\""}},
      {"feature tree",
       of(FeatureTreeMemoryExtractPromptInput{},
          [](auto& in) { return RenderExtractFeatureTreeMemorySystemPrompt(in); }),
       {"项目功能树记忆:", "graph TD", "最多5层", "100~500", "功能树", "Feature Tree", "project_introduction",
        "100字", "思考："}},
      {"knowledge",
       of(KnowledgeExtractPromptInput{}, [](auto& in) { return RenderExtractKnowledgeSystemPrompt(in); }),
       {"\"memory_index\"", "\"title\"", "\"content\"", "\"keywords\"", "\"quality\"", "\"accuracy\"",
        "\"reusability\"", "\"completeness\"", "\"timeliness\"", "\"clarity\"", "\"level\"", "\"reason\"", "10~80",
        "50~2000", "3~5个", "20字", "200字", "最多提炼1条", "思考："},
       {"\"category\""}},
      {"chat experience", lessons([](auto& in) { return RenderExtractChatExperienceSystemPrompt(in); }),
       {"common_pitfalls_experience", "important_decision_experience", "learned_skill_experience", "五问自检",
        "100~1000", "150字", "5~10", "最多提取3条", "[user]:", "tool call name:", "思考："},
       {"task_flow_experience", "history_task_workflow"}},
  };

  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    auto english = t.render("English");
    ASSERT_TRUE(english) << english.error().String();
    for (const auto& part : t.has) EXPECT_NE(english->find(part), std::string::npos) << "missing: " << part;
    for (const auto& part : t.hasNot) EXPECT_EQ(english->find(part), std::string::npos) << "present: " << part;
    EXPECT_NE(english->find("```json"), std::string::npos);
    // The language demand opens the text and closes it.
    EXPECT_TRUE(english->starts_with("【语言要求】")) << *english;
    EXPECT_EQ(Count(*english, "使用English书写"), 2u);
    EXPECT_GT(english->rfind("English"), english->rfind("```"));

    auto unset = t.render("");
    ASSERT_TRUE(unset) << unset.error().String();
    EXPECT_EQ(unset->find("使用书写"), std::string::npos);
    EXPECT_GE(Count(*unset, "相同的语言"), 2u);
  }
}

TEST_F(MemoryTemplatesTest, ExtractionUserTexts) {
  LongTermMemoryExtractPromptInput message;
  message.ExistMemoryItems = "EXISTING";
  message.HistoryItems = "HISTORY";
  message.CurrentMessages = "CURRENT";
  message.ExperienceItems = "EXPERIENCE-NOT-SHOWN";
  message.PreferredLanguage = "English";
  LongTermMemoryExtractPromptInput firstMessage;
  firstMessage.CurrentMessages = "CURRENT";

  LongTermMemoryExperienceLessonsPromptInput run;
  run.WorkspacePath = "/ws/shop";
  run.CurrentMessages = "[user]: <user_query>add export</user_query>";
  run.PreferredLanguage = "English";

  RuleMemoryExtractPromptInput rules;
  rules.RulesContent = "RULES";
  ToolMemoryExtractPromptInput tools;
  tools.ToolsContent = "TOOLS";
  McpMemoryExtractPromptInput mcp;
  mcp.McpContent = "MCP";
  ExpertExperienceMemoryExtractPromptInput expert;
  expert.ExpertExperienceContent = "# Deploys\nstep";
  SkillMemoryExtractPromptInput skills;
  skills.SkillsContent = "SKILLS";
  FeatureTreeMemoryExtractPromptInput tree;
  tree.DirectoryTree = "TREE";
  tree.EntryCodeContent = "ENTRY";
  tree.ProjectIntroMemories = "INTRO";
  KnowledgeExtractPromptInput knowledge;
  knowledge.MemoryItems = "ITEMS";

  const std::string english = "## 请使用English输出\n\n## 开始\n";
  Check({
      {"by message", [&] { return RenderExtractMemoryByMessageUserPrompt(message); },
       {"EXISTING", "HISTORY", "CURRENT", english},
       {"EXPERIENCE-NOT-SHOWN"}},
      {"by message, first turn", [&] { return RenderExtractMemoryByMessageUserPrompt(firstMessage); },
       {"## 已有记忆\n无\n", "## 开始\n"},
       {"English", "使用输出"}},
      {"accepted run", [&] { return RenderExtractMemoryByAcceptUserPrompt(run); },
       {"/ws/shop", "[user]: <user_query>add export</user_query>", english}},
      {"common experience", [&] { return RenderExtractCommonExperienceUserPrompt(run); },
       {"[user]: <user_query>add export</user_query>"},
       {"/ws/shop"}},
      {"project", [&] { return RenderExtractMemoryByProjectUserPrompt(message); },
       {"CURRENT", english, "技术栈"},
       {"EXISTING", "HISTORY"}},
      {"chat experience", [&] { return RenderExtractChatExperienceUserPrompt(run); },
       {"[user]: <user_query>add export</user_query>", english},
       {"/ws/shop"}},
      {"rules", [&] { return RenderExtractRuleMemoryUserPrompt(rules); }, {"RULES"}},
      {"tools", [&] { return RenderExtractToolMemoryUserPrompt(tools); }, {"TOOLS"}},
      {"mcp", [&] { return RenderExtractMcpMemoryUserPrompt(mcp); }, {"MCP"}},
      {"expert", [&] { return RenderExtractExpertExperienceMemoryUserPrompt(expert); }, {"# Deploys\nstep"}},
      {"skills", [&] { return RenderExtractSkillMemoryUserPrompt(skills); }, {"SKILLS"}},
      {"knowledge", [&] { return RenderExtractKnowledgeUserPrompt(knowledge); }, {"ITEMS"}},
  });

  auto byMessage = RenderExtractMemoryByMessageUserPrompt(message);
  ASSERT_TRUE(byMessage);
  ExpectInOrder(*byMessage, {"EXISTING", "HISTORY", "CURRENT", english});
  auto accepted = RenderExtractMemoryByAcceptUserPrompt(run);
  ASSERT_TRUE(accepted);
  ExpectInOrder(*accepted, {"/ws/shop", "add export", english});
  auto projectText = RenderExtractMemoryByProjectUserPrompt(message);
  ASSERT_TRUE(projectText);
  ExpectInOrder(*projectText, {"CURRENT", english, "技术栈"});
  auto treeText = RenderExtractFeatureTreeMemoryUserPrompt(tree);
  ASSERT_TRUE(treeText) << treeText.error().String();
  ExpectInOrder(*treeText, {"## 目录结构\nTREE\n", "## 入口代码\nENTRY\n", "## 项目介绍记忆\nINTRO\n"});
}

TEST_F(MemoryTemplatesTest, QualityGrading) {
  using Op = Rendered (*)(const LongTermMemoryEvaluatePromptInput&);
  const std::vector<std::pair<Op, Op>> pairs = {
      {RenderMemoryQualityEvaluateSystemPrompt, RenderMemoryQualityEvaluateUserPrompt},
      {RenderMemoryQualityEvaluateByAcceptSystemPrompt, RenderMemoryQualityEvaluateByAcceptUserPrompt},
      {RenderMemoryQualityEvaluateCommonExperienceSystemPrompt, RenderMemoryQualityEvaluateCommonExperienceUserPrompt},
      {RenderMemoryQualityEvaluateChatExperienceSystemPrompt, RenderMemoryQualityEvaluateChatExperienceUserPrompt},
  };
  const auto old1 = Item("e1", "ET", "EK", "user_info", "EC");
  const auto new1 = Item("n1", "NT", "NK", "user_hobby", "NC");
  const auto new2 = Item("n2", "NT2", "NK2", "project_tech_stack", "NC2");
  LongTermMemoryEvaluatePromptInput fresh;
  fresh.NewMemories = {new1, new2};
  LongTermMemoryEvaluatePromptInput both = fresh;
  both.ExistMemories = {old1};

  for (const auto& [system, user] : pairs) {
    auto first = user(fresh);
    ASSERT_TRUE(first) << first.error().String();
    EXPECT_TRUE(first->starts_with("已有记忆：\n\n\n新记忆：\n" + Block(new1) + Block(new2))) << *first;
    auto withOld = user(both);
    ASSERT_TRUE(withOld) << withOld.error().String();
    EXPECT_TRUE(withOld->starts_with("已有记忆：\n" + Block(old1) + "\n\n新记忆：\n" + Block(new1))) << *withOld;
    EXPECT_EQ(withOld->find("NOT-SHOWN"), std::string::npos);
    // The four user texts are one text.
    EXPECT_EQ(*withOld, RenderMemoryQualityEvaluateUserPrompt(both).value());

    auto rules = system(both);
    ASSERT_TRUE(rules) << rules.error().String();
    for (const char* part : {"\"id\"", "\"qualityScore\"", "思考：", "100字", "1~5", "已有记忆", "新记忆"}) {
      EXPECT_NE(rules->find(part), std::string::npos) << part;
    }
    EXPECT_EQ(rules->find("e1"), std::string::npos);  // the system text carries no material
  }

  Check({
      {"chat messages", [&] { return RenderMemoryQualityEvaluateSystemPrompt(both); },
       {"20%", "60%", "评为1分", "常识", "危险操作", "user_communication"}},
      {"accepted runs", [&] { return RenderMemoryQualityEvaluateByAcceptSystemPrompt(both); },
       {"20%", "60%", "history_task_workflow", "history_task_reference_files", "plan_experience",
        "task_summary_experience"}},
      {"generic experience", [&] { return RenderMemoryQualityEvaluateCommonExperienceSystemPrompt(both); },
       {"3~5分", "Mermaid", "业务实体", "评为1分"}},
      {"chat lessons", [&] { return RenderMemoryQualityEvaluateChatExperienceSystemPrompt(both); },
       {"只根据记忆文本本身", "评为1分", "common_pitfalls_experience", "important_decision_experience",
        "learned_skill_experience", "危险命令"}},
  });
}

TEST_F(MemoryTemplatesTest, ConflictsMergingAndAnomalies) {
  MemoryConflictDetectionPromptInput detect;
  detect.Memory = "NEW-MEMORY";
  detect.ExistMemories = "[{\"id\":\"m1\"}]";
  detect.PreferredLanguage = "English";

  MemoryConflictPromptInput resolve;
  resolve.Memory = "CURRENT-MEMORY";
  resolve.ConflictMemories = "CONFLICTING";
  resolve.PreferredLanguage = "English";
  MemoryConflictPromptInput resolveNoLanguage = resolve;
  resolveNoLanguage.PreferredLanguage = "";

  MemoryMergePromptInput merge;
  merge.Memory = "CURRENT-MEMORY";
  merge.SimilarMemories = "SIMILAR";
  merge.PreferredLanguage = "English";

  MemoryAnomalyDetectionPromptInput anomalies;
  anomalies.MemoryGroups = "[{\"currentMemory\":{\"id\":\"a<b>&'\"},\"similarMemories\":[]}]\n  \"中文\"";

  Check({
      {"detection system", [&] { return RenderMemoryConflictDetectionSystemPrompt(detect); },
       {"\"memoryId\"", "\"reason\"", "\"score\"", "[]", "事实", "逻辑", "上下文", "\"id\": \"m1\"", "\"title\"",
        "\"content\""},
       {"NEW-MEMORY"}},
      {"detection user", [&] { return RenderMemoryConflictDetectionUserPrompt(detect); },
       {"NEW-MEMORY", "[{\"id\":\"m1\"}]", "## 请使用English书写 reason\n\n## 开始\n"}},
      {"resolution system", [&] { return RenderMemoryConflictResolutionSystemPrompt(resolve); },
       {"\"delete\"", "\"update\"", "\"type\"", "\"id\"", "\"reason\"", "\"title\"", "\"content\"", "\"keywords\"",
        "50~200", "[]"},
       {"CURRENT-MEMORY"}},
      {"resolution system without language", [&] { return RenderMemoryConflictResolutionSystemPrompt(resolveNoLanguage); },
       {"与记忆内容相同的语言"},
       {"English", "使用书写"}},
      {"resolution user", [&] { return RenderMemoryConflictResolutionUserPrompt(resolve); },
       {"CURRENT-MEMORY", "CONFLICTING", "只能修改或删除已有记忆"}},
      {"merge system", [&] { return RenderMemoryMergeResolutionSystemPrompt(merge); },
       {"user_info", "user_hobby", "user_communication", "\"update\"", "\"delete\"", "50~200", "拿不准", "[]",
        "update 操作排在所有 delete 操作之前"}},
      {"merge user", [&] { return RenderMemoryMergeResolutionUserPrompt(merge); },
       {"CURRENT-MEMORY", "SIMILAR", "更新和删除"}},
      {"anomaly system", [&] { return RenderMemoryAnomalyDetectionSystemPrompt(anomalies); },
       {"\"memoryId\"", "\"anomalyType\"", "\"memoryAnomalies\"", "\"conflict\"", "\"redundancy\"", "30字",
        "3分及以上", "currentMemory", "similarMemories"}},
  });

  // Both resolution texts demand the language at the top and again at the end.
  for (auto render : {std::function<Rendered()>([&] { return RenderMemoryConflictResolutionSystemPrompt(resolve); }),
                      std::function<Rendered()>([&] { return RenderMemoryMergeResolutionSystemPrompt(merge); })}) {
    auto text = render();
    ASSERT_TRUE(text) << text.error().String();
    EXPECT_TRUE(text->starts_with("【语言要求】")) << *text;
    EXPECT_EQ(Count(*text, "English"), 2u);
    EXPECT_GT(text->rfind("English"), text->rfind("[]"));
  }
  // The merge strategies stand in their priority order.
  auto mergeText = RenderMemoryMergeResolutionSystemPrompt(merge);
  ASSERT_TRUE(mergeText);
  ExpectInOrder(*mergeText, {"\n0. ", "\n1. ", "\n2. ", "\n3. ", "\n4. "});

  // The groups go into the fence exactly as given.
  auto user = RenderMemoryAnomalyDetectionUserPrompt(anomalies);
  ASSERT_TRUE(user) << user.error().String();
  EXPECT_NE(user->find("```json\n" + anomalies.MemoryGroups + "\n```\n"), std::string::npos) << *user;
}

TEST_F(MemoryTemplatesTest, EffectEvaluation) {
  BaseInput base;
  base.PreferredLanguage = "English";
  auto text = RenderMemoryEvalSystemPrompt(base);
  ASSERT_TRUE(text) << text.error().String();
  EXPECT_EQ(*text, RenderMemoryEvalSystemPrompt(BaseInput{}).value());  // static
  for (const char* part :
       {"<conversation>", "[user]:", "[assistant]:", "[tool]:", "<memories>", "<content id=", "keywords=", "category=",
        "\"memory_id\"", "\"analysis\"", "\"usage_level\"", "\"quality_impact\"", "\"keyword_derivations\"", "50字",
        "100字", "-2", "user_communication", "project_rule", "task_breakdown_experience", "expert_experience",
        "tool_experience", "mcp_experience", "learned_skill_experience", "project_introduction", "search_memory",
        "read_file", "run_in_terminal"}) {
    EXPECT_NE(text->find(part), std::string::npos) << part;
  }
  EXPECT_EQ(text->find("English"), std::string::npos);
}

}  // namespace
}  // namespace memory_texts
}  // namespace kemor::prompt
