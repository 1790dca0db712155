#include "remoting/sse/client.h"

#include <gtest/gtest.h>

#include "../remote_fixture.h"

namespace kemor::remoting::sse {
namespace {

using kemor::testing::HttpReply;
using kemor::testing::LineEnd;
using kemor::testing::SseScript;

base::Result<size_t> FromString(const std::string& s, size_t& pos, char* buf, size_t n) {
  size_t k = std::min(n, s.size() - pos);
  std::memcpy(buf, s.data() + pos, k);
  pos += k;
  return k;
}

std::vector<std::string> Blocks(const std::string& text, size_t max = 1 << 20) {
  size_t pos = 0;
  EventStreamReader r([&](char* b, size_t n) { return FromString(text, pos, b, n); }, max);
  std::vector<std::string> out;
  while (true) {
    auto b = r.ReadEvent();
    if (!b) {
      out.push_back("ERR:" + b.error().String());
      return out;
    }
    if (!b->has_value()) return out;
    out.push_back(**b);
  }
}

TEST(EventStreamReader, SplitsOnEveryTerminator) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"data: a\n\ndata: b\n\n", {"data: a", "data: b"}},
      {"data: a\r\n\r\ndata: b\r\n\r\n", {"data: a", "data: b"}},
      {"data: a\r\rdata: b\r\r", {"data: a", "data: b"}},
      {"data: a\r\n\ndata: b\n\r\n", {"data: a", "data: b"}},
      {"data: a\n\ndata: last", {"data: a", "data: last"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocks(c.text), c.want) << c.text;
}

// Line ends are searched several bytes at a time: every place of a terminator within and across those
// steps, and every line-end byte, must still be found.
TEST(EventStreamReader, FindsLineEndsAtEveryOffset) {
  for (size_t n = 1; n <= 20; ++n) {
    const std::string line = "data: " + std::string(n, 'v');
    for (const char* end : {"\n\n", "\r\r", "\r\n\r\n"}) {
      EXPECT_EQ(Blocks(line + end + line + end), (std::vector<std::string>{line, line})) << n << " " << end;
    }
    auto e = ProcessEvent("id: " + std::string(n, '1') + "\r" + line + "\n" + line);
    ASSERT_TRUE(e) << n;
    EXPECT_EQ(e->ID, std::string(n, '1')) << n;
    EXPECT_EQ(e->Data, std::string(n, 'v') + "\n" + std::string(n, 'v')) << n;
  }
}

TEST(EventStreamReader, BlockLimitIsAReadError) {
  std::string fits(100, 'x');
  EXPECT_EQ(Blocks(fits + "\n\n", 102), std::vector<std::string>{fits});
  auto over = Blocks(std::string(200, 'x') + "\n\n", 101);
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].rfind("ERR:", 0), 0u);
  // Terminators straddling the 4 KiB reads still split.
  std::string big(4095, 'y');
  EXPECT_EQ(Blocks(big + "\r\n\r\n" + "z"), (std::vector<std::string>{big, "z"}));
}

TEST(ProcessEvent, Fields) {
  auto e = ProcessEvent("data: a\ndata:b\ndata");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Data, "a\nb\n");
  e = ProcessEvent("id: 7\r\nevent: finish\rretry: 10\n:comment\ndata:  two");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ID, "7");
  EXPECT_EQ(e->Event, "finish");
  EXPECT_EQ(e->Retry, "10");
  EXPECT_EQ(e->Data, " two");
  EXPECT_EQ(ProcessEvent("").error().String(), "event message was empty");
}

class SseTest : public testing::RemoteFixture {
 protected:
  HttpRequest Req(const std::string& path) {
    HttpRequest r;
    r.method = "GET";
    r.url = fake->server().Url(path);
    return r;
  }
};

