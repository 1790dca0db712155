#include "chat/chains/common/helpers.h"

#include <gtest/gtest.h>

#include <set>

#include "agent-graph/tokenizer/tokenizer.h"
#include "chat/chains/common/keys.h"
#include "util/utf8.h"

namespace kemor::chat::chains::common {
namespace {

using definition::Json;

TEST(ChainKeys, EveryKeyIsDistinctAndNamed) {
  std::set<std::string_view> seen;
  for (auto k : kAllChainKeys) {
    EXPECT_FALSE(k.empty());
    EXPECT_TRUE(seen.insert(k).second) << k;
  }
  EXPECT_EQ(seen.size(), 113u);
  EXPECT_FALSE(seen.contains(KeyChainTimeRecorder));
}

TEST(GetBooleanValue, ReadsBooleansAndBooleanTexts) {
  struct Case {
    const char* name;
    std::optional<std::any> value;
    bool def;
    bool want;
  };
  const Case cases[] = {
      {"absent key gives the default", std::nullopt, true, true},
      {"true", std::any(true), false, true},
      {"false", std::any(false), true, false},
      {"text 1", std::any(std::string("1")), false, true},
      {"text t", std::any(std::string("t")), false, true},
      {"text T", std::any(std::string("T")), false, true},
      {"text TRUE", std::any(std::string("TRUE")), false, true},
      {"text True", std::any(std::string("True")), false, true},
      {"text true", std::any(std::string("true")), false, true},
      {"text 0", std::any(std::string("0")), true, false},
      {"text False", std::any(std::string("False")), true, false},
      {"text yes is false even with default true", std::any(std::string("yes")), true, false},
      {"empty text is false", std::any(std::string()), true, false},
      {"an integer gives the default", std::any(1), true, true},
      {"an integer gives the default (false)", std::any(1), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Values v;
    if (c.value) v["k"] = *c.value;
    EXPECT_EQ(GetBooleanValue(v, "k", c.def), c.want);
  }
  EXPECT_TRUE(GetBooleanValue({}, "k", true));
}

std::string Words(size_t n) {
  std::string s = "x";
  for (size_t i = 1; i < n; ++i) s += " x";
  return s;
}

TEST(GetUserInputQuery, FencesTheCodeAndShortensLongCode) {
  EXPECT_EQ(GetUserInputQuery(Json{{"text", "why"}}), "why");
  EXPECT_EQ(GetUserInputQuery(Json{{"text", "why"}, {"code", "int a;"}, {"language", "c"}}), "why\n ```c\nint a;\n```");
  EXPECT_EQ(GetUserInputQuery(Json("not a map")), "");

  // 499 bytes of code stay whole whatever their token count.
  std::string dense(499, '\x01');
  ASSERT_GE(agent_graph::tokenizer::CalDravoTokenCount(dense), 1);
  EXPECT_EQ(GetUserInputQuery(Json{{"text", "t"}, {"code", dense}}), "t\n ```\n" + dense + "\n```");

  // Code over 2000 tokens loses 100-byte steps from its end until it is under the limit.
  const std::string code = Words(3000);
  const std::string q = GetUserInputQuery(Json{{"text", "t"}, {"code", code}});
  const std::string kept = q.substr(std::string("t\n ```\n").size(), q.size() - std::string("t\n ```\n").size() - 4);
  EXPECT_EQ(code.substr(0, kept.size()), kept);
  EXPECT_LT(agent_graph::tokenizer::CalDravoTokenCount(kept), 2000);
  EXPECT_GE(agent_graph::tokenizer::CalDravoTokenCount(code.substr(0, kept.size() + 100)), 2000);
  EXPECT_EQ((code.size() - kept.size()) % 100, 0u);
}

TEST(GetUserInputQuery, TrimCodeCutsTheFencedBlock) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"```go\nx\n``` after", "```go\nx\n``` after"},  // a fence at the start stays
      {"before ```a``` after", "before  after"},
      {"before ```a``` mid ```b``` after", "before  after"},
      {"only ``` one fence", "only ``` one fence"},
      {"no fence", "no fence"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUserInputQueryTrimCode(Json{{"text", c.text}}), c.want) << c.text;
}

TEST(PreferredLanguage, RemoteAgentsDefaultToEnglish) {
  EXPECT_EQ(GetPreferredLanguageForRemoteAgent(Json::object()), "en");
  EXPECT_EQ(GetPreferredLanguageForRemoteAgent(Json{{"preferredLanguage", "zh"}}), "zh");
  EXPECT_EQ(GetPreferredLanguage(Json::object()), "");
}

TEST(TimeRecorder, KeepsTheLastTimeOfEachChainAndTheExtras) {
  TimeRecorder r;
  r.Record("A", std::chrono::milliseconds(5));
  r.Record("A", std::chrono::milliseconds(7));
  r.Record("B", std::chrono::milliseconds(0));
  r.RecordExtra("note", "x");
  EXPECT_EQ(r.Export(), (std::map<std::string, std::string>{{"A", "7"}, {"B", "0"}, {"note", "x"}}));
}

TEST(RequirementAnalysisResult, OnlyANoIsNoCodeChange) {
  auto modify = [](const char* v) {
    RequirementAnalysisResult r;
    r.code_modify = v;
    return r.IsCodeModify();
  };
  for (const char* v : {"", "YES", "yes", "maybe"}) EXPECT_TRUE(modify(v)) << v;
  for (const char* v : {"NO", "no"}) EXPECT_FALSE(modify(v)) << v;
}

}  // namespace
}  // namespace kemor::chat::chains::common

