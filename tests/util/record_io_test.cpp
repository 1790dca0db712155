#include "util/record_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kemor::util::record {
namespace {

struct Part {
  std::string name;
  int count = 0;
  KEMOR_FIELDS(io("name", s.name); io.opt("count", s.count);)
};
KEMOR_RECORD(Part);
KEMOR_RECORD_JSON(Part)

struct Account {
  std::string userName;
  std::string token;
  int status = 0;
  int8_t small = 0;
  double weight = 0;
  bool active = false;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  std::vector<Part> parts;
  std::optional<Part> extra;
  std::optional<bool> agreed;
  Json meta;
  Json raw;
  KEMOR_FIELDS(io("userName", s.userName); io.secret("token", s.token); io("status", s.status); io("small", s.small);
               io("weight", s.weight); io("active", s.active); io("tags", s.tags); io("labels", s.labels);
               io("parts", s.parts); io("extra", s.extra); io.opt("agreed", s.agreed); io("meta", s.meta);
               io.any("raw", s.raw);)
};
KEMOR_RECORD(Account);
KEMOR_RECORD_JSON_LOOSE(Account)

// The strict flavour, on the same kind of list.
struct Strict {
  std::string name;
  std::vector<int> ids;
  double weight = 0;
  KEMOR_FIELDS(io("name", s.name); io("ids", s.ids); io.opt("weight", s.weight);)
};
KEMOR_RECORD(Strict);
KEMOR_RECORD_JSON(Strict)

// A loose record that embeds a strict one, with objects written as {} or only with members.
struct Envelope : Strict {
  Json data;
  Json outputs;
  std::optional<std::vector<std::string>> features;
  KEMOR_FIELDS(io.embed(As<Strict>(s)); io.object("data", s.data); io.members("outputs", s.outputs);
               io.opt("features", s.features);)
};
KEMOR_RECORD(Envelope);
KEMOR_RECORD_JSON_LOOSE(Envelope)

// Configuration file records: a node that must be an object, and one that is skipped when it is not.
struct FileNode {
  std::string host;
  int64_t port = 0;
  KEMOR_FIELDS(io.opt("host", s.host); io("port", s.port);)
};
KEMOR_RECORD(FileNode);
KEMOR_RECORD_JSON_FILE(FileNode, "node must be an object")

struct FileHints {
  std::string note;
  KEMOR_FIELDS(io("note", s.note);)
};
KEMOR_RECORD(FileHints);
KEMOR_RECORD_JSON_FILE(FileHints, nullptr)

struct FileRoot {
  std::string name;
  bool on = false;
  int64_t count = 0;
  std::map<std::string, std::string> labels;
  std::optional<FileNode> main;
  std::map<std::string, std::optional<FileNode>> nodes;
  FileHints hints;
  KEMOR_FIELDS(io("name", s.name); io("on", s.on); io("count", s.count); io("labels", s.labels); io.opt("main", s.main);
               io.opt("nodes", s.nodes); io("hints", s.hints);)
};
KEMOR_RECORD(FileRoot);
KEMOR_RECORD_JSON_FILE(FileRoot, "root must be an object")

// Strict entries beyond io/io.opt: lists written as arrays, objects only with members, an exact-case key,
// an optional JSON value left out when null.
struct Shaped {
  std::vector<Part> parts;
  std::map<std::string, std::string> params;
  Json extra;
  Json Result;
  std::optional<Json> note;
  KEMOR_FIELDS(io.list("parts", s.parts); io.list("params", s.params); io.members("extra", s.extra);
               io.exact("Result", s.Result); io.opt("note", s.note);)
};
KEMOR_RECORD(Shaped);
KEMOR_RECORD_JSON_TOLERANT(Shaped)

// Keys read only by their exact case.
struct ExactKeys {
  std::string name;
  int64_t size = 0;
  KEMOR_FIELDS(io("name", s.name); io("size", s.size);)
};
KEMOR_RECORD(ExactKeys);
KEMOR_RECORD_JSON_EXACT(ExactKeys)

TEST(RecordIoTest, FileReadNamesTheFieldThatDoesNotFit) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":5})", "cannot unmarshal number into field name of type string"},
      {R"({"on":"true"})", "cannot unmarshal string into field on of type bool"},
      {R"({"count":2.5})", "cannot unmarshal number into field count of type int"},
      {R"({"count":"2"})", "cannot unmarshal string into field count of type int"},
      {R"({"labels":[1]})", "cannot unmarshal array into field labels of type map[string]string"},
      {R"({"labels":{"a":"x","b":1}})", "cannot unmarshal number into field labels of type string"},
      {R"({"labels":{"a":null}})", "cannot unmarshal null into field labels of type string"},
      {R"({"main":"x"})", "node must be an object"},
      {R"({"main":{"port":true}})", "cannot unmarshal boolean into field port of type int"},
      {R"({"nodes":[]})", "nodes must be an object"},
      {R"({"nodes":{"a":3}})", "node must be an object"},
      {R"({"hints":{"note":1}})", "cannot unmarshal number into field note of type string"},
      {R"([])", "root must be an object"},
      {R"("root")", "root must be an object"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    FileRoot r;
    try {
      Json::parse(tc.json).get_to(r);
      ADD_FAILURE() << "read without an error";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), tc.error);
    }
  }
}

