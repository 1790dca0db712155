#include "util/collection/linked_hash_map.h"

#include <gtest/gtest.h>

namespace kemor::util::collection {
namespace {

using RawMap = LinkedHashMap<std::string, nlohmann::ordered_json>;

std::vector<std::string> Keys(const RawMap& m) { return m.Keys(); }

TEST(LinkedHashMap, PutRemoveOrder) {
  LinkedHashMap<std::string, int> m;
  m.Put("a", 1);
  m.Put("b", 2);
  m.Put("c", 3);
  m.Remove("b");
  m.Remove("zz");
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m.Size(), 2u);
  m.Put("b", 4);
  m.Put("a", 5);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(m.Values(), (std::vector<int>{5, 3, 4}));
  EXPECT_EQ(m.Get("a"), std::make_pair(5, true));
  EXPECT_EQ(m.Get("b"), std::make_pair(4, true));
  EXPECT_EQ(m.Get("x"), std::make_pair(0, false));
  std::vector<std::string> seen;
  m.Range([&](const std::string& k, const int&) {
    seen.push_back(k);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  EXPECT_EQ(m.MarshalJSON().value(), R"({"a":5,"c":3,"b":4})");
  EXPECT_EQ((LinkedHashMap<std::string, int>().MarshalJSON().value()), "{}");
}

TEST(LinkedHashMap, DecodeKeepsDocumentOrder) {
  struct C {
    std::string in;
    std::vector<std::string> keys;
    std::string out;  // encoded again
  };
  for (const C& c : {
           C{R"({"b":{"x":[1,2]},"a":"p,q:r","c":3})", {"b", "a", "c"}, R"({"b":{"x":[1,2]},"a":"p,q:r","c":3})"},
           C{R"({"a":1,"b":2,"a":3})", {"a", "b"}, R"({"a":3,"b":2})"},
           C{R"({ "k\"1" : "[1,{2}]" , "z" : {"y":1,"x":"}"} })", {"k\"1", "z"}, R"({"k\"1":"[1,{2}]","z":{"y":1,"x":"}"}})"},
           C{R"({"e":"\\","f":"\\\"{"})", {"e", "f"}, R"({"e":"\\","f":"\\\"{"})"},
           C{"{}", {}, "{}"},
           C{"{ }", {}, "{}"},
           C{"null", {}, "{}"},
           C{R"({"h":"<&>"})", {"h"}, R"({"h":"\u003c\u0026\u003e"})"},
       }) {
    RawMap m;
    m.Put("stale", 1);
    auto s = m.UnmarshalJSON(c.in);
    ASSERT_TRUE(s) << c.in << ": " << s.error().String();
    EXPECT_EQ(Keys(m), c.keys) << c.in;
    EXPECT_EQ(m.MarshalJSON().value(), c.out) << c.in;
  }
  RawMap m;
  EXPECT_FALSE(m.UnmarshalJSON("[1]"));
}

struct Server {
  std::string Command;
  std::vector<std::string> Args;
};
void to_json(nlohmann::ordered_json& j, const Server& s) {
  j = nlohmann::ordered_json::object();
  if (!s.Command.empty()) j["command"] = s.Command;
  if (!s.Args.empty()) j["args"] = s.Args;
}
void from_json(const nlohmann::json& j, Server& s) {
  s.Command = j.value("command", "");
  s.Args = j.value("args", std::vector<std::string>{});
}

TEST(LinkedHashMap, RecordValues) {
  LinkedHashMap<std::string, Server> m;
  ASSERT_TRUE(m.UnmarshalJSON(R"({"zeta":{"command":"npx","args":["-y","z"]},"alpha":{"command":"uvx"}})"));
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(m.Get("zeta").first.Args, (std::vector<std::string>{"-y", "z"}));
  EXPECT_EQ(m.MarshalJSON().value(), R"({"zeta":{"command":"npx","args":["-y","z"]},"alpha":{"command":"uvx"}})");
  // A member whose value does not decode stops the decoding; earlier members stay.
  auto bad = m.UnmarshalJSON(R"({"a":{"command":"x"},"b":{"command":5},"c":{}})");
  EXPECT_FALSE(bad);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace kemor::util::collection
