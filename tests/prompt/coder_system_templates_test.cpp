// The system prompts of the coding agent in its variants, of the ask mode and of the experts leader,
// rendered through their render operations (or the agent store directly where nothing renders them).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/engine.h"
#include "prompt/inputs.h"
#include "prompt/render.h"

namespace kemor::prompt {
namespace coder_system_texts {
namespace {

using Rendered = base::Result<std::string>;
using Render = std::function<Rendered(const CoderAgentSystemPromptInput&)>;

class CoderSystemTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The content of the first <tag> section; empty when there is none.
std::string Section(const std::string& text, const std::string& tag) {
  const std::string open = "<" + tag + ">\n", close = "\n</" + tag + ">";
  auto from = text.find(open);
  if (from == std::string::npos) return {};
  from += open.size();
  auto to = text.find(close, from);
  return to == std::string::npos ? std::string{} : text.substr(from, to - from);
}

// Every flag on or off; the texts carry marks that show where they land.
CoderAgentSystemPromptInput Record(bool on) {
  CoderAgentSystemPromptInput in;
  in.RequestId = "req-1";
  in.SessionId = "sess-1";
  in.PreferredLanguage = "English";
  in.WorkspacePath = "/home/dev/shop";
  in.WorkspaceLanguages = {"Go", "TypeScript"};
  in.OsInfo = "linux";
  in.OsVersion = "6.1";
  in.Shell = "bash";
  in.IdeInfo = "editor 1.2";
  in.CurrentSystemTime = "2026-01-02 10:00";
  in.FileChangeDiffs = "DIFFS_MARK";
  in.EvaluationTodoPrompt = "EVAL_TODO_MARK";
  in.EditFileHint = "EDIT_HINT_MARK";
  in.AppendPrompt = "APPEND_MARK";
  in.SwitchModePrompt = "SWITCH_MARK";
  for (bool* flag : {&in.IsEnableMemoryGuide, &in.IsEvaluationMode, &in.IsTavishProduct, &in.IsEnableSearchToolUsage,
                     &in.IsEnableSearchAgent, &in.IsEnableLsp, &in.IsEnableMemoryUsage, &in.IsSearchWikiInCodebase,
                     &in.IsEnableG51UserUpdatesSpec, &in.IsEnableTodoWriteTool, &in.IncludeExistingCode,
                     &in.IsEnableEvaluationTodoPrompt, &in.SwitchModePromptEnable, &in.AskWithNoTools,
                     &in.IsActivePlanEnable}) {
    *flag = on;
  }
  return in;
}

// Keys that no operation renders go through the agent store directly.
Render Direct(std::string_view key) {
  return [key](const CoderAgentSystemPromptInput& in) {
    return EncryptedEngine().renderEncryptedPrompt(util::texttemplate::Of(in), in, key);
  };
}

struct Variant {
  std::string key;
  Render render;
};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> all = {
      {"coderAgentSystemPromptKey", RenderCoderAgentSystemPrompt},
      {"coderAgentOpusSystemPromptKey", RenderCoderAgentSystemPromptOpus},
      {"coderAgentG5SystemPromptKey", Direct("coderAgentG5SystemPromptKey")},
      {"coderAgentG5V1SystemPromptKey", Direct("coderAgentG5V1SystemPromptKey")},
      {"coderAgentG51SystemPromptKey", RenderCoderAgentSystemPromptGPT51},
      {"coderAgentCodexSystemPromptKey", RenderCoderAgentSystemPromptCodex},
      {"coderAgentGemini3SystemPromptKey", RenderCoderAgentSystemPromptGemini3},
      {"askAgentSystemPromptKey", RenderAskAgentSystemPrompt},
      {"expertsAgentSystemPromptKey", RenderExpertsAgentSystemPrompt},
  };
  return all;
}

std::string Must(const Render& render, const CoderAgentSystemPromptInput& in) {
  auto r = render(in);
  EXPECT_TRUE(r) << r.error().String();
  return r ? *r : std::string{};
}

// One rendering and what its text must and must not hold.
struct Case {
  std::string name;
  Render render;
  CoderAgentSystemPromptInput input;
  std::vector<std::string> has;
  std::vector<std::string> hasNot = {};
};

void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = Must(c.render, c.input);
    for (const auto& part : c.has) EXPECT_TRUE(Has(text, part)) << "missing: " << part << "\n" << text;
    for (const auto& part : c.hasNot) EXPECT_FALSE(Has(text, part)) << "present: " << part << "\n" << text;
  }
}

