// feedback/submit sends the rating to the remote service as a signed request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/user_info.h"
#include "core/api/system/system.h"
#include "remoting/remote_fixture.h"
#include "remoting/request.h"

namespace kemor::core::api::system {
namespace {

using kemor::testing::HttpReply;
using kemor::testing::RecordedRequest;

class FeedbackSend : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "u-7";
    user->OrgId = "org-3";
    auth::SetCachedUserInfo(user);
  }
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    RemoteFixture::TearDown();
  }
  bool Submit(FeedbackDislikeParam p) {
    rpc::HandlerContext hc;
    auto r = FeedbackHandler(hc, p);
    EXPECT_TRUE(r.has_value());
    return r && r->success;
  }
  static FeedbackDislikeParam Rating() {
    FeedbackDislikeParam p;
    p.requestId = "req-1";
    p.sessionId = "s-1";
    p.userId = "someone else";
    p.chatTask = "FREE_INPUT";
    p.adviceText = "wrong file";
    return p;
  }
};

TEST_F(FeedbackSend, PostsTheSignedRatingAndReturnsTheServicesAnswer) {
  fake->server().Route("POST", "/algo/api/v2/feedback/dislike", HttpReply::Json({{"success", true}}));
  EXPECT_TRUE(Submit(Rating()));
  auto seen = fake->server().RequestsTo("/algo/api/v2/feedback/dislike");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(fake->RejectedCount(), 0);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer ZARN.token.sig");
  {
    std::lock_guard lock(auth->mu);
    EXPECT_EQ(auth->signed_path, "/api/v2/feedback/dislike");
  }
  auto body = nlohmann::json::parse(fake->DecodedBody(seen[0]));
  EXPECT_EQ(body["encodeVersion"], "1");
  EXPECT_FALSE(body.contains("requestId"));
  auto sent = nlohmann::json::parse(body["payload"].get<std::string>());
  // the login's ids replace what the client sent
  EXPECT_EQ(sent["userId"], "u-7");
  EXPECT_EQ(sent["organizationId"], "org-3");
  EXPECT_EQ(sent["requestId"], "req-1");
  EXPECT_EQ(sent["adviceText"], "wrong file");
}

TEST_F(FeedbackSend, EveryFailureAnswersFalse) {
  struct Case {
    const char* name;
    HttpReply reply;
  };
  const Case cases[] = {
      {"refused", HttpReply::Json({{"success", true}}, 500)},
      {"not JSON", HttpReply::Text("<html>", 200)},
      {"declined", HttpReply::Json({{"success", false}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->server().Route("POST", "/algo/api/v2/feedback/dislike", c.reply);
    EXPECT_FALSE(Submit(Rating()));
  }
  // logged out: nothing is sent
  fake->server().ClearRequests();
  auth::SetCachedUserInfo(nullptr);
  EXPECT_FALSE(Submit(Rating()));
  EXPECT_TRUE(fake->server().RequestsTo("/algo/api/v2/feedback/dislike").empty());
}

}  // namespace
}  // namespace kemor::core::api::system