TEST_F(SseTest, DeliversEventsInOrderAcrossLineEnds) {
  for (LineEnd le : {LineEnd::kLf, LineEnd::kCrLf, LineEnd::kCr}) {
    SseScript s;
    s.Lines(le).Event({std::string("1"), std::string("m"), std::string("a\nb"), std::nullopt}).Comment("keep").Raw(le == LineEnd::kLf ? "\n" : le == LineEnd::kCrLf ? "\r\n" : "\r").Data("c");
    fake->server().Route("GET", "/s", HttpReply::Events(s));
    auto c = NewSseChatClient({{"X-Extra", "1"}});
    std::vector<Event> got;
    auto st = c->Subscribe(Req("/s"), std::chrono::seconds(10), [&](const Event& e) { got.push_back(e); }, nullptr);
    EXPECT_TRUE(st);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Data, "a\nb");
    EXPECT_EQ(got[0].Event, "m");
    EXPECT_EQ(got[1].ID, "1");  // a comment block carries the stored id
    EXPECT_EQ(got[1].Data, "");
    EXPECT_EQ(got[2].Data, "c");
    EXPECT_EQ(c->LastEventID(), "1");
  }
  auto reqs = fake->server().RequestsTo("/s");
  EXPECT_EQ(reqs[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(reqs[0].Header("X-Extra"), "1");
}

TEST_F(SseTest, NonOkAnswerIsRefused) {
  fake->server().Route("GET", "/missing", HttpReply::Text("nope", 404));
  auto c = NewSseChatClient({});
  int calls = 0;
  auto st = c->Subscribe(Req("/missing"), std::chrono::seconds(5), [&](const Event&) { ++calls; }, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "could not connect to stream: Not Found");
  EXPECT_EQ(calls, 0);
}

TEST_F(SseTest, SilenceGivesForcedFinishAndStreamGoesOn) {
  SseScript s;
  s.Silence(std::chrono::milliseconds(400)).Data("after");
  fake->server().Route("GET", "/quiet", HttpReply::Events(s));
  auto c = NewSseChatClient({}, {WithPeriodTimeout(std::chrono::milliseconds(150))});
  std::vector<Event> got;
  auto st = c->Subscribe(Req("/quiet"), std::chrono::seconds(10), [&](const Event& e) { got.push_back(e); }, nullptr);
  EXPECT_TRUE(st);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].Event, "finish");
  EXPECT_EQ(got[0].Data, "forceFinish");
  EXPECT_EQ(got.back().Data, "after");
}

TEST_F(SseTest, OverallTimeoutAndCloseQueue) {
  SseScript s;
  s.Data("one").Silence(std::chrono::seconds(5));
  fake->server().Route("GET", "/slow", HttpReply::Events(s));
  auto c = NewSseChatClient({});
  bool timed_out = false;
  auto st = c->Subscribe(Req("/slow"), std::chrono::milliseconds(300), [](const Event&) {}, [&] { timed_out = true; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsSseTimeoutErr(st.error()));
  EXPECT_EQ(st.error().String(), "timeout");
  EXPECT_TRUE(timed_out);

  // A handler that puts an empty value on the close queue ends with success at once.
  auto c2 = NewSseChatClient({});
  int seen = 0;
  auto started = std::chrono::steady_clock::now();
  auto st2 = c2->SubscribeWithContext(base::Background(), base::Duration::zero(), Req("/slow"),
                                      [&](const HttpRequest&, const HttpResponse&, const Event&, CloseChan& cc) {
                                        ++seen;
                                        cc.TrySend(std::nullopt);
                                      },
                                      nullptr);
  EXPECT_TRUE(st2);
  EXPECT_EQ(seen, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(SseTest, OversizedBlockEndsWithReadErrorAndDisconnect) {
  SseScript s;
  s.Raw("data: " + std::string((1 << 20) + 10, 'x') + "\n\n");
  fake->server().Route("GET", "/big", HttpReply::Events(s));
  auto c = NewSseChatClient({});
  int disconnects = 0;
  c->OnDisconnect([&](Client&) { ++disconnects; });
  auto st = c->Subscribe(Req("/big"), std::chrono::seconds(10), [](const Event&) {}, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(disconnects, 1);
}

}  // namespace
}  // namespace kemor::remoting::sse