// The parts appear in this order, each once at least.
void ExpectOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& part : parts) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

CoderAgentSystemPromptInput With(CoderAgentSystemPromptInput in, const std::function<void(CoderAgentSystemPromptInput&)>& set) {
  set(in);
  return in;
}

TEST_F(CoderSystemTemplatesTest, EveryVariantRendersWithAllFlagsOnAndOff) {
  for (const auto& v : Variants()) {
    for (bool on : {false, true}) {
      SCOPED_TRACE(v.key + (on ? " all flags on" : " all flags off"));
      auto r = v.render(Record(on));
      ASSERT_TRUE(r) << r.error().String();
      EXPECT_GT(r->size(), 500u);
      EXPECT_FALSE(Has(*r, "{{")) << *r;
      EXPECT_FALSE(Has(*r, "}}")) << *r;
      // Sections that a flag leaves out leave no gap behind.
      EXPECT_FALSE(Has(*r, "\n\n\n")) << *r;
      EXPECT_FALSE(r->starts_with("\n") || r->starts_with(" ")) << *r;
      // The identity names this product only; a Tavish flag changes it only where a text asks for it.
      EXPECT_TRUE(Has(*r, "Kemor") || (on && Has(*r, "You are Tavish"))) << *r;
      EXPECT_TRUE(Has(*r, "language model")) << *r;
    }
  }
}

TEST_F(CoderSystemTemplatesTest, DefaultWithEveryFlagOff) {
  auto text = Must(RenderCoderAgentSystemPrompt, Record(false));
  EXPECT_TRUE(text.starts_with("You are Kemor, a powerful AI coding assistant")) << text;
  EXPECT_TRUE(Has(text, "denoted by the <user_query> tag")) << text;

  auto planning = Section(text, "planning");
  EXPECT_TRUE(Has(planning, "`add_tasks`")) << planning;
  EXPECT_TRUE(Has(planning, "`update_tasks`")) << planning;
  EXPECT_TRUE(Has(planning, "\"ERROR\"")) << planning;
  EXPECT_FALSE(Has(planning, "todo_write")) << planning;
  EXPECT_FALSE(Has(planning, "EVAL_TODO_MARK")) << planning;

  EXPECT_FALSE(Section(text, "context_understanding").empty()) << text;
  auto search = Section(text, "search_tool_usage");
  EXPECT_TRUE(Has(search, "`search_symbol`")) << search;
  EXPECT_FALSE(Has(search, "`lsp`")) << search;

  auto change = Section(text, "code_change_instruction");
  EXPECT_TRUE(Has(change, "`search_replace`")) << change;
  EXPECT_FALSE(Has(change, "... existing code ...")) << change;
  EXPECT_TRUE(change.ends_with("EDIT_HINT_MARK")) << change;

  for (const char* absent : {"switch_to_plan_mode", "memory_usage", "<rules>", "rules", "search_agent_guideline",
                             "Tavish", "\n9. ", "\n10. "}) {
    EXPECT_FALSE(Has(text, absent)) << absent << "\n" << text;
  }

  ExpectOrder(text, {"Kemor", "<user_query>", "Do not worry about the length", "<communication>", "<planning>",
                     "<context_understanding>", "<additional_context>", "<tool_calling>",
                     "<maximize_parallel_tool_calls>", "<inline_line_numbers>", "<testing>", "<building_web_apps>",
                     "<generating_mermaid_diagrams>", "<search_tool_usage>", "<code_change_instruction>",
                     "</code_change_instruction>\n\nAPPEND_MARK\n\n<finally>"});
}

TEST_F(CoderSystemTemplatesTest, DefaultSectionsInOrderWithEveryFlagOn) {
  auto in = With(Record(true), [](auto& r) { r.IsEnableTodoWriteTool = false; });
  auto text = Must(RenderCoderAgentSystemPrompt, in);
  ExpectOrder(text, {"You are Tavish", "<communication>", "<switch_to_plan_mode>", "<planning>",
                     "<search_agent_guideline>", "<additional_context>", "<memory_usage>", "<tool_calling>",
                     "<maximize_parallel_tool_calls>", "<inline_line_numbers>", "<testing>", "<building_web_apps>",
                     "<generating_mermaid_diagrams>", "<rules>", "<search_agent_guideline>",
                     "<code_change_instruction>", "APPEND_MARK", "<finally>"});
}

