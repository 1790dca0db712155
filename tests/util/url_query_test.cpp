#include "util/url_query.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kemor::util {
namespace {

TEST(BuildParameter, EscapesValuesOnly) {
  EXPECT_EQ(BuildParameter({}), "");
  EXPECT_EQ(BuildParameter({{"a b", "x y&z=1/é"}, {"k", "~-_."}}), "a b=x+y%26z%3D1%2F%C3%A9&k=~-_.");
}

TEST(ParseParameters, Table) {
  using M = std::map<std::string, std::string>;
  struct C {
    const char* url;
    M want;
  };
  for (const C& c : {
           C{"/login?code=a%20b+c&state=1", M{{"code", "a b c"}, {"state", "1"}}},
           C{"/x?a=1&a=2&flag&b=", M{{"a", "2"}, {"b", ""}}},
           C{"/x?bad=%zz&ok=%41", M{{"bad", ""}, {"ok", "A"}}},
           C{"/x?a=1#frag", M{{"a", "1#frag"}}},
           C{"?a=1", M{}},  // "?" must come after the first character
           C{"/x", M{}},
           C{"/x?k=v=w", M{{"k", "v=w"}}},
       }) {
    EXPECT_EQ(ParseParameters(c.url), c.want) << c.url;
  }
}

TEST(UrlChecks, Table) {
  struct C {
    const char* text;
    bool valid, checked;  // IsValidURL, CheckUrlValidate
  };
  for (const C& c : {
           C{"https://example.com/a?b=1#c", true, true},
           C{"http://127.0.0.1:8080", true, true},
           C{"ftp://host/file", true, false},
           C{"HTTP://host", true, false},
           C{"https://", false, false},
           C{"/relative/path", false, false},
           C{"mailto:a@b.c", false, false},
           C{"https://host:port", false, false},
           C{"https://ho st", false, false},
           C{"https://host/a b", true, false},  // a blank in the path parses; the check refuses it
           C{"https://host/%zz", false, false},
           C{"https://.host", true, false},
           C{"https://[::1]:80/x", true, true},
           C{"https://user:pw@host", true, true},
       }) {
    EXPECT_EQ(IsValidURL(c.text), c.valid) << c.text;
    EXPECT_EQ(CheckUrlValidate(c.text), c.checked) << c.text;
  }
}

TEST(BuildUrlQuery, AppendsTextForms) {
  EXPECT_EQ(BuildUrlQuery("/api/list?a=1", {{"b", "x y"}}), "/api/list?a=1&b=x+y");
  EXPECT_EQ(BuildUrlQuery("/api/list?a=1", {}), "/api/list?a=1");
  std::map<std::string, nlohmann::json> params = {
      {"n", 42}, {"f", 2.5}, {"t", true}, {"z", nullptr}, {"o", nlohmann::json::object()}, {"s", "a&b"}};
  EXPECT_EQ(BuildUrlQuery("/api", params), "/api?f=2.5&n=42&o=&s=a%26b&t=true&z=");
}

}  // namespace
}  // namespace kemor::util