TEST(RecordIoTest, FileReadAndWrite) {
  FileRoot r;
  r.name = "old";
  r.count = 4;
  Json::parse(R"({"NAME":"n","on":true,"count":null,"labels":{"a":"x"},"main":{"Port":8},)"
              R"("nodes":{"a":{"host":"h","port":1},"b":null},"hints":"ignored","other":[1]})")
      .get_to(r);
  EXPECT_EQ(r.name, "n");
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.count, 4);  // null leaves the field
  EXPECT_EQ(r.labels, (std::map<std::string, std::string>{{"a", "x"}}));
  ASSERT_TRUE(r.main.has_value());
  EXPECT_EQ(r.main->port, 8);
  ASSERT_EQ(r.nodes.size(), 2u);
  ASSERT_TRUE(r.nodes["a"].has_value());
  EXPECT_EQ(r.nodes["a"]->host, "h");
  EXPECT_FALSE(r.nodes["b"].has_value());
  EXPECT_EQ(r.hints.note, "");
  // Written as settings are: maps as objects, empty optional keys left out, an absent map entry as null.
  EXPECT_EQ(Json(r).dump(),
            R"({"name":"n","on":true,"count":4,"labels":{"a":"x"},"main":{"port":8},)"
            R"("nodes":{"a":{"host":"h","port":1},"b":null},"hints":{"note":""}})");
  EXPECT_EQ(Json(FileRoot{}).dump(), R"({"name":"","on":false,"count":0,"labels":{},"hints":{"note":""}})");
}

TEST(RecordIoTest, LooseEntriesForObjectsOptionalListsAndEmbeddedRecords) {
  struct Case {
    const char* name;
    std::function<void(Envelope&)> set;
    std::string want;
  };
  const Case cases[] = {
      {"zero record", [](Envelope&) {}, R"({"name":"","ids":null,"data":{}})"},
      {"empty optional list left out", [](Envelope& e) { e.features.emplace(); }, R"({"name":"","ids":null,"data":{}})"},
      {"optional list written when it has items", [](Envelope& e) { e.features = std::vector<std::string>{"a"}; },
       R"({"name":"","ids":null,"data":{},"features":["a"]})"},
      {"empty object left out", [](Envelope& e) { e.outputs = Json::object(); }, R"({"name":"","ids":null,"data":{}})"},
      {"objects with members written",
       [](Envelope& e) {
         e.name = "n";
         e.weight = 2;
         e.data = Json{{"k", 1}};
         e.outputs = Json{{"o", true}};
       },
       R"({"name":"n","ids":null,"weight":2,"data":{"k":1},"outputs":{"o":true}})"},
  };
  for (const auto& c : cases) {
    Envelope e;
    c.set(e);
    EXPECT_EQ(Json(e).dump(), c.want) << c.name;
  }

  auto back = Json::parse(R"({"NAME":"n","ids":[1],"data":{"k":1},"Outputs":{"o":1},"features":["a",2]})").get<Envelope>();
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(back.ids, (std::vector<int>{1}));
  EXPECT_EQ(back.data, (Json{{"k", 1}}));
  EXPECT_EQ(back.outputs, (Json{{"o", 1}}));
  EXPECT_EQ(back.features, (std::vector<std::string>{"a"}));
  // The embedded record keeps its own, strict reading; the loose fields leave a value of the wrong type.
  EXPECT_THROW(Json::parse(R"({"name":5})").get<Envelope>(), Json::type_error);
  auto loose = Json::parse(R"({"data":[1],"outputs":"x"})").get<Envelope>();
  EXPECT_TRUE(loose.data.is_null());
  EXPECT_TRUE(loose.outputs.is_null());
}

