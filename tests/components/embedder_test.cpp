// The embedding client against a loopback embedding service.
#include "components/embedder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock.h"
#include "remoting/remote_fixture.h"

namespace kemor::components {
namespace {

using kemor::testing::HttpReply;
using kemor::testing::RecordedRequest;
using nlohmann::json;

constexpr const char* kQueryPath = "/algo/api/v2/service/codebase/embedding_k2";
constexpr const char* kDocPath = "/algo/api/v2/service/codebase/embedding";

class EmbedderTest : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    // Embedding requests go to the user's codebase data node.
    config::PersistentCache()->SetPreferredDataNode(config::DataNodeCodebase, {"fake", fake->Endpoint(), 0});
  }
  // The embedding request inside a recorded request's payload envelope.
  json RequestOf(const RecordedRequest& r) {
    json envelope = json::parse(fake->DecodedBody(r));
    return json::parse(envelope.at("payload").get<std::string>());
  }
  // Answers every text with a vector of `dims` values, the first being the text's length.
  void ServeVectors(const char* path, int dims) {
    fake->server().Route("POST", path, [this, dims](const RecordedRequest& r) {
      json req = RequestOf(r);
      json items = json::array();
      const auto& input = req.at("input");
      for (int i = static_cast<int>(input.size()) - 1; i >= 0; --i) {  // out of order on purpose
        std::vector<float> v(dims, 0.5f);
        v[0] = static_cast<float>(input[i].get<std::string>().size());
        items.push_back({{"embedding", v}, {"textIndex", i}});
      }
      return HttpReply::Json({{"requestId", "r1"}, {"message", ""}, {"output", {{"embeddings", items}}}});
    });
  }
  static HttpReply ErrorAnswer(int status, const std::string& message) {
    json inner = {{"statusCode", status}, {"message", message}, {"code", "x"}, {"requestId", "r"}};
    return HttpReply::Json({{"requestId", "r"}, {"message", inner.dump()}});
  }
};

TEST_F(EmbedderTest, QueryAndDocumentsUseTheirEndpointsAndKeepInputOrder) {
  ServeVectors(kQueryPath, 8);
  ServeVectors(kDocPath, 8);
  auto e = NewTavishEmbedder();
  auto q = e->EmbedQuery(base::Background(), "test");
  ASSERT_TRUE(q) << q.error().String();
  ASSERT_EQ(q->size(), 8u);
  EXPECT_EQ((*q)[0], 4.0f);
  auto reqs = fake->server().RequestsTo(kQueryPath);
  ASSERT_EQ(reqs.size(), 1u);
  json body = RequestOf(reqs[0]);
  EXPECT_EQ(body["input"], json::array({"test"}));
  EXPECT_EQ(body["type"], "query");
  EXPECT_EQ(body["model"], DefaultEmbeddingModel);
  EXPECT_EQ(body["dims"], 512);
  EXPECT_FALSE(reqs[0].Header("Authorization").empty());

  auto docs = e->CreateEmbedding(base::Background(), {"a", "bbb", "cc"}, EmbeddingTypeDocument);
  ASSERT_TRUE(docs) << docs.error().String();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0][0], 1.0f);
  EXPECT_EQ((*docs)[1][0], 3.0f);
  EXPECT_EQ((*docs)[2][0], 2.0f);
  EXPECT_EQ(fake->server().RequestsTo(kDocPath).size(), 3u);  // one text per request

  auto none = e->CreateEmbedding(base::Background(), {}, EmbeddingTypeQuery);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake->server().RequestsTo(kQueryPath).size(), 1u);
}

TEST_F(EmbedderTest, LongTextsAreCutBeforeSending) {
  ServeVectors(kQueryPath, 4);
  std::string text(40000, 'x');
  text[20000] = '\n';
  auto r = NewTavishEmbedder()->EmbedQuery(base::Background(), text);
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ((*r)[0], 20000.0f);
}

TEST(CutTextLimit, CutsAtLineEndSpaceOrWindow) {
  auto cut = [](std::string t) { return CutTextLimit({t}, 8000).front().size(); };
  EXPECT_EQ(cut(std::string(30000, 'a')), 30000u);  // within 4 x limit
  std::string nl(40000, 'a');
  nl[20000] = '\n';
  EXPECT_EQ(cut(nl), 20000u);
  std::string early(40000, 'a');
  early[10000] = '\n';
  EXPECT_EQ(cut(early), 32000u);
  std::string sp = early;
  sp[17000] = ' ';
  EXPECT_EQ(cut(sp), 17000u);
  EXPECT_EQ(CutTextLimit({"", "x"}, 8000), (std::vector<std::string>{"", "x"}));
}

TEST_F(EmbedderTest, FailuresReachTheCaller) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string want;
  };
  std::vector<Case> cases = {
      {"http status", HttpReply::Text("boom", 503), "create embedding failed. status code: 503. response body: boom"},
      {"error answer", ErrorAnswer(500, "inner failure"), "inner failure"},
      {"message not json", HttpReply::Json({{"message", "not json"}}), ""},
  };
  for (const auto& c : cases) {
    fake->server().Route("POST", kQueryPath, c.reply);
    auto r = NewTavishEmbedder()->EmbedQuery(base::Background(), "q");
    ASSERT_FALSE(r) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().String(), c.want) << c.name;
    }
  }
  // One failed batch fails the whole call.
  std::atomic<int> n{0};
  fake->server().Route("POST", kDocPath, [&](const RecordedRequest& r) {
    json req = RequestOf(r);
    if (req["input"][0] == "bad") return ErrorAnswer(400, "bad text");
    ++n;
    return HttpReply::Json({{"message", ""}, {"output", {{"embeddings", {{{"embedding", {1.0}}, {"textIndex", 0}}}}}}});
  });
  auto r = NewTavishEmbedder()->CreateEmbedding(base::Background(), {"a", "bad", "c"}, EmbeddingTypeDocument);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "bad text");
}

TEST_F(EmbedderTest, ThrottledQueryGivesUpAfterThreeAnswers) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  fake->server().Route("POST", kQueryPath, ErrorAnswer(429, "slow down"));
  auto fut = std::async(std::launch::async, [] { return NewTavishEmbedder()->EmbedQuery(base::Background(), "q"); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(std::chrono::seconds(2));
  }
  auto r = fut.get();
  base::SetClock(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "embedding rate limiting error too many times");
  EXPECT_EQ(fake->server().RequestsTo(kQueryPath).size(), 3u);
}

}  // namespace
}  // namespace kemor::components