TEST_F(CoderSystemTemplatesTest, SearchAgentReplacesBothSearchSections) {
  auto in = With(Record(false), [](auto& r) { r.IsEnableSearchAgent = true; });
  for (const auto& [name, render] : std::vector<std::pair<std::string, Render>>{
           {"default", RenderCoderAgentSystemPrompt}, {"opus", RenderCoderAgentSystemPromptOpus}}) {
    SCOPED_TRACE(name);
    auto text = Must(render, in);
    EXPECT_EQ(Count(text, "<search_agent_guideline>"), 2u) << text;
    EXPECT_EQ(Count(text, "</search_agent_guideline>"), 2u) << text;
    EXPECT_FALSE(Has(text, "context_understanding")) << text;
    EXPECT_FALSE(Has(text, "search_tool_usage")) << text;
    // After planning, and again just before the code change instructions.
    EXPECT_TRUE(Has(text, "</planning>\n\n<search_agent_guideline>")) << text;
    EXPECT_TRUE(Has(text, "</search_agent_guideline>\n\n<code_change_instruction>")) << text;
    auto guide = Section(text, "search_agent_guideline");
    EXPECT_TRUE(Has(guide, "`search_agent`")) << guide;
    EXPECT_TRUE(Has(guide, "`search_symbol`")) << guide;
  }
}

TEST_F(CoderSystemTemplatesTest, DefaultFlags) {
  const auto off = Record(false);
  auto set = [&](const std::function<void(CoderAgentSystemPromptInput&)>& f) { return With(off, f); };
  const Render render = RenderCoderAgentSystemPrompt;
  Check({
      {"tavish product", render, set([](auto& r) { r.IsTavishProduct = true; }),
       {"You are Tavish,", "<rules>", "always_on_rules", "model_decision_rules", "`fetch_rules`", "user_rules",
        "<rule name="},
       {"Kemor"}},
      {"todo tool", render, set([](auto& r) { r.IsTavishProduct = false, r.IsEnableTodoWriteTool = true; }),
       {"`todo_write`", "\"merge=false\"", "\"merge=true\"", "\"id\", a \"status\" and a \"content\"", "\"PENDING\"",
        "\"IN_PROGRESS\"", "\"COMPLETE\"", "\"CANCELLED\""},
       {"add_tasks", "update_tasks", "\"ERROR\""}},
      {"evaluation todo text", render,
       set([](auto& r) { r.IsEnableEvaluationTodoPrompt = true; }),
       {"<planning>\nEVAL_TODO_MARK\nUse the `add_tasks` tool"}},
      {"evaluation todo flag without text", render,
       set([](auto& r) { r.IsEnableEvaluationTodoPrompt = true, r.EvaluationTodoPrompt.clear(); }),
       {"<planning>\nUse the `add_tasks` tool"}},
      {"evaluation todo text with the todo tool", render,
       set([](auto& r) { r.IsEnableEvaluationTodoPrompt = true, r.IsEnableTodoWriteTool = true; }),
       {"`todo_write`"},
       {"EVAL_TODO_MARK"}},
      {"lsp", render, set([](auto& r) { r.IsEnableLsp = true; }), {"- `lsp`:"}, {"search_symbol"}},
      {"lsp with the search agent", render, set([](auto& r) { r.IsEnableLsp = true, r.IsEnableSearchAgent = true; }),
       {"`search_codebase`, `lsp`, `grep_code`"}, {"search_symbol"}},
      {"existing code", render, set([](auto& r) { r.IncludeExistingCode = true; }),
       {"\"// ... existing code ...\""}},
      {"switch mode", render, set([](auto& r) { r.SwitchModePromptEnable = true; }),
       {"</communication>\n\n<switch_to_plan_mode>", "`switch_mode`", "</switch_to_plan_mode>\n\n<planning>"}},
      {"memory usage", render, set([](auto& r) { r.IsEnableMemoryUsage = true; }),
       {"</additional_context>\n\n<memory_usage>", "`user_memories`", "`memory_overview`",
        "`user_preference_memory`", "`search_memory`", "</memory_usage>\n\n<tool_calling>"}},
      {"memory guide", render, set([](auto& r) { r.IsEnableMemoryGuide = true; }),
       {"\n9. For knowledge about this project", "use `search_memory`"},
       {"\n10. "}},
      {"memory guide in the codebase", render,
       set([](auto& r) { r.IsEnableMemoryGuide = true, r.IsSearchWikiInCodebase = true; }),
       {"\n9. For knowledge about this project", "use `search_codebase` before"}},
      {"evaluation mode", render, set([](auto& r) { r.IsEvaluationMode = true; }),
       {"\n9. Gather the information you need through the tools"},
       {"\n10. "}},
      {"evaluation mode and memory guide", render,
       set([](auto& r) { r.IsEvaluationMode = true, r.IsEnableMemoryGuide = true; }),
       {"\n9. For knowledge", "\n10. Gather the information"}},
      {"no edit hint and no appended text", render,
       set([](auto& r) { r.EditFileHint.clear(), r.AppendPrompt.clear(); }),
       {"configuration it needs.\n</code_change_instruction>\n\n<finally>"}},
  });

  // The tool-calling rules are numbered one to eight before the optional ones.
  auto calling = Section(Must(render, off), "tool_calling");
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(Has(calling, "\n" + std::to_string(i) + ". ")) << i << "\n" << calling;
}

