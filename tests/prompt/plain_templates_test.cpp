// The plain prompt texts of chat, commit messages, inline chat and edit, system commands and edit apply,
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
namespace plain_texts {
namespace {

using text_cases::Case;
using text_cases::Check;
using text_cases::Count;
using text_cases::Rendered;

class PlainTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

// A context detail of one file, shown in the chat layout as "#file:<path>\n<content>".
ContextDetailPtr FileDetail(const std::string& path, const std::string& content, bool system = false) {
  auto item = std::make_shared<ContextItemDetail>();
  item->ItemKey = path;
  item->ItemContent = content;
  if (system) item->Extra["source"] = "system";
  auto d = std::make_shared<ContextDetail>();
  d->ProviderName = "file";
  d->ContextItems = {item};
  return d;
}

ProjectRulePtr Rule(const std::string& name, const std::string& description, const std::string& glob,
                    const std::string& content) {
  auto r = std::make_shared<ProjectRule>();
  r->Name = name;
  r->Description = description;
  r->Glob = glob;
  r->Content = content;
  return r;
}

ChatRecordPtr Turn(const std::string& question, const std::string& answer) {
  auto r = std::make_shared<definition::ChatRecord>();
  r->question = question;
  r->answer = answer;
  return r;
}

definition::ChunkItem Doc(const std::string& fileName, const std::string& title, const std::string& content) {
  definition::ChunkItem c;
  c.FileName = fileName;
  c.Title = title;
  c.Content = content;
  return c;
}

// Renders a key that no operation renders, from a record that declares the fields it reads.
template <class R>
Rendered Direct(std::string_view key, const R& record) {
  return Engine().renderPrompt(util::texttemplate::Of(record), record, key);
}

TEST_F(PlainTemplatesTest, EveryTextIsRegistered) {
  for (const char* key :
       {"requirementAnalysis", "workspaceGenerateKey", "workspaceAskKey", "knowledgeRagGenerateKey",
        "freeChatWithContextsKey", "freeChatSystemKey", "multiRulesSystemWithoutToolsSystemPromptKey",
        "commitMsgGenerateKey", "commitMsgGenerateUserKey", "inlineChatSystemPromptKey", "inlineEditUserPromptKey",
        "inlineEditFurtherAskUserPromptKey", "inlineAskUserPromptKey", "sysCommandCodeGenerateCommentPromptKey",
        "sysCommandGenerateUnittestPromptKey", "sysCommandExplainPromptKey", "sysCommandOptimizeCodePromptKey",
        "sysCommandErrorInfoAskPromptKey", "sysCommandTerminalFixPromptKey", "sysCommandCodeProblemSolvePromptKey",
        "aiDevelopDiffApplyKey", "aiDevelopDiffApplyWithChunkKey", "searchReplaceSystemPromptKey",
        "searchReplaceCodeFilePromptKey", "searchReplaceAssistantPromptKey", "searchReplaceQueryPromptKey",
        "enhancedCommitMsgGenerateKey", "enhancedCommitMsgGenerateUserKey", "commitMsgHistoryKey",
        "chatRefineQueryPromptKey", "inlineProjectRulePromptKey", "coderAgentTruncateAppendUserPromptKey",
        "commitUpdateCataloguePromptKey"}) {
    EXPECT_TRUE(Engine().get(key).has_value()) << key;
  }
}

TEST_F(PlainTemplatesTest, WorkspaceQuestions) {
  RequirementAnalysisPromptInput ra;
  ra.UserInputQuery = "how does login work?";
  ra.ReferenceCatalogItemsString = "src/\n  login.go";
  RequirementAnalysisPromptInput raDeps = ra;
  raDeps.DependencyItems = {"gin", "gorm"};

  WorkspaceGeneratePromptInput ws;
  ws.UserInputQuery = "add a logout endpoint";
  ws.RefinedQuery = "add an HTTP handler that ends the session";
  ws.ReferenceCatalogItemsString = "TREE";
  definition::ChunkItem chunk;
  chunk.Path = "src/login.go";
  chunk.Content = "func Login() {}";
  chunk.StartLine = 3;
  chunk.EndLine = 5;
  ws.ReferenceChunks = {chunk};

  const std::string noDeps = "<requirements>\n[\n]\n</requirements>";
  Check({
      {"analysis without dependencies", [&] { return RenderRequirementAnalysisPrompt(ra); },
       {noDeps, "```\nsrc/\n  login.go\n```", "Question: how does login work?\n\nResponse:", "\"code_modify\"",
        "\"refined_question\"", "\"keywords\"", "\"related_files\""}},
      {"analysis with dependencies", [&] { return RenderRequirementAnalysisPrompt(raDeps); },
       {"<requirements>\n[\n    \"gin\",\n    \"gorm\"\n]\n</requirements>"}},
      {"generate", [&] { return RenderWorkspaceGeneratePrompt(ws); },
       {noDeps, "Directory Structure:\n<catalog>\nTREE\n</catalog>",
        "<retrieval>\n<片段1 name=src/login.go#L3-L5>\nfunc Login() {}\n</片段1>\n</retrieval>",
        "(file://路径#L", "... existing code ..."},
       {"add an HTTP handler"}},
      {"ask", [&] { return RenderWorkspaceAskPrompt(ws); },
       {noDeps, "Directory Structure:\n<catalog>\nTREE\n</catalog>", "<片段1 name=src/login.go#L3-L5>",
        "<query>\n用户问题：add a logout endpoint\n改写后的问题：add an HTTP handler that ends the session\n</query>"}},
  });

  // The change request stands before the sections and again at the end.
  auto generated = RenderWorkspaceGeneratePrompt(ws);
  ASSERT_TRUE(generated);
  EXPECT_EQ(Count(*generated, "<query>\nadd a logout endpoint\n</query>"), 2u);
  EXPECT_LT(generated->find("<query>"), generated->find("<requirements>"));
  EXPECT_LT(generated->find("</retrieval>"), generated->rfind("<query>"));
}

TEST_F(PlainTemplatesTest, KnowledgeAnswers) {
  KnowledgeRagGeneratePromptInput bare;
  bare.UserInputQuery = "what port does the gateway use?";
  auto only = RenderKnowledgeRagGeneratePrompt(bare);
  ASSERT_TRUE(only) << only.error().String();
  EXPECT_EQ(*only, "\n\nwhat port does the gateway use?\n");

  KnowledgeRagGeneratePromptInput docs = bare;
  docs.ReferenceChunks = {Doc("deploy.md", "Ports", "The gateway listens on 8080."),
                          Doc("faq.md", "", "Ask the platform team.")};
  KnowledgeRagGeneratePromptInput snippet = docs;
  snippet.CodeSnippet.Content = "listen(8080)";
  snippet.CodeSnippet.Language = "python";
  Check({
      {"documents", [&] { return RenderKnowledgeRagGeneratePrompt(docs); },
       {"【文档名】deploy.md\n【标题】Ports\n【正文】The gateway listens on 8080.",
        "【文档名】faq.md\n【正文】Ask the platform team.", "### 问题\nwhat port does the gateway use?",
        "抱歉，知识库中没有找到与该问题相关的答案。"},
       {"```python"}},
      {"documents and code", [&] { return RenderKnowledgeRagGeneratePrompt(snippet); },
       {"### 问题\nwhat port does the gateway use?\n\n```python\nlisten(8080)\n```"}},
  });
  auto answered = RenderKnowledgeRagGeneratePrompt(docs);
  ASSERT_TRUE(answered);
  EXPECT_EQ(Count(*answered, "what port does the gateway use?"), 2u);
  EXPECT_TRUE(answered->ends_with("\n\nwhat port does the gateway use?\n"));
}

TEST_F(PlainTemplatesTest, FreeChatWithContexts) {
  FreeChatWithContextsPromptInput none;
  none.UserInputQuery = "why?";
  none.SystemContextDetails = {FileDetail("stale.go", "S", true)};  // replaced by the split
  auto bare = RenderFreeChatWithContextsPrompt(none);
  ASSERT_TRUE(bare) << bare.error().String();
  EXPECT_EQ(*bare, "用户上下文:\n\n\n问题：why?\n");

  FreeChatWithContextsPromptInput userOnly;
  userOnly.UserInputQuery = "why?";
  userOnly.ContextDetails = {FileDetail("a.go", "A"), FileDetail("b.go", "B")};
  auto user = RenderFreeChatWithContextsPrompt(userOnly);
  ASSERT_TRUE(user) << user.error().String();
  EXPECT_EQ(*user, "用户上下文:\n#file:a.go\nA\n#file:b.go\nB\n\n\n问题：why?\n");

  FreeChatWithContextsPromptInput both;
  both.UserInputQuery = "why?";
  both.ContextDetails = {FileDetail("a.go", "A"), FileDetail("whole.go", "W", true)};
  auto mixed = RenderFreeChatWithContextsPrompt(both);
  ASSERT_TRUE(mixed) << mixed.error().String();
  EXPECT_TRUE(mixed->starts_with("系统上下文:\n#file:whole.go\nW\n")) << *mixed;
  EXPECT_NE(mixed->find("用户上下文:\n#file:a.go\nA\n"), std::string::npos) << *mixed;
  EXPECT_EQ(Count(*mixed, "#file:whole.go"), 1u);
}

TEST_F(PlainTemplatesTest, ChatSystemPrompts) {
  FreeChatSystemPromptInput tavish;
  FreeChatSystemPromptInput kemor;
  kemor.IsKemor = true;
  kemor.WorkspaceLanguages = "Go,TypeScript";
  kemor.PreferredLanguage = "English";

  MultiRulesWithoutToolsPromptInput noRules;
  MultiRulesWithoutToolsPromptInput rules;
  rules.UserRules = {Rule("style", "code style", "", "Use tabs."), Rule("tests", "", "", "Write tests.")};

  Check({
      {"tavish", [&] { return RenderFreeChatSystemPrompt(tavish); },
       {"你是 Tavish", "单元测试", "#file", "#selectedCode", "#image", "#gitCommit", "#codeChanges"},
       {"Kemor", "file:///", "书写"}},
      {"kemor", [&] { return RenderFreeChatSystemPrompt(kemor); },
       {"你是 Kemor", "拒绝", "file:///", "#L", "Go,TypeScript", "除代码外，所有说明文字请使用English书写。"},
       {"Tavish"}},
      {"rules element without rules", [&] { return RenderMultiRulesWithoutToolsSystemPrompt(noRules); },
       {"<rules>\n</rules>"}},
      {"rules", [&] { return RenderMultiRulesWithoutToolsSystemPrompt(rules); },
       {"<rules>\n<rule name=\"style\" description=\"code style\">\n<rule_content>\nUse tabs.\n</rule_content>\n"
        "</rule>\n<rule name=\"tests\" description=\"\">\n<rule_content>\nWrite tests.\n</rule_content>\n</rule>\n"
        "</rules>"}},
  });
}

TEST_F(PlainTemplatesTest, CommitMessages) {
  CommitMsgGeneratePromptInput english;
  english.PreferredLanguage = "English";
  english.BaseInput::PreferredLanguage = "中文";  // the record's own field wins
  CommitMsgGeneratePromptInput chinese;
  chinese.PreferredLanguage = "中文";
  CommitMsgGeneratePromptInput unset;

  const std::string format = "<type>(<scope>): <subject>\n<BLANK LINE>\n<body>";
  Check({
      {"english", [&] { return RenderCommitMsgGeneratePrompt(english); },
       {format, "全部使用英文", "100", "50"},
       {"subject 和 body 使用"}},
      {"other language", [&] { return RenderCommitMsgGeneratePrompt(chinese); },
       {format, "type 和 scope 必须使用英文；subject 和 body 使用中文书写。"},
       {"全部使用英文"}},
      {"no language", [&] { return RenderCommitMsgGeneratePrompt(unset); },
       {"type 和 scope 必须使用英文；subject 和 body 使用书写。"},
       {"全部使用英文"}},
  });
  // One example per type family.
  auto prompt = RenderCommitMsgGeneratePrompt(english);
  ASSERT_TRUE(prompt);
  for (const char* type : {"feat(", "fix(", "docs(", "style(", "refactor(", "perf(", "test(", "chore("}) {
    EXPECT_NE(prompt->find(std::string("\n") + type), std::string::npos) << type;
  }

  CommitMsgGeneratePromptInput diffs;
  diffs.CodeDiffs = {"--- a/x\n+++ b/x", "--- a/y\n+++ b/y"};
  auto user = RenderCommitMsgGenerateUserPrompt(diffs);
  ASSERT_TRUE(user) << user.error().String();
  EXPECT_EQ(*user, "code differences:\n```\n--- a/x\n+++ b/x\n--- a/y\n+++ b/y\n```\n");
}

TEST_F(PlainTemplatesTest, InlineChatSystem) {
  auto input = [](const std::string& op, bool full) {
    InlineChatSystemPrompt in;
    in.OperationType = op;
    in.EditFullFile = full;
    return in;
  };
  InlineChatSystemPrompt kemor = input("gen_code", false);
  kemor.IsKemor = true;
  kemor.WorkspaceLanguagesString = "Rust";
  kemor.PreferredLanguage = "English";

  const std::string askIntro = "用户会给出光标所在的位置或选中的代码";
  const std::string fullTask = "根据用户的指令修改给定的文件";
  const std::string askTask = "回答用户关于代码的问题";
  Check({
      {"full file, ask", [&] { return RenderInlineChatSystemPrompt(input("ask", true)); },
       {fullTask, askIntro, "<<<<<<< SEARCH", "=======", ">>>>>>> REPLACE", "<reference_context>", "<lints_error>"},
       {askTask, "<<<CURSOR_IS_HERE>>>", "import"}},
      {"full file, gen_code", [&] { return RenderInlineChatSystemPrompt(input("gen_code", true)); },
       {fullTask, "<<<<<<< SEARCH", "<<<CURSOR_IS_HERE>>>", "缩进"},
       {askIntro, "import"}},
      {"full file, rewrite", [&] { return RenderInlineChatSystemPrompt(input("rewrite_code", true)); },
       {fullTask, "<<<<<<< SEARCH"},
       {"<<<CURSOR_IS_HERE>>>"}},
      {"gen_code", [&] { return RenderInlineChatSystemPrompt(kemor); },
       {"你是 Kemor", "插入点插入代码", "import", "Rust", "使用English书写"},
       {fullTask, "<<<<<<< SEARCH", "Tavish"}},
      {"rewrite", [&] { return RenderInlineChatSystemPrompt(input("rewrite_code", false)); },
       {"你是 Tavish", "重写用户选中的代码", "import"},
       {"<<<<<<< SEARCH", "书写"}},
      {"ask", [&] { return RenderInlineChatSystemPrompt(input("ask", false)); },
       {askTask, askIntro},
       {"<<<<<<< SEARCH", "import"}},
  });
}

TEST_F(PlainTemplatesTest, InlineEdit) {
  auto edit = [](const std::string& op, bool full) {
    InlineEditWithContextsPromptInput in;
    in.OperationType = op;
    in.EditFullFile = full;
    in.UserCurrentlyEditFile = "pkg/a.go";
    in.UserCurrentlyEditFileCode = "FILE-CODE";
    in.UserInputQueryWithHistory = "INSTRUCTION";
    in.UserSelectedCodeWithCommentAndIndent = "SELECTED";
    in.GenerationWithCommentAndIndent = "SKELETON";
    return in;
  };
  InlineEditWithContextsPromptInput rich = edit("rewrite_code", false);
  rich.ReferenceContext = {FileDetail("ref.go", "REF")};
  rich.LintsError = "LINT";
  rich.ExtraRequire = "EXTRA";
  rich.InlineAskHistory = {Turn("Q1", "A1"), Turn("Q2", "A2")};

  const std::string lastLine = "请直接以代码块开始你的回答。\n";
  const std::string fileFence = "```pkg/a.go\nFILE-CODE\n```";
  Check({
      {"gen_code", [&] { return RenderInlineEditUserPrompt(edit("gen_code", false)); },
       {"<generation>", "</generation>", fileFence, "```\nSKELETON\n```", lastLine},
       {"<<<CURSOR_IS_HERE>>>", "SEARCH", "SELECTED", "<reference_context>", "<lints_error>", "*User:*"}},
      {"rewrite", [&] { return RenderInlineEditUserPrompt(edit("rewrite_code", false)); },
       {"<edit>", "</edit>", fileFence, "```pkg/a.go\nSELECTED\n```", "```\nSKELETON\n```", lastLine},
       {"<generation>", "SEARCH"}},
      {"full file, gen_code", [&] { return RenderInlineEditUserPrompt(edit("gen_code", true)); },
       {fileFence, "<<<CURSOR_IS_HERE>>>", "```pkg/a.go\nSELECTED\n```", "SEARCH/REPLACE", lastLine},
       {"SKELETON", "<generation>", "<edit>"}},
      {"full file, rewrite", [&] { return RenderInlineEditUserPrompt(edit("rewrite_code", true)); },
       {fileFence, "```pkg/a.go\nSELECTED\n```", "SEARCH/REPLACE"},
       {"<<<CURSOR_IS_HERE>>>", "SKELETON"}},
      {"context, lints and history", [&] { return RenderInlineEditUserPrompt(rich); },
       {"<reference_context>\n#file:ref.go\nREF\n</reference_context>", "<lints_error>\nLINT\n</lints_error>",
        "*User:*\nQ1\n*Assistant:*\nA1\n*User:*\nQ2\n*Assistant:*\nA2", "INSTRUCTION\nEXTRA"}},
  });
  // Sections in their order.
  auto text = RenderInlineEditUserPrompt(rich);
  ASSERT_TRUE(text);
  std::vector<size_t> at = {text->find("<reference_context>"), text->find("<lints_error>"), text->find(fileFence),
                            text->find("*User:*"), text->find("INSTRUCTION"), text->find("SKELETON")};
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  EXPECT_TRUE(text->ends_with(lastLine));
}

TEST_F(PlainTemplatesTest, InlineEditFurtherAsk) {
  auto ask = [](const std::string& op, bool full) {
    InlineEditFurtherAskPromptInput in;
    in.OperationType = op;
    in.EditFullFile = full;
    in.UserCurrentlyEditFile = "pkg/a.go";
    in.UserCurrentlyEditFileCode = "FILE-CODE";
    in.UserInputQueryWithHistory = "EARLIER";
    in.CurrentUserInputQuery = "NOW";
    in.GenerationWithCommentAndIndent = "SKELETON";
    return in;
  };
  InlineEditFurtherAskPromptInput rich = ask("gen_code", true);
  rich.LintsErrorAfterEdit = "LINT";
  rich.InlineAskHistory = {Turn("Q1", "A1")};

  Check({
      {"rewrite", [&] { return RenderInlineEditFurtherAskPrompt(ask("rewrite_code", false)); },
       {"----------", "## 之前的指令\nEARLIER", "## 追加的指令\nNOW", "```\nSKELETON\n```", "请直接以代码块开始你的回答。\n"},
       {"FILE-CODE", "SEARCH", "<lints_error>", "*User:*"}},
      {"full file", [&] { return RenderInlineEditFurtherAskPrompt(rich); },
       {"<lints_error>\nLINT\n</lints_error>", "*User:*\nQ1\n*Assistant:*\nA1", "```pkg/a.go\nFILE-CODE\n```",
        "SEARCH/REPLACE", "<<<CURSOR_IS_HERE>>>"},
       {"SKELETON"}},
  });
  auto text = RenderInlineEditFurtherAskPrompt(rich);
  ASSERT_TRUE(text);
  EXPECT_LT(text->find("</lints_error>"), text->find("*User:*"));
  EXPECT_LT(text->find("A1"), text->find("----------"));
  EXPECT_LT(text->find("----------"), text->find("FILE-CODE"));
  EXPECT_LT(text->find("FILE-CODE"), text->find("EARLIER"));
}

TEST_F(PlainTemplatesTest, InlineAsk) {
  auto ask = [](bool selected) {
    InlineAskWithContextsPromptInput in;
    in.HasSelectedCode = selected;
    in.UserCurrentlyOpenFile = "pkg/a.go";
    in.UserCurrentlyOpenFileCode = "FILE-CODE";
    in.UserInputQuery = "what does this do?";
    in.OperationType = "ask";
    return in;
  };
  InlineAskWithContextsPromptInput afterEdit = ask(true);
  afterEdit.HasEditHistory = true;
  afterEdit.ReferenceContext = {FileDetail("ref.go", "REF")};
  afterEdit.LintsError = "LINT";
  afterEdit.EditInstructionWithHistory = "make it faster";
  afterEdit.LastEditCode = "NEW-CODE";
  afterEdit.ExtraRequire = "briefly";
  InlineAskWithContextsPromptInput inserted = afterEdit;
  inserted.HasSelectedCode = false;

  const std::string sep = "\n----------------------------------------\n";
  Check({
      {"cursor", [&] { return RenderInlineAskPrompt(ask(false)); },
       {"pkg/a.go", "<<<CURSOR_IS_HERE>>>", "```pkg/a.go\nFILE-CODE\n```",
        "<question>\nwhat does this do?\n</question>", "Markdown"},
       {"<selection>", "<reference_context>", "<lints_error>", "<edit_instructions>", "<edit_code>", "----------"}},
      {"selection after an edit", [&] { return RenderInlineAskPrompt(afterEdit); },
       {"刚刚在文件 pkg/a.go 中生成的代码", "<selection></selection>",
        "<reference_context>\n#file:ref.go\nREF\n</reference_context>" + sep,
        "<lints_error>\nLINT\n</lints_error>" + sep, "<edit_instructions>\nmake it faster\n</edit_instructions>" + sep,
        "重写了选中的代码：\n<edit_code>\nNEW-CODE\n</edit_code>" + sep,
        "<question>\nwhat does this do?\nbriefly\n</question>"},
       {"<<<CURSOR_IS_HERE>>>"}},
      {"insertion after an edit", [&] { return RenderInlineAskPrompt(inserted); },
       {"<<<CURSOR_IS_HERE>>>", "插入在光标所在的位置：\n<edit_code>"},
       {"<selection>"}},
  });
}

TEST_F(PlainTemplatesTest, SystemCommandsOnSelectedCode) {
  SysCommandCodeGenerateCommentPromptInput comment;
  comment.Language = "go";
  comment.Code = "func f() {}";
  SysCommandCodeGenerateCommentPromptInput ruled = comment;
  ruled.HasRulesContext = true;
  ruled.AlwaysAppliedRules = {Rule("always", "", "", "ALWAYS")};
  ruled.ModelDecisionRules = {Rule("decide", "when touching SQL", "", "NOT SHOWN")};
  ruled.GlobRulesExcludeAlreadyMatched = {Rule("globbed", "", "*.go", "NOT SHOWN")};
  ruled.UserRules = {Rule("mine", "my rule", "", "MINE")};
  ruled.PreferredLanguage = "English";
  ruled.Text = "mention the author";
  SysCommandCodeGenerateCommentPromptInput listsOnly = comment;  // rules given but not flagged
  listsOnly.UserRules = ruled.UserRules;

  SysCommandExplainCodePromptInput explain;
  explain.Language = "go";
  explain.Code = "x := 1";
  explain.PreferredLanguage = "English";  // BaseInput's: the record declares none
  explain.Text = "one sentence";

  SysCommandGenerateUnittestPromptInput unittest;
  unittest.Language = "python";
  unittest.ContentForTest = "def add(a, b): return a + b";
  unittest.Code = "UNUSED-CODE";
  SysCommandGenerateUnittestPromptInput unittestAt = unittest;
  unittestAt.FilePath = "calc/add.py";
  unittestAt.Text = "use pytest";

  SysCommandOptimizeCodePromptInput optimize;
  optimize.Code = "for i in range(len(a)): pass";
  SysCommandOptimizeCodePromptInput optimizeAll = optimize;
  optimizeAll.Language = "python";
  optimizeAll.PreferredLanguage = "English";
  optimizeAll.HasRulesContext = true;
  optimizeAll.UserRules = {Rule("mine", "my rule", "", "MINE")};
  optimizeAll.Text = "keep it short";

  const std::string fullRules =
      "<rules>\n<always_on_rules>\n<rule name=\"always\">\n<rule_content>\nALWAYS\n</rule_content>\n</rule>\n"
      "</always_on_rules>\n<model_decision_rules>\n<rule name=\"decide\" description=\"when touching SQL\"/>\n"
      "</model_decision_rules>\n<glob_rules>\n<rule name=\"globbed\" glob=\"*.go\"/>\n</glob_rules>\n<user_rules>\n"
      "<rule name=\"mine\" description=\"my rule\">\n<rule_content>\nMINE\n</rule_content>\n</rule>\n</user_rules>\n"
      "</rules>";
  const std::string english = "<communication>\nAlways respond in English, the language the user prefers.\n</communication>";
  Check({
      {"comment", [&] { return RenderSysCommandCodeGenerateCommentPrompt(comment); },
       {"<user_query>\n", "```go\nfunc f() {}\n```", "行尾注释", "</user_query>"},
       {"<rules>", "<communication>", "fetch_rules", "额外要求"}},
      {"comment with rules", [&] { return RenderSysCommandCodeGenerateCommentPrompt(ruled); },
       {"fetch_rules", fullRules, english, "额外要求，必须遵守：mention the author\n</user_query>"},
       {"NOT SHOWN"}},
      {"rules not flagged", [&] { return RenderSysCommandCodeGenerateCommentPrompt(listsOnly); },
       {"<user_query>"},
       {"<rules>", "MINE"}},
      {"explain", [&] { return RenderSysCommandCodeExplainPrompt(explain); },
       {english, "```go\nx := 1\n```", "100", "额外要求，必须遵守：one sentence"}},
      {"unit tests", [&] { return RenderSysCommandGenerateUnittestPrompt(unittest); },
       {"```python\ndef add(a, b): return a + b\n```", "单元测试"},
       {"UNUSED-CODE", "calc/add.py", "额外要求"}},
      {"unit tests of a file", [&] { return RenderSysCommandGenerateUnittestPrompt(unittestAt); },
       {"calc/add.py", "额外要求，必须遵守：use pytest"}},
      {"optimize", [&] { return RenderSysCommandOptimizeCodePrompt(optimize); },
       {"```\nfor i in range(len(a)): pass\n```", "编造"},
       {"<communication>", "<rules>", "书写", "额外要求", "<user_query>"}},
      {"optimize with everything", [&] { return RenderSysCommandOptimizeCodePrompt(optimizeAll); },
       {"除代码外，所有说明文字请使用English书写。", "```python\nfor i in range(len(a)): pass\n```",
        "<user_rules>", "用户的额外要求：keep it short"},
       {"<communication>"}},
  });
  // Order: rules, communication, task; the optimisation shows its rules after the code.
  auto text = RenderSysCommandCodeGenerateCommentPrompt(ruled);
  ASSERT_TRUE(text);
  EXPECT_LT(text->find("</rules>"), text->find("<communication>"));
  EXPECT_LT(text->find("</communication>"), text->find("<user_query>"));
  auto optimized = RenderSysCommandOptimizeCodePrompt(optimizeAll);
  ASSERT_TRUE(optimized);
  EXPECT_LT(optimized->find("range(len(a))"), optimized->find("<rules>"));
  EXPECT_LT(optimized->find("</rules>"), optimized->find("keep it short"));
}

TEST_F(PlainTemplatesTest, SystemCommandsOnErrors) {
  SysCommandErrorInfoAskPromptInput error;
  error.Text = "NullPointerException at Foo.java:12";
  SysCommandErrorInfoAskPromptInput errorLang = error;
  errorLang.PreferredLanguage = "English";

  SysCommandTerminalFixPromptInput terminal;
  terminal.TerminalContent = "npm ERR! missing script: start";
  SysCommandTerminalFixPromptInput terminalEnv = terminal;
  terminalEnv.Env = "node 20 on Linux";
  terminalEnv.PreferredLanguage = "中文";

  SysCommandCodeProblemSolvePromptInput lines;
  lines.Version = "2";
  lines.FilePath = "main.go";
  lines.FileCode = "package main";
  lines.ErrorMessagesWithCodeLines = {{"x := 1", 12, "x declared and not used"}, {"y()", 0, ""}};
  lines.ErrorMessages = {"SHOULD-NOT-SHOW"};
  lines.Text = "keep the API";
  lines.PreferredLanguage = "English";

  SysCommandCodeProblemSolvePromptInput plain;
  plain.FileCode = "package main";
  plain.Language = "go";
  plain.ErrorMessages = {"first error", "second error"};

  Check({
      {"error info", [&] { return RenderSysCommandErrorInfoAskPrompt(error); },
       {"<user_query>\nNullPointerException at Foo.java:12\n</user_query>"}},
      {"error info with language", [&] { return RenderSysCommandErrorInfoAskPrompt(errorLang); },
       {"<user_query>\nNullPointerException at Foo.java:12\n\n除代码外，所有说明文字请使用English书写。\n</user_query>"}},
      {"terminal", [&] { return RenderSysCommandTerminalFixPrompt(terminal); },
       {"```\nnpm ERR! missing script: start\n```", "100 words"},
       {"environment", "Write your answer in"}},
      {"terminal with environment", [&] { return RenderSysCommandTerminalFixPrompt(terminalEnv); },
       {"environment into account", "node 20 on Linux", "Write your answer in 中文."}},
      {"line errors", [&] { return RenderSysCommandCodeProblemSolvePrompt(lines); },
       {"<additional_data>\n#file:main.go\n```\npackage main\n```\n</additional_data>",
        "<communication>\nAlways respond in English",
        "Code file is: main.go\nError message list:\nLine 12 code:\nx := 1\nError message: x declared and not used\n\ny()\n",
        "Fix the above errors.\nAdditional requirements: keep the API\nPlease answer in English.\n</user_query>"},
       {"Line 0", "SHOULD-NOT-SHOW", "Code context:"}},
      {"plain errors", [&] { return RenderSysCommandCodeProblemSolvePrompt(plain); },
       {"<additional_data>\n```\npackage main\n```", "Code context:\nLanguage: go\n",
        "Error messages:\nfirst error\nsecond error\n", "Fix the above errors.\nPlease answer in .\n"},
       {"#file:", "<communication>", "Error message list:", "Additional requirements"}},
  });
}

TEST_F(PlainTemplatesTest, EditApply) {
  AIDevelopDiffApplyPromptInput diff;
  diff.OriginalCode = "0 a\n1 b";
  diff.Modification = "a\n// ... existing code ...";
  SearchReplacePromptInput sr;
  sr.CodeFileContent = "main.py\n```python\nprint(1)\n```";
  sr.Query = "print two";
  sr.Modification = "print(2)";

  Check({
      {"whole file", [&] { return RenderAiDevelopDiffApplyPrompt(diff); },
       {"<original_code>\n0 a\n1 b\n</original_code>",
        "<modification_response>\na\n// ... existing code ...\n</modification_response>", "... existing code ..."},
       {"<修改片段>"}},
      {"chunks", [&] { return RenderAiDevelopDiffApplyWithChunkPrompt(diff); },
       {"<original_code>\n0 a\n1 b\n</original_code>", "<modification_response>\na\n// ... existing code ...",
        "<修改片段>\n起始行号：", "\n结束行号：", "\n修改后片段：", "</修改片段>"}},
      {"search/replace system", [&] { return RenderSearchReplaceSystemPrompt(sr); },
       {"<<<<<<< SEARCH", "=======", ">>>>>>> REPLACE", "macOS", "arm64", "zsh", "git", "```bash"},
       {"print two", "print(2)"}},
      {"search/replace files", [&] { return RenderSearchReplaceCodeFilePrompt(sr); },
       {"main.py\n```python\nprint(1)\n```\n", "added"}},
      {"search/replace query", [&] { return RenderSearchReplaceQueryPrompt(sr); },
       {"print two", "print(2)"}},
  });
  auto query = RenderSearchReplaceQueryPrompt(sr);
  ASSERT_TRUE(query);
  EXPECT_LT(query->find("print two"), query->find("print(2)"));

  auto ack = RenderSearchReplaceAssistantPrompt(sr);
  ASSERT_TRUE(ack) << ack.error().String();
  EXPECT_EQ(*ack, "Ok, any changes I propose will be to those files.");
  // The static texts do not depend on the record.
  EXPECT_EQ(RenderSearchReplaceSystemPrompt(sr).value(), RenderSearchReplaceSystemPrompt(SearchReplacePromptInput{}).value());
}

TEST_F(PlainTemplatesTest, TextsNoOperationRenders) {
  CommitMsgGeneratePromptInput commits;
  commits.CodeDiffs = {"DIFF-1"};
  commits.CommitMsgs = {"fix: a", "feat: b"};
  CommitMsgGeneratePromptInput noCommits;
  CoderAgentUserPromptInput agent;
  agent.CustomInstructions = "be terse";
  agent.WorkspacePath = "/ws";
  agent.ReferenceCatalogItemsString = "TREE";

  Check({
      {"enhanced system", [&] { return Direct("enhancedCommitMsgGenerateKey", noCommits); },
       {"feature_addition", "bug_fix", "performance_optimization", "refactoring", "documentation", "testing",
        "configuration", "ui_ux", "security", "maintenance", "api_changes", "database", "infrastructure",
        "accessibility", "internationalization", "English"}},
      {"enhanced user", [&] { return Direct("enhancedCommitMsgGenerateUserKey", commits); },
       {"<code_differences>\nDIFF-1\n</code_differences>",
        "<original_commit_message>\nfix: a\nfeat: b\n</original_commit_message>"}},
      {"enhanced user without input", [&] { return Direct("enhancedCommitMsgGenerateUserKey", noCommits); },
       {"square brackets"},
       {"<code_differences>", "<original_commit_message>"}},
      {"history", [&] { return Direct("commitMsgHistoryKey", commits); },
       {"示例 1：\n```\nfix: a\n```", "示例 2：\n```\nfeat: b\n```"},
       {"示例 0", "示例 3"}},
      {"refine", [&] { return Direct("chatRefineQueryPromptKey", BaseInput{}); },
       {"<history>", "<current_question>", "30", "/comment", "/unittest", "/explain", "/optimize"}},
      {"truncated agent prompt", [&] { return Direct("coderAgentTruncateAppendUserPromptKey", agent); },
       {"<custom_instructions>", "be terse", "<project_instructions>", "/ws", "TREE"}},
      {"truncated agent prompt without input",
       [&] { return Direct("coderAgentTruncateAppendUserPromptKey", CoderAgentUserPromptInput{}); },
       {},
       {"<custom_instructions>", "<project_instructions>"}},
  });
}

}  // namespace
}  // namespace plain_texts
}  // namespace kemor::prompt
