// Request references: one entry per rule path, read once.
#include "memory/meta/references.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace kemor::memory::meta {
namespace {

TEST(RequestReferences, RulesOncePerPathAndReadingClears) {
  AddRuleReference("req-a", "style.md", "always_on", ".kemor/rules/style.md");
  AddRuleReference("req-a", "style.md", "manual", ".kemor/rules/style.md");  // the first entry stays
  AddRuleReference("req-a", "api.md", "model_decision", ".kemor/rules/api.md");
  AddRuleReference("req-b", "other.md", "glob", ".kemor/rules/other.md");
  AddRuleReference("", "x.md", "glob", ".kemor/rules/x.md");
  AddRuleReference("req-c", "x.md", "glob", "");

  auto a = GetRequestReferences("req-a");
  EXPECT_EQ(a.RuleCount, 2);
  ASSERT_EQ(a.RuleList.size(), 2u);
  bool sawStyle = false;
  for (const auto& r : a.RuleList) {
    if (r.RelativePath == ".kemor/rules/style.md") {
      sawStyle = true;
      EXPECT_EQ(r.TriggerType, "always_on");
    }
  }
  EXPECT_TRUE(sawStyle);
  EXPECT_EQ(a.MemoryCount, 0);
  EXPECT_EQ(GetRequestReferences("req-a").RuleCount, 0);  // read once
  EXPECT_EQ(GetRequestReferences("req-b").RuleCount, 1);
  EXPECT_EQ(GetRequestReferences("req-c").RuleCount, 0);
  EXPECT_EQ(GetRequestReferences("").RuleCount, 0);
  EXPECT_EQ(nlohmann::ordered_json(GetRequestReferences("none")).dump(),
            R"({"memory_count":0,"memory_list":null,"rule_count":0,"rule_list":null,"wiki_count":0,"wiki_list":null})");
}

TEST(RequestReferences, ParallelWritersOfOneRequest) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 50; ++i) AddRuleReference("req-p", "r", "manual", "p" + std::to_string((t * 50 + i) % 100));
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(GetRequestReferences("req-p").RuleCount, 100);
}

}  // namespace
}  // namespace kemor::memory::meta