// Opus is the default without the long-task paragraph and without the language-server switch.
TEST_F(CoderSystemTemplatesTest, OpusIsTheDefaultWithoutTheLongTaskParagraph) {
  auto allOn = With(Record(true), [](auto& r) { r.IsEnableLsp = false; });
  auto agentOn = With(Record(false), [](auto& r) { r.IsEnableSearchAgent = true; });
  for (const auto& in : {Record(false), allOn, agentOn}) {
    auto def = Must(RenderCoderAgentSystemPrompt, in);
    auto opus = Must(RenderCoderAgentSystemPromptOpus, in);
    const std::string cut = "\n\n<communication>";
    auto defHead = def.substr(0, def.find(cut)), opusHead = opus.substr(0, opus.find(cut));
    EXPECT_EQ(def.substr(def.find(cut)), opus.substr(opus.find(cut)));
    EXPECT_TRUE(Has(defHead, "Do not worry about the length")) << defHead;
    EXPECT_TRUE(defHead.starts_with(opusHead + "\n\n")) << opusHead;
    EXPECT_FALSE(Has(opusHead, "Do not worry about the length")) << opusHead;
  }

  for (bool agent : {false, true}) {
    auto lsp = With(Record(false), [&](auto& r) { r.IsEnableLsp = true, r.IsEnableSearchAgent = agent; });
    auto opus = Must(RenderCoderAgentSystemPromptOpus, lsp);
    EXPECT_TRUE(Has(opus, "`search_symbol`")) << opus;
    EXPECT_FALSE(Has(opus, "`lsp`")) << opus;
  }
}

TEST_F(CoderSystemTemplatesTest, G51AndGemini3CarryTheEditHintOnly) {
  for (const auto& [name, render] : std::vector<std::pair<std::string, Render>>{
           {"g51", RenderCoderAgentSystemPromptGPT51}, {"gemini3", RenderCoderAgentSystemPromptGemini3}}) {
    SCOPED_TRACE(name);
    for (bool on : {false, true}) {
      auto empty = With(Record(on), [](auto& r) { r.EditFileHint.clear(); });
      auto text = Must(render, empty);
      EXPECT_FALSE(Has(text, "code_change_instruction")) << text;
      EXPECT_FALSE(Has(text, "APPEND_MARK")) << text;
      EXPECT_FALSE(Has(text, "<rules>")) << text;
      EXPECT_FALSE(Has(text, "Tavish")) << text;
      EXPECT_TRUE(text.starts_with("You are Kemor,")) << text;

      auto hinted = Must(render, Record(on));
      EXPECT_TRUE(Has(hinted, "<code_change_instruction>\nEDIT_HINT_MARK\n</code_change_instruction>")) << hinted;
    }
  }
}

