// The status-and-headers hook of a streamed answer.
#include "common/remoting/client/http.h"

#include <gtest/gtest.h>

#include "support/test_http_server.h"

namespace kemor::common::remoting::client {
namespace {

TEST(RequestOnHead, SeenOnceBeforeTheBodyAndCanStopTheTransfer) {
  kemor::testing::TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.Route("GET", "/x", kemor::testing::HttpReply::Text(std::string(100000, 'b'), 418).WithHeader("X-Tag", "t"));
  server.Route("GET", "/empty", kemor::testing::HttpReply::Text("", 204));
  Client client(std::chrono::seconds(10), std::make_shared<CurlTransport>(TransportSettings{}));

  struct Case {
    std::string path;
    bool keep;
    int heads, wantStatus;
    size_t wantBody;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"/x", true, 1, 418, 100000, true},
                                         {"/x", false, 1, 418, 0, false},
                                         {"/empty", true, 0, 0, 0, true}}) {
    SCOPED_TRACE(c.path + (c.keep ? " kept" : " stopped"));
    int heads = 0, status = 0;
    std::string tag;
    size_t body = 0;
    Request req;
    req.url = server.Url(c.path);
    req.on_head = [&](int st, const std::vector<std::pair<std::string, std::string>>& headers) {
      ++heads;
      status = st;
      for (const auto& [k, v] : headers) {
        if (k == "X-Tag") tag = v;
      }
      EXPECT_EQ(body, 0u);
      return c.keep;
    };
    req.on_body = [&](std::string_view d) {
      body += d.size();
      return true;
    };
    auto resp = client.Do(base::Background(), req);
    EXPECT_EQ(resp.has_value(), c.ok);
    EXPECT_EQ(heads, c.heads);
    EXPECT_EQ(status, c.wantStatus);
    EXPECT_EQ(body, c.wantBody);
    if (c.heads > 0) EXPECT_EQ(tag, "t");
    if (resp && c.path == "/empty") EXPECT_EQ(resp->status, 204);
  }
}

}  // namespace
}  // namespace kemor::common::remoting::client
