#include "support/jsonrpc_framing.h"

#include <gtest/gtest.h>

namespace kemor::testing {
namespace {

std::vector<std::string> DrainAll(FrameDecoder& d) {
  std::vector<std::string> out;
  for (;;) {
    auto next = d.Next();
    EXPECT_TRUE(next) << next.error().String();
    if (!next || !*next) return out;
    out.push_back(std::move(**next));
  }
}

TEST(FrameDecoder, EverySplitOfConcatenatedFrames) {
  const std::vector<std::string> bodies = {R"({"jsonrpc":"2.0","id":1,"method":"a"})", "", "{\"t\":\"h\xC3\xA9llo \xE4\xB8\x96\"}"};
  std::string wire;
  for (const auto& b : bodies) wire += EncodeFrame(b);
  EXPECT_TRUE(wire.starts_with("Content-Length: 37\r\n\r\n{"));
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameDecoder d;
    d.Feed(std::string_view(wire).substr(0, cut));
    std::vector<std::string> got = DrainAll(d);
    d.Feed(std::string_view(wire).substr(cut));
    for (auto& b : DrainAll(d)) got.push_back(std::move(b));
    EXPECT_EQ(got, bodies);
    EXPECT_EQ(d.Buffered(), 0u);
  }
  // byte by byte
  FrameDecoder d;
  std::vector<std::string> got;
  for (char c : wire) {
    d.Feed(std::string_view(&c, 1));
    for (auto& b : DrainAll(d)) got.push_back(std::move(b));
  }
  EXPECT_EQ(got, bodies);
}

TEST(FrameDecoder, HeaderVariantsAndErrors) {
  struct Case {
    std::string wire;
    bool ok;
    std::string body;  // when ok
  } cases[] = {
      {"content-length: 2\r\n\r\n{}", true, "{}"},
      {"Content-Length:2\r\n\r\n{}", true, "{}"},
      {"Content-Length: 2  \r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", true, "{}"},
      {"Content-Type: x\r\nCONTENT-LENGTH: 3\r\n\r\n[1]", true, "[1]"},
      {"Content-Length: 0\r\n\r\n", true, ""},
      {"Content-Type: x\r\n\r\n{}", false, ""},
      {"Content-Length: abc\r\n\r\n", false, ""},
      {"Content-Length: -1\r\n\r\n", false, ""},
      {"Content-Length: 2x\r\n\r\n{}", false, ""},
      {"Content-Length: \r\n\r\n", false, ""},
      {"garbage\r\n\r\n{}", false, ""},
      {"{\"jsonrpc\":\"2.0\"}\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    FrameDecoder d;
    d.Feed(c.wire);
    auto next = d.Next();
    ASSERT_EQ(next.has_value(), c.ok);
    if (c.ok) {
      ASSERT_TRUE(*next);
      EXPECT_EQ(**next, c.body);
    } else {
      d.Feed(EncodeFrame("{}"));
      EXPECT_FALSE(d.Next());  // stays failed
    }
  }
}

TEST(FrameDecoder, WaitsForTheBodyAndRejectsEndlessHeaders) {
  FrameDecoder d;
  d.Feed("Content-Length: 10\r\n\r\n12345");
  auto next = d.Next();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  d.Feed("67890Content-Length: 1");
  next = d.Next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, "1234567890");
  EXPECT_EQ(d.Buffered(), std::string("Content-Length: 1").size());

  FrameDecoder endless;
  endless.Feed(std::string(FrameDecoder::kMaxHeaderBytes, 'h'));
  next = endless.Next();
  ASSERT_TRUE(next);  // at the limit: still waiting
  endless.Feed("h");
  EXPECT_FALSE(endless.Next());
}

}  // namespace
}  // namespace kemor::testing