TEST_F(CoderSystemTemplatesTest, G51) {
  const Render render = RenderCoderAgentSystemPromptGPT51;
  auto off = Record(false);
  auto set = [&](const std::function<void(CoderAgentSystemPromptInput&)>& f) { return With(off, f); };

  auto text = Must(render, off);
  ExpectOrder(text, {"You are Kemor,", "<user_query>", "completely resolved", "`system_reminder`", "<personality>",
                     "<communication>", "<markdown_spec>", "<additional_context>", "<user_updates_spec>",
                     "<planning>", "<task_execution>", "<maximize_parallel_tool_calls>", "<context_understanding>",
                     "<inline_line_numbers>", "<validating>", "<generating_mermaid_diagrams>", "<persistence>",
                     "<code_change_instruction>\nEDIT_HINT_MARK\n</code_change_instruction>"});
  EXPECT_TRUE(text.ends_with("</code_change_instruction>\n")) << text;
  auto updates = Section(text, "user_updates_spec");
  EXPECT_TRUE(Has(updates, "at most 4 sentences")) << updates;
  EXPECT_TRUE(Has(updates, "20%")) << updates;
  EXPECT_FALSE(Has(updates, "8 tool calls")) << updates;
  auto markdown = Section(text, "markdown_spec");
  for (const char* part : {"\"##\"", "\"###\"", "never use \"#\"", "\"- \"", "file:///path/to/file#L1-L100"})
    EXPECT_TRUE(Has(markdown, part)) << part << "\n" << markdown;

  Check({
      {"user updates", render, set([](auto& r) { r.IsEnableG51UserUpdatesSpec = true; }),
       {"at least every 8 tool calls", "Before your first tool call", "at most 4 sentences"}},
      {"todo tool", render, set([](auto& r) { r.IsEnableTodoWriteTool = true; }),
       {"`todo_write`", "exactly one item \"IN_PROGRESS\"", "from \"PENDING\" straight to \"COMPLETE\""},
       {"add_tasks", "update_tasks"}},
      {"task tools", render, off, {"`add_tasks`", "`update_tasks`"}, {"todo_write"}},
      {"switch mode", render, set([](auto& r) { r.SwitchModePromptEnable = true; }),
       {"</user_updates_spec>\n\n<switch_to_plan_mode>", "</switch_to_plan_mode>\n\n<planning>"}},
      {"search agent", render, set([](auto& r) { r.IsEnableSearchAgent = true; }),
       {"</maximize_parallel_tool_calls>\n\n<search_agent_guideline>", "`search_symbol`"},
       {"context_understanding"}},
      {"lsp", render, set([](auto& r) { r.IsEnableLsp = true; }), {"`lsp`"}, {"search_symbol"}},
      {"no flag adds the product's other sections", render, Record(true), {"You are Kemor,"},
       {"memory_usage", "<rules>", "APPEND_MARK", "<tool_calling>", "Tavish"}},
  });
}

TEST_F(CoderSystemTemplatesTest, Gemini3) {
  const Render render = RenderCoderAgentSystemPromptGemini3;
  auto off = Record(false);
  auto set = [&](const std::function<void(CoderAgentSystemPromptInput&)>& f) { return With(off, f); };

  auto all = Must(render, With(Record(true), [](auto& r) { r.IsEnableTodoWriteTool = false; }));
  ExpectOrder(all, {"You are Kemor,", "<user_query>", "Do not worry about the length", "<communication>",
                    "<switch_to_plan_mode>", "<planning>", "<search_agent_guideline>", "<additional_context>",
                    "<tool_calling>", "<maximize_parallel_tool_calls>", "<inline_line_numbers>", "<testing>",
                    "<building_web_apps>", "<generating_mermaid_diagrams>", "<search_agent_guideline>",
                    "</search_agent_guideline>\n\n<memory_usage>", "</memory_usage>\n\n<code_change_instruction>",
                    "</code_change_instruction>\n\n<finally>"});
  EXPECT_EQ(Count(all, "<memory_usage>"), 1u);

  auto text = Must(render, off);
  auto planning = Section(text, "planning");
  EXPECT_TRUE(planning.starts_with("Use `add_tasks`")) << planning;
  EXPECT_TRUE(Has(planning, "at most 3 steps")) << planning;
  EXPECT_TRUE(Has(Section(text, "testing"), "until the tests pass")) << text;
  EXPECT_TRUE(Has(text, "</search_tool_usage>\n\n<code_change_instruction>")) << text;

  Check({
      {"todo tool", render, set([](auto& r) { r.IsEnableTodoWriteTool = true; }),
       {"`todo_write`", "\"merge=false\""},
       {"update_tasks"}},
      {"task tools", render, off, {"`add_tasks`", "`update_tasks`", "\"ERROR\""}, {"todo_write"}},
      {"memory after the search tools", render, set([](auto& r) { r.IsEnableMemoryUsage = true; }),
       {"</search_tool_usage>\n\n<memory_usage>"},
       {"</additional_context>\n\n<memory_usage>"}},
      {"lsp", render, set([](auto& r) { r.IsEnableLsp = true; }), {"- `lsp`:"}, {"search_symbol"}},
  });
}

