#include "prompt/render.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "prompt/engine.h"

namespace kemor::prompt {
namespace {

ContextDetailPtr FileDetail(const std::string& id, const std::string& itemId, const std::string& key,
                            const std::string& content, definition::JsonMap extra = {}) {
  auto item = std::make_shared<ContextItemDetail>();
  item->Identifier = itemId;
  item->ItemKey = key;
  item->ItemContent = content;
  item->Extra = std::move(extra);
  auto d = std::make_shared<ContextDetail>();
  d->Identifier = id;
  d->ProviderName = "file";
  d->ContextItems.push_back(item);
  return d;
}

class RenderOps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeRepo()); }
};

TEST_F(RenderOps, FreeChatWithContextsRewritesTheQueryAndKeepsTheCallersRecord) {
  FreeChatWithContextsPromptInput in;
  in.ContextDetails = {FileDetail("d1", "i1", "/p/a.go", "package a")};
  in.UserInputQuery = "Explain {{useContext:d1:i1}} please";
  auto out = RenderFreeChatWithContextsPrompt(in);
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(out->find("系统上下文:"), std::string::npos);
  const size_t user = out->find("用户上下文:");
  const size_t block = out->find("#file:/p/a.go\npackage a");
  const size_t question = out->find("问题：Explain  #file:/p/a.go  please");
  ASSERT_NE(user, std::string::npos) << *out;
  ASSERT_NE(block, std::string::npos) << *out;
  ASSERT_NE(question, std::string::npos) << *out;
  EXPECT_LT(user, block);
  EXPECT_LT(block, question);
  // The caller's record keeps its query and its list; the shared detail got its rendering.
  EXPECT_EQ(in.UserInputQuery, "Explain {{useContext:d1:i1}} please");
  EXPECT_EQ(in.ContextDetails.size(), 1u);
  EXPECT_EQ(in.ContextDetails[0]->RenderedContent, "#file:/p/a.go\npackage a");
}

TEST_F(RenderOps, SystemContextGoesUnderItsOwnLabel) {
  FreeChatWithContextsPromptInput in;
  in.ContextDetails = {FileDetail("d1", "i1", "/p/whole.go", "whole file", {{"source", "system"}}),
                       FileDetail("d2", "i2", "/p/sel.go", "selection")};
  in.SystemContextDetails = {FileDetail("dx", "ix", "/p/stale.go", "stale")};
  auto out = RenderFreeChatWithContextsPrompt(in).value();
  const size_t sys = out.find("系统上下文:");
  const size_t whole = out.find("#file:/p/whole.go");
  const size_t user = out.find("用户上下文:");
  const size_t sel = out.find("#file:/p/sel.go");
  ASSERT_NE(sys, std::string::npos) << out;
  EXPECT_LT(sys, whole);
  EXPECT_LT(whole, user);
  EXPECT_LT(user, sel);
  EXPECT_EQ(out.find("stale"), std::string::npos);

  FreeChatWithContextsPromptInput none;
  none.SystemContextDetails = in.SystemContextDetails;
  none.UserInputQuery = "q";
  auto bare = RenderFreeChatWithContextsPrompt(none).value();
  EXPECT_EQ(bare.rfind("用户上下文:", 0), 0u) << bare;
  EXPECT_EQ(bare.find("stale"), std::string::npos);
}

TEST_F(RenderOps, PreferredLanguageFollowsTheRecordsOwnField) {
  const char* probe = "[{{.PreferredLanguage}}|{{.BaseInput.PreferredLanguage}}]";
  ASSERT_TRUE(Engine().registerRemoteTemplate("sysCommandExplainPromptKey", probe, ""));
  ASSERT_TRUE(Engine().registerRemoteTemplate("commitMsgGenerateKey", probe, ""));
  SysCommandExplainCodePromptInput explain;  // declares no language of its own
  explain.PreferredLanguage = "中文";
  EXPECT_EQ(RenderSysCommandCodeExplainPrompt(explain).value(), "[中文|中文]");
  CommitMsgGeneratePromptInput commit;
  commit.PreferredLanguage = "English";
  util::record::As<BaseInput>(commit).PreferredLanguage = "中文";
  EXPECT_EQ(RenderCommitMsgGeneratePrompt(commit).value(), "[English|中文]");
}

