#include "util/frontmatter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-graph/definition/message.h"

namespace kemor::util {
namespace {

using agent_graph::definition::ToolError;
using Map = std::map<std::string, nlohmann::json>;

TEST(ParseFrontmatter, Splits) {
  struct C {
    std::string doc, front, body;
  };
  for (const C& c : {
           C{"---\nname: x\n---\n", "name: x", ""},
           C{"---\nname: x\n---", "name: x", ""},
           C{"\n  \n---\na: 1\nb: 2\n---\nbody one\n\nbody two\n", "a: 1\nb: 2", "body one\n\nbody two"},
           C{"---\r\na: 1\r\n---\r\nline\r\nnext\r\n", "a: 1", "line\nnext"},
           C{"---\n---\n--- \n", "", "--- "},
       }) {
    auto r = ParseFrontmatter(c.doc);
    ASSERT_TRUE(r) << c.doc << ": " << r.error().String();
    EXPECT_EQ(r->Frontmatter, c.front) << c.doc;
    EXPECT_EQ(r->Body, c.body) << c.doc;
  }
}

TEST(ParseFrontmatter, Errors) {
  std::string longLine(64 * 1024, 'x');
  struct C {
    std::string doc, code, msg;
  };
  for (const C& c : {
           C{" ---\nname: x\n---\n", "INVALID_PARAMETER", "expected YAML frontmatter starting with '---', got:  ---"},
           C{"# title\n", "INVALID_PARAMETER", "expected YAML frontmatter starting with '---', got: # title"},
           C{"---\nname: x\n", "INVALID_PARAMETER", "YAML frontmatter not properly closed with '---'"},
           C{"", "INVALID_PARAMETER", "YAML frontmatter not properly closed with '---'"},
           C{"\n\n", "INVALID_PARAMETER", "YAML frontmatter not properly closed with '---'"},
           C{"---\n" + longLine + "\n---\n", "INVALID_PARAMETER", "YAML frontmatter not properly closed with '---'"},
           C{"---\na: 1\n---\n" + longLine + "\n", "INTERNAL_ERROR", "error reading content: token too long"},
       }) {
    auto r = ParseFrontmatter(c.doc);
    ASSERT_FALSE(r) << c.doc.substr(0, 40);
    const ToolError* te = r.error().As<ToolError>();
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->ErrorCode, c.code);
    EXPECT_EQ(te->ErrorMsg, c.msg);
    EXPECT_EQ(r.error().String(), "tool error code: " + c.code + ", msg: " + c.msg);
  }
  // The longest accepted line.
  EXPECT_TRUE(ParseFrontmatter("---\n" + std::string(64 * 1024 - 1, 'y') + "\n---\n"));
}

TEST(FormatParseFrontmatter, Yaml) {
  Map m{{"kept", 1}};
  ASSERT_TRUE(FormatParseFrontmatter("name: x\ncount: 3\nratio: 0.5\non: true\nq: \"5\"\nnone:\ntools:\n  - Read\n  - Grep\nnested:\n  a: 1", m));
  EXPECT_EQ(m["kept"], 1);
  EXPECT_EQ(m["name"], "x");
  EXPECT_EQ(m["count"], 3);
  EXPECT_EQ(m["ratio"], 0.5);
  EXPECT_EQ(m["on"], true);
  EXPECT_EQ(m["q"], "5");
  EXPECT_TRUE(m["none"].is_null());
  EXPECT_EQ(m["tools"], nlohmann::json::array({"Read", "Grep"}));
  EXPECT_EQ(m["nested"], nlohmann::json::parse(R"({"a":1})"));
}

TEST(FormatParseFrontmatter, LineReader) {
  // Each text has a value with ": " in it, so the YAML reader rejects it.
  const std::string colon = "z: a: b\n";
  struct C {
    std::string text;
    Map want;
  };
  const std::vector<C> cases = {
      {"name: reviewer\ndescription: Use this: when needed\ntools:\n  - Read\n  - Grep",
       Map{{"name", "reviewer"}, {"description", "Use this: when needed"}, {"tools", nlohmann::json::array({"Read", "Grep"})}}},
      {colon + "a: \"5\"\nb: 'true'\nc: 1.5\nd: True\ne:\nf: ''\ng: \"\nh: -7",
       Map{{"z", "a: b"}, {"a", 5}, {"b", true}, {"c", 1.5}, {"d", "True"}, {"e", nullptr}, {"f", ""}, {"g", "\""}, {"h", -7}}},
      {colon + "block: |\n  line one\n  line two: x\n\n  line three\nafter: 1",
       Map{{"z", "a: b"}, {"block", "line one\nline two: x\nline three\n"}, {"after", 1}}},
      {colon + "block: >\n  line one\n  line two: x\n\n  line three",
       Map{{"z", "a: b"}, {"block", "line one line two: x line three\n"}}},
      {colon + "empty: |\nnext: 2", Map{{"z", "a: b"}, {"empty", "\n"}, {"next", 2}}},
      {colon + "key:\n  stray indented text", Map{{"z", "a: b"}, {"key", nullptr}}},
      {colon + "- name: x", Map{{"z", "a: b"}, {"- name", "x"}}},
      {colon + ": nothing\nlist:\n  - a: 1\n  - 2", Map{{"z", "a: b"}, {"list", nlohmann::json::array({"a: 1", 2})}}},
      {colon + "  nested: 1\nbig: 99999999999999999999\nhex: 0x10\ninf: inf",
       Map{{"z", "a: b"}, {"nested", 1}, {"big", 1e20}, {"hex", "0x10"}, {"inf", std::numeric_limits<double>::infinity()}}},
  };
  for (const auto& c : cases) {
    Map m{{"old", 1}};
    auto s = FormatParseFrontmatter(c.text, m);
    ASSERT_TRUE(s) << c.text << ": " << s.error().String();
    EXPECT_EQ(nlohmann::json(m).dump(), nlohmann::json(c.want).dump()) << c.text;
  }
}

TEST(FormatParseFrontmatter, NoSettings) {
  Map m{{"old", 1}};
  auto s = FormatParseFrontmatter("  just text\n", m);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().String(), "failed to parse frontmatter: just text");
  EXPECT_EQ(m, (Map{{"old", 1}}));
  // Whitespace only is an empty YAML document: nothing added.
  ASSERT_TRUE(FormatParseFrontmatter("  \n", m));
  EXPECT_EQ(m, (Map{{"old", 1}}));
  // A line with nothing before its colon counts as a setting line: no error, nothing stored.
  ASSERT_TRUE(FormatParseFrontmatter("just text\n: a: b", m));
  EXPECT_TRUE(m.empty());
}

}  // namespace
}  // namespace kemor::util