TEST_F(CoderSystemTemplatesTest, CodexIsAFixedText) {
  auto off = Must(RenderCoderAgentSystemPromptCodex, Record(false));
  auto on = Must(RenderCoderAgentSystemPromptCodex, Record(true));
  EXPECT_EQ(off, on);
  ExpectOrder(off, {"# Main Goal\n", "Kemor", "<user_query>", "# General\n", "# Additional Context\n",
                    "# Planning\n", "# Editing constraints\n", "# Exploration and reading files\n",
                    "# validating\n", "# Presenting your work and final message\n",
                    "## Final answer structure and style guidelines\n", "# Inline line numbers\n", "\"xxx->\""});
  for (const char* part : {"`add_tasks`", "`update_tasks`", "`multi_tool_use.parallel`", "ASCII", "NEVER revert",
                           "1 to 5 words", "4 to 6 bullets", "easiest quarter"}) {
    EXPECT_TRUE(Has(off, part)) << part;
  }
  for (const char* part : {"<planning>", "<communication>", "EDIT_HINT_MARK", "APPEND_MARK", "Tavish"})
    EXPECT_FALSE(Has(off, part)) << part;
}

TEST_F(CoderSystemTemplatesTest, UnrenderedG5Variants) {
  auto g5 = Direct("coderAgentG5SystemPromptKey");
  auto g5v1 = Direct("coderAgentG5V1SystemPromptKey");
  ExpectOrder(Must(g5, Record(true)),
              {"You are Tavish,", "<communication>", "<planning>", "<proactiveness>", "<additional_context>",
               "<solution_discussion>", "<tool_preambles>", "<tool_calling>", "<maximize_parallel_tool_calls>",
               "<testing>", "<building_web_apps>", "<generating_mermaid_diagrams>", "<rules>",
               "<search_agent_guideline>", "<memory_usage>", "<code_change_instruction>", "<finally>"});
  ExpectOrder(Must(g5v1, Record(true)),
              {"You are Kemor,", "highly autonomous agent", "`system_reminder`", "<personality>", "<communication>",
               "<additional_context>", "<status_update_spec>", "<planning>", "<task_execution>",
               "<ambition_vs_precision>", "<tool_preambles>", "<tool_calling>", "<maximize_parallel_tool_calls>",
               "<context_understanding>", "<search_agent_guideline>", "<memory_usage>", "<validating>",
               "<generating_mermaid_diagrams>", "<markdown_spec>", "<summary_spec>", "<flow>"});
  Check({
      {"g5 flags off", g5, Record(false), {"You are Kemor,", "<search_tool_usage>", "`add_tasks`"},
       {"<rules>", "memory_usage", "search_agent_guideline", "Tavish"}},
      {"g5v1 flags off", g5v1, Record(false), {"<context_understanding>", "<search_tool_usage>", "`search_symbol`"},
       {"memory_usage", "search_agent_guideline"}},
  });
}

