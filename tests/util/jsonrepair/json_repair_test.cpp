#include "util/jsonrepair/json_repair.h"

#include <gtest/gtest.h>

#include "util/fake_flags.h"

namespace kemor::util::jsonrepair {
namespace {

struct Case {
  std::string in, out;
};

class JsonRepairTest : public ::testing::Test {
 protected:
  void SetRate(const char* r) { flags_.stored = {{"client.edit.file.json.fix.rate", r}}; }

 private:
  testing::FakeFlags flags_;
};

TEST_F(JsonRepairTest, GeneralRepairs) {
  SetRate("0");
  const std::string lsq = "\xE2\x80\x98", rsq = "\xE2\x80\x99";
  for (const Case& c : {
           Case{"{name: 'John', age: 30", R"({"name": "John", "age": 30})"},
           Case{"[1, 2, 3,", "[1, 2, 3]"},
           Case{"{a:1,}", R"({"a":1})"},
           Case{R"({"a": "b",)", R"({"a": "b"})"},
           Case{R"({"a": 1 "b": 2})", R"({"a": 1, "b": 2})"},
           Case{"[1, 2 3]", "[1, 2, 3]"},
           Case{"{'a': True, 'b': None}", R"({"a": true, "b": null})"},
           Case{R"({"a": undefined})", R"({"a": null})"},
           Case{R"({"a": NaN})", R"({"a": "NaN"})"},
           Case{R"({"a" 1})", R"({"a": 1})"},
           Case{R"({"a":})", R"({"a":null})"},
           Case{R"({"a")", R"({"a":null})"},
           Case{"[1,2,...]", "[1,2]"},
           Case{R"({"a": 1, ...})", R"({"a": 1 })"},
           Case{R"({"a":"x" + "y"})", R"({"a":"xy"})"},
           Case{R"("a"+"b"+"c")", R"("abc")"},
           Case{R"({"a":"x"+})", R"({"a":"x"})"},
           Case{R"(["hello, world])", R"(["hello", "world"])"},
           Case{R"({"a": "b, "c": "d"})", R"({"a": "b", "c": "d"})"},
           Case{R"({"a": "hello world})", R"({"a": "hello world"})"},
           Case{R"({"msg": "he said "hi" ok"})", R"({"msg": "he said \"hi\" ok"})"},
           Case{R"({'a': 'He said "hi"'})", R"({"a": "He said \"hi\""})"},
           Case{lsq + "it" + rsq + "s" + rsq, R"("it\"s")"},
           Case{"'it" + rsq + "s'", "\"it" + rsq + "s\""},
           Case{R"({"a":007})", R"({"a":"007"})"},
           Case{R"({"a": 2.})", R"({"a": 2.0})"},
           Case{R"({"a": -})", R"({"a": -0})"},
           Case{R"({"a": 1e})", R"({"a": 1e0})"},
           Case{R"({"a": -x})", R"({"a": "-x"})"},
           Case{R"({"a": .5})", R"({"a": .5})"},
           Case{R"("abc\qdef")", R"("abcqdef")"},
           Case{R"("a\u12")", R"("a\u12")"},
           Case{"\"a\nb\tc\"", R"("a\nb\tc")"},
           Case{R"(callback({"a":1});)", R"({"a":1})"},
           Case{R"(NumberLong("2"))", R"("2")"},
           Case{R"({"a": "x"/*c*/, "b": 1})", R"({"a": "x", "b": 1})"},
           Case{"[1, 2] // done", "[1, 2] "},
           Case{"/* a */ /* b */ 1", "  1"},
           Case{"/* a *//* b */ 1", R"("/* b */ 1")"},
           Case{"{\"a\":1}\n{\"b\":2}", "[\n{\"a\":1},\n{\"b\":2}\n]"},
           Case{"{\"a\":1},\n{\"b\":2},", "[\n{\"a\":1},\n{\"b\":2}\n]"},
           Case{"1\n2\n3", "[\n1,\n2,\n3\n]"},
           Case{R"({"a":1}})", R"({"a":1})"},
           Case{"[1, 2, 3] ]", "[1, 2, 3] "},
           Case{"[1,,2]", "[\n[1],2\n]"},
           Case{"[\\5]", "[5]"},
           Case{R"({"a": \)", R"({"a": null})"},
           Case{"  {\"a\": 1}  ", "  {\"a\": 1}  "},
           Case{"\xC2\xA0[1]", " [1]"},
       }) {
    auto r = JSONRepair(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << " -> " << r.error().String();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST_F(JsonRepairTest, Failures) {
  SetRate("0");
  struct Fail {
    std::string in, msg;
    bool end;
  };
  for (const Fail& f : {
           Fail{"", "unexpected end of json string at position 0", true},
           Fail{"\\", "unexpected end of json string at position 1", true},
           Fail{R"({"a":1} {"b":2})", "unexpected character: '{' at position 8", false},
           Fail{R"({"a":1} x)", "unexpected character: 'x' at position 8", false},
           Fail{R"("abc" + 1)", "unexpected character: '1' at position 8", false},
           Fail{R"({"a": "x" "y"})", "unexpected end of json string at position 14", true},
           Fail{R"({"a": 1}</invoke>)", "unexpected character: '<' at position 8", false},
       }) {
    auto r = JSONRepair(f.in);
    ASSERT_FALSE(r.has_value()) << f.in << " -> " << *r;
    EXPECT_EQ(r.error().String(), f.msg) << f.in;
    EXPECT_EQ(IsUnexpectedEnd(r.error()), f.end);
    EXPECT_EQ(IsUnexpectedCharacter(r.error()), !f.end);
  }
}

TEST_F(JsonRepairTest, DeepNestingFailsInsteadOfOverflowing) {
  SetRate("0");
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    std::string deep;
    for (int k = 0; k < 200000; ++k) deep += open;
    auto r = JSONRepair(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(IsUnexpectedCharacter(r.error()));
  }
  std::string chain = "\"a\"";
  for (int k = 0; k < 100000; ++k) chain += "+\"b\"";
  EXPECT_FALSE(JSONRepair(chain).has_value());
  // Nesting within the limit still repairs.
  std::string ok(100, '[');
  auto r = JSONRepair(ok);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::string(100, '[') + std::string(100, ']'));
}

TEST_F(JsonRepairTest, EditFieldFixes) {
  SetRate("100");
  for (const Case& c : {
           Case{R"({"file_path": "a.txt", "original_text": "say "hi"", "new_text": "say "bye""})",
                R"({"file_path": "a.txt", "original_text": "say \"hi\"", "new_text": "say \"bye\""})"},
           Case{R"({"file_path": "a.txt", "file_content": "hello world)",
                R"({"file_path": "a.txt", "file_content": "hello world"})"},
           Case{R"({"file_path": "a.txt", "file_content": "hello world")",
                R"({"file_path": "a.txt", "file_content": "hello world"})"},
           Case{R"({"file_path": "a.txt", "file_content": "say \")",
                R"({"file_path": "a.txt", "file_content": "say \""})"},
           Case{R"({"file_path": "a.txt", "new_text">abc", "original_text">def"})",
                R"({"file_path": "a.txt", "new_text":"abc", "original_text":"def"})"},
           Case{R"({"a": 1}</invoke>)", R"({"a": 1})"},
           Case{R"({"a": 1</invoke>})", R"({"a": 1})"},
           Case{R"({"valid": [1, {"x": "y"}]})", R"({"valid": [1, {"x": "y"}]})"},
       }) {
    auto r = JSONRepair(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << " -> " << r.error().String();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST_F(JsonRepairTest, TruncatedModelOutputDecodesAfterRepair) {
  SetRate("0");
  const std::string full = R"({"command": "ls -la", "args": ["a", "b"], "opts": {"deep": true, "n": 12.5}})";
  for (size_t cut = 1; cut < full.size(); ++cut) {
    auto r = JSONRepair(full.substr(0, cut));
    if (!r.has_value()) continue;  // a few cuts (inside a key) give text that is not JSON; never a crash
    nlohmann::json j = nlohmann::json::parse(*r, nullptr, false);
    if (full[cut - 1] != '\\') {
      EXPECT_FALSE(j.is_discarded()) << full.substr(0, cut) << " -> " << *r;
    }
  }
}

}  // namespace
}  // namespace kemor::util::jsonrepair