namespace kemor::chat::chains::common {
namespace {

// The head cut as the rule states it: one exact count per step.
std::string ReferenceHeadCut(std::string_view text, int64_t minLength, int64_t step, int64_t limit) {
  int64_t keep = static_cast<int64_t>(text.size());
  while (keep >= minLength && keep >= step &&
         agent_graph::tokenizer::CalDravoTokenCount(::kemor::util::TruncateUtf8(text, static_cast<size_t>(keep))) >= limit) {
    keep -= step;
  }
  return std::string(::kemor::util::TruncateUtf8(text, static_cast<size_t>(keep)));
}

TEST(HeadCutToTokenLimit, CountingOnceCutsWhereCountingEveryStepCuts) {
  std::string code, oneLine, spaces, wide;
  for (int i = 0; i < 800; ++i) code += "    total_" + std::to_string(i) + " += f(x_" + std::to_string(i % 7) + ");\n\n";
  for (int i = 0; i < 3000; ++i) oneLine += "word" + std::to_string(i % 13) + (i % 5 ? " " : ", ");
  for (int i = 0; i < 300; ++i) spaces += "a" + std::string(static_cast<size_t>(i % 40), ' ') + "\r\n" + std::string(7, ' ');
  for (int i = 0; i < 2000; ++i) wide += i % 3 ? "é中" : " 文字\n";
  struct Case {
    const char* name;
    const std::string& text;
    int64_t minLength, step, limit;
  };
  const Case cases[] = {
      {"code lines", code, 100, 97, 1500}, {"code lines, big steps", code, 0, 600, 4000},
      {"one long line", oneLine, 10, 101, 900}, {"runs of blanks and line breaks", spaces, 0, 33, 700},
      {"multi-byte text", wide, 0, 50, 800},   {"limit above the whole text", code, 0, 100, 1000000},
      {"min length stops the cut", code, 20000, 500, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeadCutToTokenLimit(c.text, c.minLength, c.step, c.limit), ReferenceHeadCut(c.text, c.minLength, c.step, c.limit));
  }
}

TEST(CalRelCodeChunkPath, PathsUnderTheWorkspaceBecomeRelative) {
  std::vector<lang::definition::CodeChunk> chunks = {
      {"a", "/w/src/a.go", 1, 2}, {"b", "/w/b.go", 0, 0}, {"c", "rel/c.go", 3, 4}, {"d", "/other/d.go", 0, 0}};
  auto out = CalRelCodeChunkPath("/w", chunks);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].FilePath, "src/a.go");
  EXPECT_EQ(out[0].StartLine, 1u);
  EXPECT_EQ(out[1].FilePath, "b.go");
  EXPECT_EQ(out[2].FilePath, "rel/c.go");  // a relative path has no relation to an absolute root
  EXPECT_EQ(out[3].FilePath, "../other/d.go");
  EXPECT_EQ(chunks[0].FilePath, "/w/src/a.go");  // copies: the input stays
  EXPECT_EQ(CalRelCodeChunkPath("", chunks)[0].FilePath, "/w/src/a.go");
}

TEST(BuildRetrievalChunks, DocumentsFirstThenCode) {
  std::vector<definition::Document> docs(4);
  docs[0].PageContent = "doc0";
  docs[0].Metadata = {{"origin_file_name", "guide.md"}, {"fileName", "x.md"},
                      {"loaderMetadata", Json{{"title", "Guide"}}.dump()}};
  docs[1].Metadata = {{"origin_file_name", ""}, {"fileName", "f.md"}, {"loaderMetadata", "{broken"}};
  docs[2].Metadata = {{"loaderMetadata", Json{{"title", ""}}.dump()}};
  docs[3].Metadata = {{"origin_file_name", 7}};
  std::vector<lang::definition::CodeChunk> code = {{"int x;", "src/x.c", 5, 9}};
  auto out = BuildRetrievalChunks(docs, code);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].Title, "Guide");
  EXPECT_EQ(out[0].Path, "guide.md");
  EXPECT_EQ(out[0].FileName, "guide.md");
  EXPECT_EQ(out[0].Content, "doc0");
  EXPECT_EQ(out[1].Title, "无标题");
  EXPECT_EQ(out[1].FileName, "f.md");
  EXPECT_EQ(out[2].Title, "");  // an empty title is still the title
  EXPECT_EQ(out[3].FileName, "");
  EXPECT_EQ(out[3].Title, "无标题");
  EXPECT_EQ(out[4].Title, "");
  EXPECT_EQ(out[4].FileName, "");
  EXPECT_EQ(out[4].Path, "src/x.c");
  EXPECT_EQ(out[4].Content, "int x;");
  EXPECT_EQ(out[4].StartLine, 5u);
  EXPECT_EQ(out[4].EndLine, 9u);
}

TEST(ChatProcessDescriptionLocale, OnlyEnglishAndChinese) {
  ChatProcessDescriptionLocale l;
  EXPECT_EQ(l.Translate("fr", "step_refine_query"), "");
  EXPECT_EQ(l.Translate("", "step_refine_query"), "");
  // Without a loaded catalogue the key itself comes back.
  EXPECT_FALSE(l.Translate("en", "step_refine_query").empty());
  EXPECT_FALSE(l.Translate("zh", "step_refine_query").empty());
}

}  // namespace
}  // namespace kemor::chat::chains::common
