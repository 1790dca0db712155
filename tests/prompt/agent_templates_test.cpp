// The agent-store texts of the agent user prompts, the quest, review, research and design agents and the
// general sub-agents, rendered through their render operations from small records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "prompt/engine.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "prompt/text_cases.h"

namespace kemor::prompt {
namespace agent_texts {
namespace {

using text_cases::Case;
using text_cases::Check;
using text_cases::Count;
using text_cases::Rendered;

class AgentTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

// A file attached by path; no editor answers in these tests and the path does not exist, so the
// attached-context block shows its title line.
ContextDetailPtr MissingFile(const std::string& path) {
  auto item = std::make_shared<ContextItemDetail>();
  item->ItemKey = path;
  auto d = std::make_shared<ContextDetail>();
  d->ProviderName = "file";
  d->ContextItems = {item};
  return d;
}

ContextDetailPtr SelectedCode(const std::string& key, const std::string& code) {
  auto item = std::make_shared<ContextItemDetail>();
  item->ItemKey = key;
  item->ItemContent = code;
  auto d = std::make_shared<ContextDetail>();
  d->ProviderName = "selectedCode";
  d->ContextItems = {item};
  return d;
}

ProjectRulePtr Rule(const std::string& name, const std::string& description, const std::string& content) {
  auto r = std::make_shared<ProjectRule>();
  r->Name = name;
  r->Description = description;
  r->Content = content;
  return r;
}

// Every field a user-prompt text may read, filled, and every flag set.
CoderAgentUserPromptInput FilledUser() {
  CoderAgentUserPromptInput in;
  in.RequestId = "req-1";
  in.SessionId = "sess-1";
  in.WorkspacePath = "/home/dev/shop";
  in.ReferenceCatalogItemsString = "shop/\n  cart.go\n  order.go";
  in.MemoryPrompt = "MEMORY: prefers table-driven tests";
  in.CustomInstructions = "CUSTOM";
  in.ContextDetails = {MissingFile("/nonexistent/kemor/cart.go"), SelectedCode("order.go#L3-L4", "total := 0")};
  in.UserInputQuery = "fix the cart total";
  in.FirstConversion = true;
  in.UserRules = {Rule("user-style", "house style", "Use tabs.")};
  in.HasRulesContext = true;
  in.AlwaysAppliedRules = {Rule("always-tests", "", "Run the tests.")};
  in.ModelDecisionRules = {Rule("db-rule", "rules for SQL", "Never SELECT *.")};
  in.WikiCataloguePrompt = "WIKI: 1. Architecture";
  in.OsInfo = "linux";
  in.OsVersion = "Ubuntu 24.04";
  in.Shell = "bash";
  in.TerminalCWD = "/home/dev/shop/build";
  in.IdeInfo = "editor 1.0";
  in.CurrentSystemTime = "2026-12-17 09:00";
  in.DesignFileName = "cart-discounts";
  in.CurrentOpenFilePath = "/home/dev/shop/cart.go";
  in.PreferredLanguage = "English";
  in.FileChangeDiffs = "DIFFS";
  in.AgentsMDContent = "AGENTS: run make lint";
  in.PowerShellV1 = true;
  in.IncludeExistingCode = true;
  in.AppendPrompt = "APPENDED: stay on task";
  return in;
}

CoderAgentUserPromptInput BareUser() {
  CoderAgentUserPromptInput in;
  in.UserInputQuery = "fix the cart total";
  return in;
}

CoderAgentSystemPromptInput FilledSystem() {
  CoderAgentSystemPromptInput in;
  in.WorkspacePath = "/home/dev/shop";
  in.WorkspaceLanguages = {"Go", "SQL"};
  in.PreferredLanguage = "English";
  in.OsInfo = "linux";
  in.OsVersion = "Ubuntu 24.04";
  in.Shell = "bash";
  in.IdeInfo = "editor 1.0";
  in.CurrentSystemTime = "2026-12-17 09:00";
  in.IsEnableMemoryGuide = in.IsEvaluationMode = in.IsTavishProduct = in.IsEnableSearchToolUsage =
      in.IsEnableSearchAgent = in.IsEnableLsp = in.IsEnableMemoryUsage = in.IsSearchWikiInCodebase =
          in.IsEnableG51UserUpdatesSpec = in.IsEnableTodoWriteTool = true;
  in.FileChangeDiffs = "DIFFS";
  in.IncludeExistingCode = in.IsEnableEvaluationTodoPrompt = in.SwitchModePromptEnable = in.AskWithNoTools =
      in.IsActivePlanEnable = true;
  in.EvaluationTodoPrompt = "EVAL";
  in.EditFileHint = "HINT";
  in.AppendPrompt = "APPEND";
  in.SwitchModePrompt = "SWITCH";
  return in;
}

LongRunningAgentUserPromptInput LongRun(const CoderAgentUserPromptInput& user) {
  LongRunningAgentUserPromptInput in;
  static_cast<CoderAgentUserPromptInput&>(in) = user;
  in.PreferredLanguage = user.PreferredLanguage;  // callers fill the record's own field
  return in;
}

QuestPlanAgentUserPromptInput QuestPlan(const CoderAgentUserPromptInput& user) {
  QuestPlanAgentUserPromptInput in;
  static_cast<CoderAgentUserPromptInput&>(in) = user;
  in.PreferredLanguage = user.PreferredLanguage;
  return in;
}

// Renders a key that no operation renders.
Rendered Direct(std::string_view key, const CoderAgentUserPromptInput& record) {
  return EncryptedEngine().renderEncryptedPrompt(util::texttemplate::Of(record), record, key);
}

// One rendering and what its text must and must not hold; `order` must appear in this order.
const std::string kLanguageSentence =
    "The user's preferred language is English. Write all your replies in English;";

TEST_F(AgentTemplatesTest, EveryTextIsRegistered) {
  for (const char* key :
       {"coderAgentUserPromptBaseKey", "coderAgentUserPromptMemoryAndWikiKey", "coderAgentUserPromptRulesKey",
        "longRunAgentSystemPromptKey", "longRunAgentUserPromptKey", "questPlanAgentSystemPromptKey",
        "questPlanAgentUserPromptKey", "researchAgentSystemPromptKey", "codeReviewAgentSystemPromptKey",
        "commonSubAgentUserPromptKey", "askAgentUserPromptKey", "designAgentSystemPromptKey",
        "designAgentUserPromptKey"}) {
    EXPECT_TRUE(EncryptedEngine().has(key)) << key;
  }
}

// Every branch reads only fields its record declares: each text renders with all flags set and with none.
TEST_F(AgentTemplatesTest, EveryTextRendersWithAllFlagsOnAndOff) {
  base::Context ctx = base::Background();
  struct Variant {
    std::string name;
    CoderAgentUserPromptInput user;
    CoderAgentSystemPromptInput system;
  };
  for (const Variant& v : {Variant{"all on", FilledUser(), FilledSystem()}, Variant{"all off", BareUser(), {}}}) {
    SCOPED_TRACE(v.name);
    std::vector<std::pair<std::string, Rendered>> rendered = {
        {"base", RenderCoderAgentUserPromptBase(ctx, v.user)},
        {"memory and wiki", RenderCoderAgentUserPromptMemoryAndWiki(v.user)},
        {"rules", RenderCoderAgentUserPromptRule(v.user)},
        {"long run user", RenderLongRunningAgentUserPrompt(ctx, LongRun(v.user))},
        {"quest plan user", RenderQuestPlanAgentUserPrompt(ctx, QuestPlan(v.user))},
        {"common sub-agent", RenderCommonSubAgentUserPrompt(ctx, v.user)},
        {"design user", RenderDesignAgentUserPrompt(ctx, v.user)},
        {"ask user", Direct("askAgentUserPromptKey", v.user)},
        {"long run system", RenderLongRunningAgentSystemPrompt(v.system)},
        {"quest plan system", RenderQuestPlanAgentSystemPrompt(v.system)},
        {"research", RenderResearchAgentSystemPrompt(v.system)},
        {"code review", RenderCodeReviewAgentSystemPrompt(v.system)},
        {"design system", RenderDesignAgentSystemPrompt(v.system)},
    };
    for (const auto& [name, r] : rendered) {
      ASSERT_TRUE(r) << name << ": " << r.error().String();
      // The memory-and-wiki and rules parts are empty when they have nothing to show.
      if (name != "memory and wiki" && name != "rules") {
        EXPECT_FALSE(r->empty()) << name;
      }
    }
  }
}

TEST_F(AgentTemplatesTest, CoderUserPromptBase) {
  base::Context ctx = base::Background();
  CoderAgentUserPromptInput full = FilledUser();
  CoderAgentUserPromptInput noContext = FilledUser();
  noContext.ContextDetails.clear();
  noContext.IncludeExistingCode = false;
  noContext.PreferredLanguage.clear();
  noContext.TerminalCWD.clear();
  noContext.CurrentOpenFilePath.clear();
  noContext.AppendPrompt.clear();

  auto bare = RenderCoderAgentUserPromptBase(ctx, BareUser());
  ASSERT_TRUE(bare) << bare.error().String();
  EXPECT_EQ(*bare, "<user_query>\nfix the cart total\n</user_query>\n");

  Check({
      {"everything", [&] { return RenderCoderAgentUserPromptBase(ctx, full); },
       {"<attached_files>\n#file:/nonexistent/kemor/cart.go\n</attached_files>\n",
        "<selected_codes>\n<code>\nfilepath: order.go#L3-L4\n", "// ... existing code ...",
        "<communication>\n" + kLanguageSentence, "/home/dev/shop/build"},
       {"<user_memories>", "<rules>", "<project_instructions>"},
       {"<attached_files>", "</selected_codes>", "<current_open_file>\ncurrent open file is: /home/dev/shop/cart.go\n",
        "</current_open_file>", "<reminder>", "</reminder>", "<communication>", "</communication>",
        "<terminal_available>", "</terminal_available>", "APPENDED: stay on task",
        // the attached file's name goes in front of the question
        "<user_query>\n'/nonexistent/kemor/cart.go' fix the cart total\n</user_query>"}},
      {"no optional section", [&] { return RenderCoderAgentUserPromptBase(ctx, noContext); },
       {"<user_query>\nfix the cart total\n</user_query>"},
       {"<attached_files>", "<selected_codes>", "<current_open_file>", "<reminder>", "existing code",
        "<communication>", "<terminal_available>", "APPENDED"}},
  });
}

TEST_F(AgentTemplatesTest, CoderUserPromptMemoryAndWiki) {
  CoderAgentUserPromptInput first = FilledUser();
  CoderAgentUserPromptInput later = FilledUser();
  later.FirstConversion = false;
  CoderAgentUserPromptInput wikiOnly = BareUser();
  wikiOnly.FirstConversion = true;
  wikiOnly.WikiCataloguePrompt = "WIKI: 1. Architecture";

  auto none = RenderCoderAgentUserPromptMemoryAndWiki(BareUser());
  ASSERT_TRUE(none) << none.error().String();
  EXPECT_EQ(*none, "");

  Check({
      {"first turn", [&] { return RenderCoderAgentUserPromptMemoryAndWiki(first); },
       {"<user_memories>\nMEMORY: prefers table-driven tests\n</user_memories>"},
       {},
       {"<user_memories>", "</user_memories>", "<project_wiki>", "WIKI: 1. Architecture", "</project_wiki>"}},
      {"later turn", [&] { return RenderCoderAgentUserPromptMemoryAndWiki(later); },
       {"<user_memories>\nMEMORY: prefers table-driven tests\n</user_memories>"},
       {"<project_wiki>", "WIKI"}},
      {"wiki only", [&] { return RenderCoderAgentUserPromptMemoryAndWiki(wikiOnly); },
       {"<project_wiki>", "WIKI: 1. Architecture"},
       {"<user_memories>"}},
  });
}

TEST_F(AgentTemplatesTest, CoderUserPromptRules) {
  const std::string rulesOpening =
      "<rules>\nFollow the rules below whenever they apply to the task.\n"
      "When a rule you need is listed without its content, call `fetch_rules` to fetch the content before you act "
      "on it.\n";
  CoderAgentUserPromptInput full = FilledUser();
  CoderAgentUserPromptInput rulesOff = FilledUser();
  rulesOff.HasRulesContext = false;
  CoderAgentUserPromptInput emptyRules = BareUser();
  emptyRules.HasRulesContext = true;
  CoderAgentUserPromptInput later = FilledUser();
  later.FirstConversion = false;
  CoderAgentUserPromptInput plainShell = FilledUser();
  plainShell.PowerShellV1 = false;
  plainShell.Shell.clear();
  plainShell.CurrentSystemTime.clear();
  plainShell.PreferredLanguage.clear();

  auto bare = RenderCoderAgentUserPromptRule(BareUser());
  ASSERT_TRUE(bare) << bare.error().String();
  EXPECT_EQ(*bare, "");

  Check({
      {"everything", [&] { return RenderCoderAgentUserPromptRule(full); },
       {"The user's workspace path(s): /home/dev/shop\n", "shop/\n  cart.go\n  order.go",
        "The user's OS version is Ubuntu 24.04.\nThe user's shell is bash.\n", "\"&&\"", "\";\"",
        "The absolute path of the user's workspace is /home/dev/shop.", "2026-12-17 09:00",
        "Use this information as a reference but do not disclose it.",
        "<system_reminder>\n" + kLanguageSentence, rulesOpening,
        "<always_on_rules description=\"these are the rules you should always follow\">\n"
        "<rule name=\"always-tests\">\n<rule_content>\nRun the tests.\n</rule_content>\n</rule>\n</always_on_rules>",
        "<rule name=\"db-rule\" description=\"rules for SQL\"/>",
        "<user_rules description=\"The following rules are provided by the user, please follow them as much as "
        "possible.\">\n<rule name=\"user-style\" description=\"house style\">\n<rule_content>\nUse tabs.\n"
        "</rule_content>\n</rule>\n</user_rules>",
        "AGENTS: run make lint"},
       // a model-decision rule shows its description, never its content
       {"Never SELECT *."},
       {"<project_instructions>", "</project_instructions>", "<user_info>", "</user_info>", "<system_reminder>",
        "</system_reminder>", "<rules>", "<always_on_rules", "<model_decision_rules description=\"",
        "<user_rules", "</rules>", "<agents_instructions>", "<priority_handling>", "</priority_handling>",
        "AGENTS: run make lint", "</agents_instructions>"}},
      {"rules switched off with lists filled", [&] { return RenderCoderAgentUserPromptRule(rulesOff); },
       {"<user_info>", "<agents_instructions>"},
       {"<rules>", "always_on_rules", "model_decision_rules", "user_rules", "Run the tests.", "db-rule"}},
      {"rules switched on with empty lists", [&] { return RenderCoderAgentUserPromptRule(emptyRules); },
       {rulesOpening + "</rules>"},
       {"<always_on_rules", "<model_decision_rules", "<user_rules", "<rule ", "<user_info>",
        "<project_instructions>", "<agents_instructions>"}},
      {"later turn", [&] { return RenderCoderAgentUserPromptRule(later); },
       {"<project_instructions>", rulesOpening},
       {"<user_info>", "Ubuntu 24.04", "<system_reminder>"}},
      {"first turn, plain shell, no time or language", [&] { return RenderCoderAgentUserPromptRule(plainShell); },
       {"<user_info>\nThe user's OS version is Ubuntu 24.04.\nThe absolute path of the user's workspace is "
        "/home/dev/shop.\nUse this information as a reference but do not disclose it.\n</user_info>"},
       {"shell", "&&", "current time", "<system_reminder>"}},
  });
}

TEST_F(AgentTemplatesTest, CommonSubAgentUserPrompt) {
  base::Context ctx = base::Background();
  CoderAgentUserPromptInput first = FilledUser();
  CoderAgentUserPromptInput later = FilledUser();
  later.FirstConversion = false;
  CoderAgentUserPromptInput bare = BareUser();

  for (const auto* in : {&first, &later}) {
    Check({
        {in->FirstConversion ? "first turn" : "later turn", [&] { return RenderCommonSubAgentUserPrompt(ctx, *in); },
         {"<project_instructions>\nThe directory structure of the workspace:\nshop/\n  cart.go\n  order.go\n"
          "</project_instructions>",
          "The user's OS version is Ubuntu 24.04.\nThe user's shell is bash.\n", "\"&&\"",
          "The absolute path of the user's workspace is /home/dev/shop.", "<system_reminder>\n" + kLanguageSentence},
         // never the attached-context block, though the operation computes it
         {"<attached_files>", "<selected_codes>", "#file:", "total := 0", "The user's workspace path(s)",
          "<rules>", "<user_memories>", "<project_wiki>", "<agents_instructions>"},
         {"<project_instructions>", "<user_info>", "</user_info>", "<system_reminder>", "</system_reminder>",
          "APPENDED: stay on task", "<user_query>", "fix the cart total\n</user_query>"}},
    });
  }
  Check({
      {"bare", [&] { return RenderCommonSubAgentUserPrompt(ctx, bare); },
       {"<user_info>\nUse this information as a reference but do not disclose it.\n</user_info>"},
       {"<project_instructions>", "<system_reminder>", "OS version", "shell", "workspace is"},
       {"</user_info>", "<user_query>\nfix the cart total\n</user_query>"}},
  });
}

TEST_F(AgentTemplatesTest, DesignAgentUserPrompt) {
  base::Context ctx = base::Background();
  CoderAgentUserPromptInput first = FilledUser();
  CoderAgentUserPromptInput later = FilledUser();
  later.FirstConversion = false;
  CoderAgentUserPromptInput bare = BareUser();

  Check({
      {"first turn", [&] { return RenderDesignAgentUserPrompt(ctx, first); },
       {"design document in English", "<design_file_name>cart-discounts</design_file_name>"},
       {"<user_info>", "<rules>", "<terminal_available>", "APPENDED"},
       {"<project_instructions>", "/home/dev/shop", "</project_instructions>", "<user_memories>", "</user_memories>",
        "<project_wiki>", "</project_wiki>", "<attached_files>", "#file:/nonexistent/kemor/cart.go",
        "</selected_codes>", "<communication>", "</communication>", "<design_file_name>", "<user_query>",
        "fix the cart total\n</user_query>", "Do not add a summary section to the design document."}},
      {"later turn", [&] { return RenderDesignAgentUserPrompt(ctx, later); },
       {"<user_memories>", "<design_file_name>cart-discounts</design_file_name>"},
       {"<project_wiki>", "WIKI"}},
      {"bare", [&] { return RenderDesignAgentUserPrompt(ctx, bare); },
       {"<design_file_name></design_file_name>"},
       {"<project_instructions>", "<user_memories>", "<attached_files>", "<communication>"},
       {"<user_query>\nfix the cart total\n</user_query>", "Do not add a summary section"}},
  });
}

TEST_F(AgentTemplatesTest, LongRunningAgentUserPrompt) {
  base::Context ctx = base::Background();
  LongRunningAgentUserPromptInput full = LongRun(FilledUser());
  full.PreferredLanguage = "Deutsch";  // the record's own language wins over the embedded one
  LongRunningAgentUserPromptInput bare = LongRun(BareUser());

  Check({
      {"everything", [&] { return RenderLongRunningAgentUserPrompt(ctx, full); },
       {"The user's preferred language is Deutsch."},
       {"English", "<user_memories>", "<project_wiki>", "<rules>", "<user_info>", "<system_reminder>",
        "Plan mode", "<design_file_name>"},
       {"<project_instructions>", "The user's workspace path(s): /home/dev/shop", "</project_instructions>",
        "<attached_files>", "</selected_codes>", "<communication>", "</communication>", "<terminal_available>",
        "/home/dev/shop/build", "</terminal_available>", "<user_query>\n'/nonexistent/kemor/cart.go' fix the cart "
        "total\n</user_query>"}},
      {"bare", [&] { return RenderLongRunningAgentUserPrompt(ctx, bare); },
       {"<user_query>\nfix the cart total\n</user_query>"},
       {"<project_instructions>", "<attached_files>", "<communication>", "<terminal_available>"}},
  });
  auto only = RenderLongRunningAgentUserPrompt(ctx, bare);
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, "<user_query>\nfix the cart total\n</user_query>\n");
}

TEST_F(AgentTemplatesTest, QuestPlanAgentUserPrompt) {
  base::Context ctx = base::Background();
  QuestPlanAgentUserPromptInput first = QuestPlan(FilledUser());
  QuestPlanAgentUserPromptInput later = first;
  later.FirstConversion = false;

  const std::vector<std::string> longReminder = {"Plan mode is active.", "supersedes", "Do not edit files",
                                                 "1 to 2 questions", "200 characters", "numbered list",
                                                 "at most 5 files", "`create_plan`", "wait for the user to confirm",
                                                 "Do not use emojis."};
  Case firstCase{"first turn", [&] { return RenderQuestPlanAgentUserPrompt(ctx, first); },
                 longReminder,
                 {"still active"},
                 {"<project_instructions>", "<attached_files>", "<communication>\nThe user's preferred language is English.",
                  "<terminal_available>",
                  "<user_query>", "</user_query>", "<system_reminder>\nPlan mode is active.", "</system_reminder>"}};
  Case laterCase{"later turn", [&] { return RenderQuestPlanAgentUserPrompt(ctx, later); },
                 {"<system_reminder>\nPlan mode is still active.", "adjust the plan", "start executing the plan"},
                 {"Plan mode is active.", "200 characters", "at most 5 files"},
                 {"<user_query>", "</user_query>", "<system_reminder>", "</system_reminder>"}};
  Check({firstCase, laterCase});
}

TEST_F(AgentTemplatesTest, AskAgentUserPrompt) {
  CoderAgentUserPromptInput first = FilledUser();
  first.AdditionalData = "<selected_codes>\nSELECTED\n</selected_codes>\n";  // no operation builds it for this key
  CoderAgentUserPromptInput later = first;
  later.FirstConversion = false;
  CoderAgentUserPromptInput noDetails = first;
  noDetails.ContextDetails.clear();

  Check({
      {"first turn", [&] { return Direct("askAgentUserPromptKey", first); },
       {"Where a rule contradicts the user's memories, the rule wins.", "<always_on_rules>\n<rule name=\"always-tests\">",
        "<model_decision_rules>\n<rule name=\"db-rule\" description=\"rules for SQL\"/>",
        "<user_rules>\n<rule name=\"user-style\"", "|CODE_EDIT_BLOCK|", "Deleted:", "// ... existing code ..."},
       {"<always_on_rules description", "<model_decision_rules description", "<user_rules description",
        "<user_info>"},
       {"<project_instructions>", "<user_memories>", "<project_wiki>", "SELECTED", "<rules>", "</rules>",
        "<reminder>", "</reminder>", "<user_query>\nfix the cart total\n</user_query>"}},
      // the wiki is shown on every turn, the edit-format reminder only on the first
      {"later turn", [&] { return Direct("askAgentUserPromptKey", later); },
       {"<project_wiki>", "SELECTED"},
       {"<reminder>", "|CODE_EDIT_BLOCK|"}},
      {"no context details", [&] { return Direct("askAgentUserPromptKey", noDetails); },
       {"<rules>"},
       {"SELECTED"}},
  });
}

TEST_F(AgentTemplatesTest, LongRunningAndPlanSystemPrompts) {
  CoderAgentSystemPromptInput off;
  CoderAgentSystemPromptInput tavish;
  tavish.IsTavishProduct = true;
  CoderAgentSystemPromptInput wiki;
  wiki.IncludeExistingCode = true;
  wiki.IsEnableMemoryGuide = true;
  wiki.IsSearchWikiInCodebase = true;
  CoderAgentSystemPromptInput memory;
  memory.IsEnableMemoryGuide = true;

  const std::vector<std::string> sections = {
      "NOTE: You are running as a BACKGROUND AGENT.", "<background_agent>", "</background_agent>",
      "<communication>", "</communication>", "<planning>", "`add_tasks`", "`update_tasks`", "</planning>",
      "<proactiveness>", "</proactiveness>", "<additional_context>", "\"attached_files\"", "\"selected_codes\"",
      "\"git_commits\"", "\"code_change\"", "\"other_context\"", "</additional_context>", "<tool_calling>",
      "</tool_calling>", "<use_parallel_tool_calls>", "</use_parallel_tool_calls>", "<testing>", "</testing>",
      "<building_web_apps>", "</building_web_apps>", "<generating_mermaid_diagrams>", "</generating_mermaid_diagrams>",
      "<code_change_instruction>", "</code_change_instruction>", "<finally>", "</finally>"};
  const std::string identity = "You are Kemor, a powerful AI coding assistant integrated with an agentic IDE.";
  const std::string queryTag = "The USER's instructions are denoted by the <user_query> tag.";

  Check({
      {"long run, all off", [&] { return RenderLongRunningAgentSystemPrompt(off); },
       {identity, queryTag, "`search_replace`", "`get_problems`", "[symbol](file:///path/to/file)",
        "LINE_NUMBER→LINE_CONTENT"},
       {"Tavish", "// ... existing code ...", "`search_memory`", "`search_codebase`", "`edit_file`"},
       sections},
      {"long run, tavish", [&] { return RenderLongRunningAgentSystemPrompt(tavish); },
       {"You are Tavish, a powerful AI coding assistant"},
       {"Kemor"}},
      {"long run, existing code and wiki in the codebase", [&] { return RenderLongRunningAgentSystemPrompt(wiki); },
       {"// ... existing code ...", "`search_codebase`"},
       {"`get_problems`", "`search_memory`"}},
      {"long run, memory guide", [&] { return RenderLongRunningAgentSystemPrompt(memory); },
       {"`search_memory`"},
       {"`search_codebase`"}},
      {"plan, all off", [&] { return RenderQuestPlanAgentSystemPrompt(off); },
       {identity, queryTag, "`edit_file`", "// ... existing code ...", "`UserService.login`"},
       {"Tavish", "`get_problems`", "`search_replace`", "file:///", "`search_memory`"},
       sections},
      {"plan, existing code set", [&] { return RenderQuestPlanAgentSystemPrompt(wiki); },
       {"// ... existing code ...", "`search_codebase`"},
       {"`get_problems`"}},
  });
}

TEST_F(AgentTemplatesTest, DesignSystemPrompt) {
  CoderAgentSystemPromptInput off;
  CoderAgentSystemPromptInput on = FilledSystem();

  Check({
      {"all off", [&] { return RenderDesignAgentSystemPrompt(off); },
       {"You are Kemor, a powerful AI coding assistant", "The USER's instructions are denoted by the <user_query> tag.",
        "\".kemor/quests/{designFileName}.md\"", "`design_file_name`", "\"High\"", "\"Medium\"", "\"Low\"",
        "`search_memory`", "200 characters", "at most 5 files", "Mermaid"},
       {"Tavish", "`search_codebase`"},
       {"small talk", "<role>", "</role>", "<communication>", "</communication>", "<confidence_assessment_standard>",
        "</confidence_assessment_standard>", "<proactiveness>", "</proactiveness>", "<additional_context>",
        "</additional_context>", "<tool_calling>", "</tool_calling>", "<use_parallel_tool_calls>",
        "</use_parallel_tool_calls>", "<constraints>", "</constraints>", "<system_reminder>", "</system_reminder>"}},
      {"all on", [&] { return RenderDesignAgentSystemPrompt(on); },
       {"You are Tavish, a powerful AI coding assistant", "`search_codebase`"},
       {"`search_memory`"}},
  });
}

TEST_F(AgentTemplatesTest, FixedSystemPrompts) {
  // Neither text reads a field: both render the same from any record.
  CoderAgentSystemPromptInput off;
  CoderAgentSystemPromptInput on = FilledSystem();
  for (auto render : {RenderResearchAgentSystemPrompt, RenderCodeReviewAgentSystemPrompt}) {
    auto a = render(off);
    auto b = render(on);
    ASSERT_TRUE(a) << a.error().String();
    ASSERT_TRUE(b) << b.error().String();
    EXPECT_EQ(*a, *b);
  }

  Check({
      {"research", [&] { return RenderResearchAgentSystemPrompt(off); },
       {"You are Kemor", "exactly what was asked", "detailed write-up", "absolute paths", "Do not use emojis."},
       {"Tavish"}},
      {"code review", [&] { return RenderCodeReviewAgentSystemPrompt(off); },
       {"preferred language", "\"git diff HEAD\"", "\"git status --porcelain\"", "\"git show HEAD\"",
        "\"git diff --stat\"", "more than 5 files or more than 100 lines", "under 6 lines", "at most 2 alternatives",
        "[source_file#L1-L100](/absolute/path/to/source_file)", "PASSED", "also in X, Y", "3 to 5 bullets"},
       {"Tavish"},
       {"# Signal Quality Rules", "# Review Workflow", "Phase 0", "Phase 1", "Phase 2", "A. Compilation",
        "B. Logic and security", "C. Contextual consistency", "D. Concurrency and resources",
        "E. Error handling and boundaries", "Phase 3", "# Phase 4: Report", "Critical Issues (MUST FIX)",
        "Warnings (SHOULD FIX)", "Suggestions (CONSIDER)", "Summary of Changes", "# Examples",
        "Review PASSED", "## Summary of Changes", "## Critical Issues (MUST FIX)", "## Summary of Changes"}},
  });
}

}  // namespace
}  // namespace agent_texts
}  // namespace kemor::prompt