TEST_F(CoderSystemTemplatesTest, AskAgent) {
  const Render render = RenderAskAgentSystemPrompt;
  auto off = Record(false);
  auto set = [&](const std::function<void(CoderAgentSystemPromptInput&)>& f) { return With(off, f); };

  auto text = Must(render, off);
  ExpectOrder(text, {"You are Kemor,", "cannot modify code directly", "denoted by the <user_query> tag",
                     "## Additional context\n", "selected_codes", "## Tone and style\n", "## Proactiveness\n",
                     "## Following conventions\n", "## Code style\n", "## Tool preambles\n", "## Tool calling\n",
                     "## Parallel tool calls\n", "## Inline line numbers\n", "## Generating mermaid diagrams\n",
                     "## rules\n", "## Making code changes\n"});
  auto changes = text.substr(text.find("## Making code changes"));
  for (const char* part : {"\"|CODE_EDIT_BLOCK|\"", "absolute path", "\"// ... existing code ...\"",
                           "\"Deleted:\"", "\"// Deleted:old_code_line\"", "every line of it"}) {
    EXPECT_TRUE(Has(changes, part)) << part << "\n" << changes;
  }
  // Three worked edits: two source files in different languages, one of them deleting, and a web page.
  EXPECT_TRUE(Has(changes, "\n```java|CODE_EDIT_BLOCK|/")) << changes;
  EXPECT_TRUE(Has(changes, "\n```python|CODE_EDIT_BLOCK|/")) << changes;
  EXPECT_TRUE(Has(changes, "\n```html|CODE_EDIT_BLOCK|/")) << changes;
  EXPECT_TRUE(Has(changes, "        // Deleted:")) << changes;
  EXPECT_EQ(Count(changes, "\n```\n"), 3u) << changes;
  auto rules = text.substr(text.find("## rules"));
  for (const char* part : {"always_on_rules", "model_decision_rules", "`fetch_rules`", "user_rules"})
    EXPECT_TRUE(Has(rules, part)) << part;

  Check({
      {"flags off", render, off, {}, {"No tools are available", "## Memory\n", "\n5. ", "Tavish"}},
      {"no tools", render, set([](auto& r) { r.AskWithNoTools = true; }),
       {"No tools are available", "## Code style\n", "## Inline line numbers\n", "|CODE_EDIT_BLOCK|"},
       {"## Tool preambles", "## Tool calling", "## Parallel tool calls", "Look things up in the code", "fetch_rules"}},
      {"no tools hides the memory guide", render,
       set([](auto& r) { r.AskWithNoTools = true, r.IsEnableMemoryGuide = true; }), {}, {"search_memory"}},
      {"memory guide", render, set([](auto& r) { r.IsEnableMemoryGuide = true; }),
       {"\n5. For knowledge about this project", "use `search_memory`"}},
      {"memory guide in the codebase", render,
       set([](auto& r) { r.IsEnableMemoryGuide = true, r.IsSearchWikiInCodebase = true; }),
       {"use `search_codebase` before"}},
      {"memory usage", render, set([](auto& r) { r.IsEnableMemoryUsage = true; }),
       {"## Generating mermaid diagrams\n", "\n\n## Memory\n\n", "`user_memories`", "\n\n## rules\n"}},
      {"tavish product", render, set([](auto& r) { r.IsTavishProduct = true; }), {"You are Tavish,"}, {"Kemor"}},
  });
}

TEST_F(CoderSystemTemplatesTest, ExpertsLeader) {
  const Render render = RenderExpertsAgentSystemPrompt;
  auto off = Record(false);
  auto text = Must(render, off);
  ExpectOrder(text, {"<core_identity>\nYou are Kemor,", "Core mission", "Available subagents", "`Coding`",
                     "`Browser`", "`CodeReview`", "`Research`", "`Verify`", "</core_identity>", "<planning>",
                     "<delegation>", "<task_agent_orchestration>", "<execution_and_quality>", "<communication>",
                     "<autonomy_and_modes>"});
  auto board = Section(text, "task_agent_orchestration");
  for (const char* status : {"\"pending\"", "\"in_progress\"", "\"completed\"", "\"failed\"", "\"cancelled\"",
                             "\"blocked\"", "Research → Plan → Code ↔ Verify → Review"}) {
    EXPECT_TRUE(Has(board, status)) << status << "\n" << board;
  }
  EXPECT_TRUE(Has(Section(text, "autonomy_and_modes"), "`switch_mode`"));

  auto set = [&](const std::function<void(CoderAgentSystemPromptInput&)>& f) { return With(off, f); };
  Check({
      {"incremental planning", render, off, {"plan incrementally"}, {"MUST first call `switch_mode`", "memory_usage"}},
      {"active plan", render, set([](auto& r) { r.IsActivePlanEnable = true; }),
       {"MUST first call `switch_mode` to enter plan mode"},
       {"plan incrementally"}},
      {"memory usage", render, set([](auto& r) { r.IsEnableMemoryUsage = true; }),
       {"</execution_and_quality>\n\n<memory_usage>", "</memory_usage>\n\n<communication>"}},
      {"tavish flag leaves the leader's identity", render, Record(true), {"You are Kemor,"}, {"Tavish"}},
  });
}

// The caller's record is never changed by a render.
TEST_F(CoderSystemTemplatesTest, RenderLeavesTheCallersRecord) {
  auto in = Record(true);
  in.WorkspaceLanguagesString = "stale";
  for (const auto& v : Variants()) {
    ASSERT_TRUE(v.render(in)) << v.key;
    EXPECT_EQ(in.WorkspaceLanguagesString, "stale") << v.key;
  }
}

}  // namespace
}  // namespace coder_system_texts
}  // namespace kemor::prompt