TEST(Preparation, DerivedTexts) {
  RequirementAnalysisPromptInput one;
  one.DependencyItems = {"gin"};
  one.beforeRender();
  EXPECT_EQ(one.DependencyItemsString, "    \"gin\"");

  WorkspaceGeneratePromptInput ws;
  ws.DependencyItems = {"a", "b", "c"};
  definition::ChunkItem ranged;
  ranged.Path = "x.go";
  ranged.StartLine = 3;
  ranged.EndLine = 9;
  ranged.Content = "body";
  definition::ChunkItem whole;
  whole.Path = "y.go";
  whole.StartLine = 5;  // no end line: no range in the header
  whole.Content = "all";
  ws.ReferenceChunks = {ranged, whole};
  ws.beforeRender();
  EXPECT_EQ(ws.DependencyItemsString, "    \"a\",\n    \"b\",\n    \"c\"");
  EXPECT_EQ(ws.ReferenceChunksString, "<片段1 name=x.go#L3-L9>\nbody\n</片段1>\n\n<片段2 name=y.go>\nall\n</片段2>");

  WorkspaceGeneratePromptInput empty;
  empty.DependencyItemsString = "kept";
  empty.ReferenceChunksString = "kept too";
  empty.beforeRender();
  EXPECT_EQ(empty.DependencyItemsString, "kept");
  EXPECT_EQ(empty.ReferenceChunksString, "kept too");

  CodeChunksWikiCatalogueUpdatePromptInput wiki;
  lang::definition::CodeChunk a;
  a.FilePath = "a.cc";
  a.StartLine = 1;
  a.EndLine = 2;
  a.Content = "x";
  lang::definition::CodeChunk b;
  b.FilePath = "b.cc";
  b.Content = "y";
  wiki.CodeChunks = {a, b};
  wiki.beforeRender();
  EXPECT_EQ(wiki.CodeChunkContent,
            "<file_content path=\"a.cc\" start_line=1 end_line=2>\nx\n</file_content>\n\n"
            "<file_content path=\"b.cc\">\ny\n</file_content>\n");
}

TEST(Preparation, SystemSplitKeepsDetailsWithoutItemsOrExtraAmongTheUsers) {
  FreeChatWithContextsPromptInput in;
  auto noItems = std::make_shared<ContextDetail>();
  noItems->ProviderName = "codebase";
  auto sys = FileDetail("s", "si", "/s", "", {{"source", "system"}});
  auto notText = FileDetail("n", "ni", "/n", "", {{"source", 1}});
  in.ContextDetails = {noItems, sys, FileDetail("u", "ui", "/u", ""), notText};
  in.separateSystemDetailContext();
  ASSERT_EQ(in.SystemContextDetails.size(), 1u);
  EXPECT_EQ(in.SystemContextDetails[0], sys);
  ASSERT_EQ(in.ContextDetails.size(), 3u);
  EXPECT_EQ(in.ContextDetails[0], noItems);
  EXPECT_EQ(in.ContextDetails[2], notText);
}

TEST(InputIds, RecordsAnswerWithTheirBaseInput) {
  LongRunningAgentUserPromptInput lr;
  lr.RequestId = "r";
  lr.SessionId = "s";
  const BaseInput& base = lr;
  EXPECT_EQ(base.getRequestId(), "r");
  EXPECT_EQ(util::record::As<CoderAgentUserPromptInput>(lr).getSessionId(), "s");
}

}  // namespace
}  // namespace kemor::prompt