TEST(RecordIoTest, LooseWriteKeepsOrderAndWritesEmptyListsAsArrays) {
  Account a;
  a.userName = "me";
  a.weight = 2;
  EXPECT_EQ(Json(a).dump(),
            R"({"userName":"me","token":"","status":0,"small":0,"weight":2.0,"active":false,"tags":[],"labels":{},)"
            R"("parts":[],"extra":null,"meta":null,"raw":null})");
  a.agreed = false;
  EXPECT_EQ(Json(a)["agreed"], false);
}

TEST(RecordIoTest, LooseReadLeavesFieldsOfTheWrongType) {
  struct Case {
    const char* name;
    const char* json;
    void (*check)(const Account&);
  };
  const Case cases[] = {
      {"case-insensitive keys", R"({"USERNAME":"u","Status":3})",
       [](const Account& a) {
         EXPECT_EQ(a.userName, "u");
         EXPECT_EQ(a.status, 3);
       }},
      {"wrong types keep the old values", R"({"userName":5,"status":"3","active":1,"weight":"2","meta":[1]})",
       [](const Account& a) {
         EXPECT_EQ(a.userName, "old");
         EXPECT_EQ(a.status, 7);
         EXPECT_TRUE(a.active);
         EXPECT_EQ(a.weight, 1.5);
         EXPECT_EQ(a.meta, Json::object());
       }},
      {"fractions and out-of-range integers are ignored", R"({"status":2.5,"small":300})",
       [](const Account& a) {
         EXPECT_EQ(a.status, 7);
         EXPECT_EQ(a.small, 1);
       }},
      {"lists drop entries that do not convert, records stay", R"({"tags":["a",1,"b"],"parts":[{"name":"p"},3],)"
                                                               R"("labels":{"k":"v","n":1}})",
       [](const Account& a) {
         EXPECT_EQ(a.tags, (std::vector<std::string>{"a", "b"}));
         ASSERT_EQ(a.parts.size(), 2u);
         EXPECT_EQ(a.parts[0].name, "p");
         EXPECT_EQ(a.parts[1].name, "");
         EXPECT_EQ(a.labels, (std::map<std::string, std::string>{{"k", "v"}}));
       }},
      {"optionals take values of their type only", R"({"extra":{"name":"x"},"agreed":"yes"})",
       [](const Account& a) {
         ASSERT_TRUE(a.extra.has_value());
         EXPECT_EQ(a.extra->name, "x");
         EXPECT_FALSE(a.agreed.has_value());
       }},
      {"any takes null too", R"({"raw":null})", [](const Account& a) { EXPECT_TRUE(a.raw.is_null()); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Account a;
    a.userName = "old";
    a.status = 7;
    a.small = 1;
    a.active = true;
    a.weight = 1.5;
    a.meta = Json::object();
    a.raw = 1;
    Json::parse(tc.json).get_to(a);
    tc.check(a);
  }
}

TEST(RecordIoTest, PrintMasksSecrets) {
  Account a;
  a.userName = "me";
  a.token = "t0ken";
  a.extra = Part{"p", 2};
  std::string text = Print("Account", a);
  EXPECT_EQ(text,
            R"(Account{UserName: "me", Token: "***", Status: 0, Small: 0, Weight: 0, Active: false, Tags: [], )"
            R"(Labels: {}, Parts: [], Extra: {"name":"p","count":2}, Agreed: <nil>, Meta: null, Raw: null})");
  a.token.clear();
  EXPECT_NE(Print("Account", a).find(R"(Token: "")"), std::string::npos);
}

TEST(RecordIoTest, StrictReadRejectsWrongTypes) {
  Strict s;
  Json::parse(R"({"NAME":"n","ids":[1,2]})").get_to(s);
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.ids, (std::vector<int>{1, 2}));
  EXPECT_THROW(Json::parse(R"({"name":5})").get<Strict>(), Json::type_error);
  EXPECT_THROW(Json::parse(R"([1])").get<Strict>(), Json::type_error);
  EXPECT_EQ(Json(Strict{}).dump(), R"({"name":"","ids":null})");
  s.weight = 3;
  EXPECT_EQ(Json(s).dump(), R"({"name":"n","ids":[1,2],"weight":3})");
}

// Numbers held to their field's type when read strictly.
struct Counted {
  int32_t count = 0;
  bool on = false;
  double weight = 0;
  KEMOR_FIELDS(io("count", s.count); io("on", s.on); io("weight", s.weight);)
};
KEMOR_RECORD(Counted);
KEMOR_RECORD_JSON(Counted)

TEST(RecordIoTest, StrictReadHoldsNumbersToTheirFieldType) {
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {R"({"count":-7,"on":true,"weight":2})", true},
      {R"({"count":2147483647,"weight":0.5})", true},
      {R"({"count":1.5})", false},
      {R"({"count":true})", false},
      {R"({"count":"3"})", false},
      {R"({"count":2147483648})", false},
      {R"({"count":-2147483649})", false},
      {R"({"on":1})", false},
      {R"({"weight":"1"})", false},
  };
  for (const auto& c : cases) {
    Counted v;
    bool ok = true;
    try {
      Json::parse(c.in).get_to(v);
    } catch (const Json::type_error&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.in;
  }
  Counted v;
  Json::parse(R"({"count":-7,"on":true,"weight":2.5})").get_to(v);
  EXPECT_EQ(v.count, -7);
  EXPECT_TRUE(v.on);
  EXPECT_EQ(v.weight, 2.5);
  EXPECT_EQ(Json(v).dump(), R"({"count":-7,"on":true,"weight":2.5})");
}

// Values taken as they are: absent and null told apart through an optional.
struct Carrier {
  std::optional<Json> body;
  Json note;
  KEMOR_FIELDS(io.any("body", s.body); io.any("note", s.note);)
};
KEMOR_RECORD(Carrier);
KEMOR_RECORD_JSON(Carrier)

TEST(RecordIoTest, AnyValuesKeepNullApartFromAbsent) {
  struct Case {
    const char* in;
    std::optional<std::string> body;  // dump of the value; nullopt when absent
    std::string note;
  } cases[] = {
      {R"({})", std::nullopt, "null"},
      {R"({"body":null,"note":null})", "null", "null"},
      {R"({"Body":[1,{"a":2}],"note":"x"})", R"([1,{"a":2}])", R"("x")"},
  };
  for (const auto& c : cases) {
    auto v = Json::parse(c.in).get<Carrier>();
    EXPECT_EQ(v.body ? std::optional<std::string>(v.body->dump()) : std::nullopt, c.body) << c.in;
    EXPECT_EQ(v.note.dump(), c.note) << c.in;
  }
  EXPECT_EQ(Json(Carrier{}).dump(), R"({"body":null,"note":null})");
  EXPECT_EQ(Json(Carrier{Json::array(), "n"}).dump(), R"({"body":[],"note":"n"})");
  EXPECT_EQ(Print("Carrier", Carrier{}), "Carrier{Body: null, Note: null}");
}

struct Reported {
  std::string name;
  int64_t count = 0;
  int8_t small = 0;
  bool on = false;
  double weight = 0;
  std::vector<int> ids;
  Json raw;
  KEMOR_FIELDS(io("name", s.name); io("count", s.count); io("small", s.small); io("on", s.on); io("weight", s.weight);
               io("ids", s.ids); io.any("raw", s.raw);)
};

TEST(RecordIoTest, ReportingReadNamesTheFirstKeyOfTheWrongType) {
  struct Case {
    const char* in;
    std::string failed;  // the key reported; empty when the read succeeds
  } cases[] = {
      {R"({"name":"n","count":3,"small":-2,"on":true,"weight":1,"ids":[1],"raw":5})", ""},
      {R"({"NAME":"n","count":null,"raw":null})", ""},
      {R"({"name":5,"count":"x"})", "name"},
      {R"({"count":1.5})", "count"},
      {R"({"count":true})", "count"},
      {R"({"count":18446744073709551615})", "count"},
      {R"({"small":300})", "small"},
      {R"({"on":1})", "on"},
      {R"({"weight":"1"})", "weight"},
      {R"({"ids":{"a":1}})", "ids"},
      {R"({"ids":["a"]})", "ids"},
  };
  for (const auto& c : cases) {
    Reported r;
    std::vector<std::string> keys;
    bool ok = ReadReporting(Json::parse(c.in), r, [&](const char* key, const auto&) { keys.push_back(key); });
    EXPECT_EQ(ok, c.failed.empty()) << c.in;
    EXPECT_EQ(keys, c.failed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failed}) << c.in;
  }
  // reading stops at the failing key; the fields before it are read
  Reported r;
  EXPECT_FALSE(ReadReporting(Json::parse(R"({"name":"n","count":"x","on":true,"raw":1})"), r, [](const char*, const auto&) {}));
  EXPECT_EQ(r.name, "n");
  EXPECT_FALSE(r.on);
  EXPECT_TRUE(r.raw.is_null());
  // the failing field is handed over with its type
  std::string type;
  ReadReporting(Json::parse(R"({"on":"yes"})"), r, [&](const char*, const auto& field) {
    type = std::is_same_v<std::decay_t<decltype(field)>, bool> ? "bool" : "other";
  });
  EXPECT_EQ(type, "bool");
}

}  // namespace
}  // namespace kemor::util::record

