#include "acp-sdk/api/meta.h"

#include <gtest/gtest.h>

#include "acp-sdk/util/ptr/ptr.h"

namespace kemor::acp_sdk::api {
namespace {

using Json = util::Json;

TEST(AcpMeta, NumbersConvertByWhereTheyCameFrom) {
  Meta wire = Json::parse(R"({"f":3.9,"neg":-2.7,"big":1e30,"i":7,"s":"12ab","letters":"ab","t":"true","b":true,"n":null})")
                  .get<Meta>();
  wire["s42"] = std::string("42");
  wire["word"] = util::Int{5};
  wire["i64"] = util::Int64{6};
  struct Case {
    const char* key;
    int64_t asInt;
    int64_t asInt64;
    double asFloat;
  };
  const Case cases[] = {
      {"f", 3, 3, 3.9},
      {"neg", -2, -2, -2.7},
      {"big", INT64_MAX, INT64_MAX, 1e30},
      {"i", 7, 7, 7},
      {"s", 12, 0, 0},
      {"s42", 42, 0, 0},
      {"letters", 0, 0, 0},
      {"word", 5, 5, 5},
      {"i64", 0, 6, 6},
      {"b", 0, 0, 0},
      {"n", 0, 0, 0},
      {"missing", 0, 0, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(GetInt(wire, tc.key), tc.asInt);
    EXPECT_EQ(GetInt64(wire, tc.key), tc.asInt64);
    EXPECT_DOUBLE_EQ(GetFloat64(wire, tc.key), tc.asFloat);
  }
  EXPECT_EQ(GetIntOrDefault(wire, "s42", 7), 42);
  EXPECT_EQ(GetInt64OrDefault(wire, "s42", 7), 7);
  EXPECT_EQ(GetIntOrDefault(wire, "letters", 9), 9);
  EXPECT_DOUBLE_EQ(GetFloat64OrDefault(wire, "missing", 1.5), 1.5);
  auto [zero, found] = util::GetNumberValue<double>(wire, "missing");
  EXPECT_EQ(zero, 0.0);
  EXPECT_FALSE(found);
}

TEST(AcpMeta, TextAndTruthValuesAreExact) {
  Meta m = Json::parse(R"({"t":"true","b":true,"s":"x"})").get<Meta>();
  EXPECT_FALSE(GetBool(m, "t"));
  EXPECT_EQ(GetString(m, "t"), "true");
  EXPECT_TRUE(GetBool(m, "b"));
  EXPECT_EQ(GetString(m, "b"), "");
  EXPECT_TRUE(GetBoolOrDefault(m, "s", true));
  EXPECT_EQ(GetStringOrDefault(m, "b", "d"), "d");
  Meta none;
  EXPECT_FALSE(GetBool(none, "b"));
  EXPECT_EQ(GetString(none, "s"), "");
  EXPECT_EQ(GetInt(none, "i"), 0);
  EXPECT_EQ(GetInt64OrDefault(none, "i", 4), 4);
}

TEST(AcpMeta, EngineIntegersAreWrittenAsNumbers) {
  Meta m;
  m["a"] = util::Int{3};
  m["b"] = util::Int64{-4};
  m["c"] = std::string("x");
  EXPECT_EQ(Json(m).dump(), R"({"a":3,"b":-4,"c":"x"})");
}

TEST(AcpUtilPtr, DerefGivesTheDefaultForNone) {
  std::optional<int> none;
  EXPECT_EQ(util::ptr::Deref(none, 5), 5);
  EXPECT_EQ(util::ptr::Deref(std::optional<int>(2), 5), 2);
  EXPECT_EQ(util::ptr::Deref(std::shared_ptr<std::string>(), std::string("d")), "d");
}

}  // namespace
}  // namespace kemor::acp_sdk::api
