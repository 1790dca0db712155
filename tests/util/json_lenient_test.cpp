#include "util/json_lenient.h"

#include <gtest/gtest.h>

#include <limits>

#include "util/record.h"

namespace kemor::util {
namespace {

struct Inner {
  std::string Name;
  int64_t Count = 0;
  KEMOR_FIELDS(io("name", s.Name); io("count", s.Count);)
};

struct Input {
  int64_t N = 0;
  int8_t Small = 0;
  uint32_t U = 0;
  bool B = false;
  double F = 0;
  std::string S = "keep";
  std::vector<std::string> Tags;
  std::vector<int> Ids;
  std::array<int, 2> Pair{9, 9};
  std::map<std::string, int> Counts;
  Inner Sub;
  std::optional<int> Opt;
  std::unique_ptr<std::string> Ptr;
  nlohmann::ordered_json Any;
  std::string Hidden = "h";
  std::string Omit;
  KEMOR_FIELDS(io("n", s.N);
               io("small", s.Small);
               io("u", s.U);
               io("b", s.B);
               io("f", s.F);
               io("s", s.S);
               io("tags", s.Tags);
               io("ids", s.Ids);
               io("pair", s.Pair);
               io("counts", s.Counts);
               io("sub", s.Sub);
               io("opt", s.Opt);
               io("ptr", s.Ptr);
               io.any("any", s.Any);
               io("-", s.Hidden);  // never read
               io.opt("Omit", s.Omit);)
};

TEST(Unmarshal, LenientConversions) {
  struct C {
    const char* json;
    std::function<void(const Input&)> check;
  };
  const std::vector<C> cases = {
      {R"({"n":"42"})", [](const Input& v) { EXPECT_EQ(v.N, 42); }},
      {R"({"n":7.9})", [](const Input& v) { EXPECT_EQ(v.N, 7); }},
      {R"({"n":-7.9})", [](const Input& v) { EXPECT_EQ(v.N, -7); }},
      {R"({"small":"-128"})", [](const Input& v) { EXPECT_EQ(v.Small, -128); }},
      {R"({"u":"12"})", [](const Input& v) { EXPECT_EQ(v.U, 12u); }},
      {R"({"u":3.5})", [](const Input& v) { EXPECT_EQ(v.U, 3u); }},
      {R"({"b":"True"})", [](const Input& v) { EXPECT_TRUE(v.B); }},
      {R"({"b":0})", [](const Input& v) { EXPECT_FALSE(v.B); }},
      {R"({"b":0.0})", [](const Input& v) { EXPECT_FALSE(v.B); }},
      {R"({"b":2})", [](const Input& v) { EXPECT_TRUE(v.B); }},
      {R"({"f":"2.5e3"})", [](const Input& v) { EXPECT_EQ(v.F, 2500); }},
      {R"({"s":12})", [](const Input& v) { EXPECT_EQ(v.S, "12"); }},
      {R"({"s":2.5,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "2.5"); }},
      {R"({"s":true,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "true"); }},
      {R"({"s":1e21,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "1e+21"); }},
      {R"({"s":1500000.5,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "1.5000005e+06"); }},
      {R"({"s":123456.5,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "123456.5"); }},
      {R"({"s":0.00001,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "1e-05"); }},
      {R"({"s":1000000,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "1000000"); }},  // integer literal
      {R"({"s":null,"n":"1"})", [](const Input& v) { EXPECT_EQ(v.S, "keep"); }},
      {R"({"tags":"a, b ,c"})", [](const Input& v) { EXPECT_EQ(v.Tags, (std::vector<std::string>{"a", "b", "c"})); }},
      {R"({"tags":"[\"x\",\"y\"]"})", [](const Input& v) { EXPECT_EQ(v.Tags, (std::vector<std::string>{"x", "y"})); }},
      {R"({"tags":"x"})", [](const Input& v) { EXPECT_EQ(v.Tags, (std::vector<std::string>{"x"})); }},
      {R"({"tags":""})", [](const Input& v) { EXPECT_EQ(v.Tags, (std::vector<std::string>{""})); }},
      {R"({"ids":7})", [](const Input& v) { EXPECT_EQ(v.Ids, (std::vector<int>{7})); }},
      {R"({"ids":[1,"x",3]})", [](const Input& v) { EXPECT_EQ(v.Ids, (std::vector<int>{1, 0, 3})); }},
      {R"({"ids":"[4,5]"})", [](const Input& v) { EXPECT_EQ(v.Ids, (std::vector<int>{4, 5})); }},
      {R"({"pair":[1,"x",3],"n":"1"})", [](const Input& v) { EXPECT_EQ(v.Pair, (std::array<int, 2>{1, 9})); }},
      {R"({"pair":"[5]","n":"1"})", [](const Input& v) { EXPECT_EQ(v.Pair, (std::array<int, 2>{5, 9})); }},
      {R"({"counts":{"a":"1","b":"x"},"n":"1"})", [](const Input& v) { EXPECT_EQ(v.Counts, (std::map<std::string, int>{{"a", 1}})); }},
      {R"({"counts":"{\"c\":2}"})", [](const Input& v) { EXPECT_EQ(v.Counts, (std::map<std::string, int>{{"c", 2}})); }},
      {R"({"sub":"{\"name\":\"x\",\"count\":\"3\"}"})", [](const Input& v) { EXPECT_EQ(v.Sub.Count, 3); EXPECT_EQ(v.Sub.Name, "x"); }},
      {R"({"sub":{"name":5,"count":"4"}})", [](const Input& v) { EXPECT_EQ(v.Sub.Name, "5"); EXPECT_EQ(v.Sub.Count, 4); }},
      {R"({"opt":"5"})", [](const Input& v) { ASSERT_TRUE(v.Opt); EXPECT_EQ(*v.Opt, 5); }},
      {R"({"ptr":9,"n":"1"})", [](const Input& v) { ASSERT_TRUE(v.Ptr); EXPECT_EQ(*v.Ptr, "9"); }},
      {R"({"any":"raw","n":"1"})", [](const Input& v) { EXPECT_EQ(v.Any, "raw"); }},
      {R"({"Hidden":"x","-":"y","n":"1"})", [](const Input& v) { EXPECT_EQ(v.Hidden, "h"); }},
      {R"({"Omit":5})", [](const Input& v) { EXPECT_EQ(v.Omit, "5"); }},
      {R"("{\"n\":\"6\"}")", [](const Input& v) { EXPECT_EQ(v.N, 6); }},
      {R"({"n":3})", [](const Input& v) { EXPECT_EQ(v.N, 3); }},  // strict path
  };
  for (const auto& c : cases) {
    Input v;
    auto s = Unmarshal(c.json, v);
    ASSERT_TRUE(s) << c.json << ": " << s.error().String();
    c.check(v);
  }
  Input whole;
  ASSERT_TRUE(Unmarshal(R"("{\"a\":1}")", whole));  // a document sent as a JSON string
}

TEST(Unmarshal, Failures) {
  struct C {
    const char* json;
    const char* lenientPart;  // the text after "smart field parse error: "
  };
  for (const C& c : {
           C{R"({"n":"4x"})", R"(parsing "4x": invalid syntax)"},
           C{R"({"u":-1})", "negative value cannot be assigned to uint field"},
           C{R"({"u":"-1"})", R"(parsing "-1": invalid syntax)"},
           C{R"({"b":"yes"})", R"(parsing "yes": invalid syntax)"},
           C{R"({"b":[1]})", "cannot convert array to bool"},
           C{R"({"ids":"1,2"})", nullptr},
           C{R"({"ids":{"a":1}})", "cannot convert object to int"},
           // Out of range for the field's width: an error, never a wrapped value.
           C{R"({"small":300})", "value 300 is out of range for int8"},
           C{R"({"small":"-129"})", "value -129 is out of range for int8"},
           C{R"({"u":4294967296})", "value 4294967296 is out of range for uint32"},
           C{R"({"n":1e19})", "value 1e+19 is out of range for int64"},
           C{R"({"n":"9223372036854775808"})", R"(parsing "9223372036854775808": value out of range)"},
           C{R"(not json)", nullptr},
       }) {
    Input v;
    auto s = Unmarshal(c.json, v);
    ASSERT_FALSE(s) << c.json;
    const std::string& text = s.error().String();
    EXPECT_EQ(text.rfind("JSON unmarshal failed: standard library error: ", 0), 0u) << text;
    ASSERT_NE(s.error().As<UnmarshalError>(), nullptr);
    std::string sep = "; smart field parse error: ";
    size_t at = text.find(sep);
    ASSERT_NE(at, std::string::npos) << text;
    std::string lenient = text.substr(at + sep.size());
    if (c.lenientPart != nullptr) {
      EXPECT_EQ(lenient, c.lenientPart) << c.json;
    } else if (std::string(c.json) == "not json") {
      EXPECT_EQ(lenient.rfind("unable to parse JSON data: ", 0), 0u) << lenient;
    } else {
      EXPECT_EQ(lenient.rfind("cannot parse string as slice, err = ", 0), 0u) << lenient;
      EXPECT_GT(lenient.size(), 40u) << "the decoder's error follows: " << lenient;
    }
  }
}

TEST(Unmarshal, FirstErrorStopsTheLenientPass) {
  Input v;
  // Fields are walked in declaration order: n is set, small fails, s is not reached.
  auto s = Unmarshal(R"({"s":12,"small":999,"n":"5"})", v);
  ASSERT_FALSE(s);
  EXPECT_EQ(v.N, 5);
  EXPECT_EQ(v.S, "keep");
}

// A record that uses every kind of field-list entry.
struct Base {
  std::string Id;
  KEMOR_FIELDS(io("id", s.Id);)
};
struct Derived : Base {
  std::string Token;
  nlohmann::ordered_json Meta;
  nlohmann::ordered_json Extra;
  int Level = 0;
  KEMOR_FIELDS(io.embed(record::As<Base>(s)); io.secret("token", s.Token); io.object("meta", s.Meta);
               io.members("extra", s.Extra); io.opt("level", s.Level);)
};

TEST(Unmarshal, EveryFieldListEntry) {
  Derived v;
  ASSERT_TRUE(Unmarshal(R"({"id":7,"token":12,"meta":{"a":1},"extra":[1],"level":"3"})", v));
  EXPECT_EQ(v.Id, "7");
  EXPECT_EQ(v.Token, "12");
  EXPECT_EQ(v.Meta, nlohmann::ordered_json({{"a", 1}}));
  EXPECT_EQ(v.Extra, nlohmann::ordered_json::array({1}));
  EXPECT_EQ(v.Level, 3);
  Derived strict;
  ASSERT_TRUE(UnmarshalToObject(R"({"id":"i","level":2})", strict));
  EXPECT_EQ(strict.Id, "i");
  EXPECT_EQ(strict.Level, 2);
  EXPECT_FALSE(UnmarshalToObject(R"({"id":1})", strict));
}

TEST(Unmarshal, TargetNotARecord) {
  int n = 0;
  EXPECT_TRUE(Unmarshal("5", n));
  EXPECT_EQ(n, 5);
  auto s = Unmarshal(R"("5")", n);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().String().find("; smart field parse error: target must be a pointer to struct"), std::string::npos);
}

TEST(FixBasicJSONIssues, Table) {
  struct C {
    const char *in, *want;
  };
  for (const C& c : {
           C{R"(  "{\"a\":1}"  )", R"({"a":1})"},
           C{R"("[\"x\\\\y\"]")", R"(["x\\y"])"},
           C{R"("plain")", R"("plain")"},
           C{R"(")", R"(")"},
           C{" {} ", "{}"},
       }) {
    EXPECT_EQ(lenient::FixBasicJSONIssues(c.in), c.want) << c.in;
  }
}

struct Rec {
  std::string Z;
  std::string A;
};
void to_json(nlohmann::ordered_json& j, const Rec& r) { j = nlohmann::ordered_json{{"z", r.Z}, {"a", r.A}}; }

TEST(ToJsonStr, Forms) {
  EXPECT_EQ(ToJsonStr(std::optional<int>()), "");
  EXPECT_EQ(ToJsonStr(std::shared_ptr<int>()), "");
  EXPECT_EQ(ToJsonStr(std::optional<int>(3)), "3");
  EXPECT_EQ(ToJsonStr(nlohmann::json()), "null");
  EXPECT_EQ(ToJsonStr(Rec{"<b>&", "\xE2\x80\xA8"}), R"({"z":"\u003cb\u003e\u0026","a":"\u2028"})");
  EXPECT_EQ(ToJsonStr(std::map<std::string, int>{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
  EXPECT_EQ(ToJsonStr(std::vector<double>{1, std::numeric_limits<double>::quiet_NaN()}), "");
  EXPECT_EQ(ToJsonStr(std::string("\xFF")), "");
}

TEST(UnmarshalToObject, Strict) {
  Input v;
  EXPECT_TRUE(UnmarshalToObject(R"({"n":1,"tags":["a"],"unknown":2})", v));
  EXPECT_EQ(v.N, 1);
  EXPECT_FALSE(UnmarshalToObject(R"({"n":"1"})", v));
  EXPECT_FALSE(UnmarshalToObject(R"({"small":128})", v));
  EXPECT_FALSE(UnmarshalToObject("{", v));
  std::map<std::string, nlohmann::json> m;
  EXPECT_TRUE(UnmarshalToObject(R"({"x":[1]})", m));
  EXPECT_EQ(m["x"], nlohmann::json::array({1}));
}

}  // namespace
}  // namespace kemor::util