namespace kemor::util::record {
namespace {

TEST(RecordIoTest, ShapedEntriesWriteAndRead) {
  struct Case {
    std::function<void(Shaped&)> set;
    const char* want;
  };
  const Case cases[] = {
      {[](Shaped&) {}, R"({"parts":[],"params":{},"Result":null})"},
      {[](Shaped& s) {
         s.parts = {{"a", 1}};
         s.params = {{"k", "v"}};
       },
       R"({"parts":[{"name":"a","count":1}],"params":{"k":"v"},"Result":null})"},
      {[](Shaped& s) { s.extra = Json::object(); }, R"({"parts":[],"params":{},"Result":null})"},
      {[](Shaped& s) { s.extra = Json::array({1}); }, R"({"parts":[],"params":{},"Result":null})"},
      {[](Shaped& s) { s.extra = Json{{"a", 1}}; }, R"({"parts":[],"params":{},"extra":{"a":1},"Result":null})"},
      {[](Shaped& s) { s.Result = 5; }, R"({"parts":[],"params":{},"Result":5})"},
      {[](Shaped& s) { s.note = Json(nullptr); }, R"({"parts":[],"params":{},"Result":null})"},
      {[](Shaped& s) { s.note = Json::object(); }, R"({"parts":[],"params":{},"Result":null,"note":{}})"},
  };
  for (const auto& c : cases) {
    Shaped v;
    c.set(v);
    Json j = v;
    EXPECT_EQ(j.dump(), c.want);
  }

  // "Result" only by its exact case, null included; other keys by any case.
  auto r = Json::parse(R"({"result":1,"PARTS":[{"name":"p"}],"Extra":{"x":2}})").get<Shaped>();
  EXPECT_TRUE(r.Result.is_null());
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "p");
  EXPECT_EQ(r.extra, Json({{"x", 2}}));
  Shaped held;
  held.Result = 3;
  from_json(Json::parse(R"({"Result":null})"), held);
  EXPECT_TRUE(held.Result.is_null());
  from_json(Json::parse(R"({"result":7})"), held);
  EXPECT_TRUE(held.Result.is_null());

