#include "remoting/api/api_path.h"

#include <gtest/gtest.h>

namespace kemor::remoting::api {
namespace {

TEST(APIPathRegistry, ClassifiesUrls) {
  struct Case {
    const char* url;
    int want;  // -1: no match
  };
  const Case cases[] = {
      {"https://center.example.com/algo/api/v1/ping?x=1#f", URLTypeCenter},
      {"/algo/api/v1/ping", URLTypeCenter},
      {"/api/v2/service/pro/sse/agent_chat_generation", URLTypeInfer},
      {"/api/v2/service/pro/rerank", URLTypeInfer},
      {"/api/v2/remoteAgent/kemor/tasks/abc/cancel", URLTypeRemoteAgent},
      {"/api/v2/remoteAgent/kemor/tasks/abc", URLTypeRemoteAgent},
      {"/api/v1/mcp/pemzo/server/info", URLTypeCenter},
      {"/api/v2/service/codebase/file/upload?Encode=1", URLTypeCodebaseData},
      {"/api/v1/service/next_edit_predict", URLTypeNes},
      {"/algoX/api/v1/ping", -1},  // the prefix test leaves "X/api/v1/ping"
      {"/api/v1/ping/", -1},
      {"", -1},
      {"/api/v9/nothing", -1},
      {"https://h.example.com/algo/api/v2/service/pro/sse/chat%20x", URLTypeInfer},
  };
  const auto& reg = GlobalAPIPathRegistry();
  for (const auto& c : cases) {
    auto got = reg.GetMatchedPath(c.url);
    if (c.want < 0) {
      EXPECT_FALSE(got.has_value()) << c.url;
    } else {
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(got->URLType, c.want) << c.url;
    }
  }
}

TEST(APIPathRegistry, ExactRowWinsOverPattern) {
  auto got = GlobalAPIPathRegistry().GetMatchedPath("/api/v2/service/pro/rerank");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, "/api/v2/service/pro/rerank");
  EXPECT_EQ(got->Version, "v2");
}

TEST(APIPathRegistry, DefaultRowsAndSinceVersion) {
  const auto& reg = GlobalAPIPathRegistry();
  EXPECT_EQ(reg.Size(), 113u);
  EXPECT_EQ(reg.Get("UrlPathPing")->SinceVersion, "3.0.0");
  EXPECT_EQ(reg.Get("UrlPathCustomLoginAuth")->SinceVersion, "");
}

TEST(APIPathRegistry, DuplicateNameIsRefused) {
  auto reg = NewAPIPathRegistry();
  reg.Register("a", APIPath{"/x", "v1", "m", "", 1, ""});
  try {
    reg.Register("a", APIPath{"/y", "v1", "m", "", 1, ""});
    FAIL() << "second registration accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "API path with name 'a' already exists");
  }
}

TEST(APIPathRegistry, CleanAndMatch) {
  EXPECT_EQ(cleanURL("/algo/api/v1/ping?x=1"), "/api/v1/ping");
  EXPECT_EQ(cleanURL("https://h/algo/a%2Fb"), "/a/b");
  EXPECT_EQ(cleanURL("/api/x#frag"), "/api/x");
  EXPECT_TRUE(matchPattern("/a/%s/c", "a//c"));
  EXPECT_FALSE(matchPattern("/a/%s/c", "/a/b/c/d"));
  EXPECT_FALSE(matchPattern("/a/%s/c", "/a/b/d"));
}

}  // namespace
}  // namespace kemor::remoting::api
