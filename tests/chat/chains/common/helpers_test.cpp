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

}  // namespace
}  // namespace kemor::chat::chains::common