  // A value that is not an object leaves the record as it is; a wrong type inside one is still an error.
  for (const char* text : {R"("x")", "[1]", "3", "null"}) {
    Shaped kept;
    kept.params = {{"k", "v"}};
    from_json(Json::parse(text), kept);
    EXPECT_EQ(kept.params.size(), 1u) << text;
  }
  EXPECT_THROW(Json::parse(R"({"parts":"x"})").get<Shaped>(), Json::exception);
  EXPECT_EQ(Print("Shaped", Shaped{{}, {{"k", "v"}}, Json{{"a", 1}}, 2, std::nullopt}),
            R"(Shaped{Parts: [], Params: {"k":"v"}, Extra: {"a":1}, Result: 2, Note: null})");
}

TEST(RecordIoTest, ExactKeysIgnoreOtherCases) {
  struct Case {
    const char* json;
    std::string name;
    int64_t size;
  };
  const Case cases[] = {
      {R"({"name":"n","size":3})", "n", 3},
      {R"({"Name":"n","SIZE":3})", "", 0},
      {R"({"NAME":"x","name":"n"})", "n", 0},
      {R"("text")", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = Json::parse(c.json).get<ExactKeys>();
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.size, c.size);
  }
  EXPECT_THROW(Json::parse(R"({"size":"3"})").get<ExactKeys>(), Json::exception);
  EXPECT_EQ(Json(ExactKeys{"n", 0}).dump(), R"({"name":"n","size":0})");
}

}  // namespace
}  // namespace kemor::util::record
