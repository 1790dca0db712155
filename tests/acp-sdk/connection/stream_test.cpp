#include "acp-sdk/connection/stream.h"

#include <gtest/gtest.h>

#include <deque>

namespace kemor::acp_sdk::connection {
namespace {

// Gives the chunks in order, then the end of the stream.
class ChunkReader final : public ReadCloser {
 public:
  explicit ChunkReader(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}
  base::Result<std::string> Read() override {
    if (chunks_.empty()) return std::string();
    std::string c = chunks_.front();
    chunks_.pop_front();
    return c;
  }
  base::Status Close() override { return base::Ok(); }

 private:
  std::deque<std::string> chunks_;
};

class NullWriter final : public WriteCloser {
 public:
  base::Status Write(std::string_view) override { return base::Ok(); }
  base::Status Close() override { return base::Ok(); }
};

struct Read {
  std::vector<std::string> messages;
  std::string error;  // of the call after the messages; empty: a clean end
};

Read ReadAll(int type, std::vector<std::string> chunks) {
  auto conn = std::make_shared<Connection>(std::make_shared<ChunkReader>(std::move(chunks)), std::make_shared<NullWriter>());
  auto reader = NewMessageReader(type, conn);
  Read out;
  for (;;) {
    auto m = reader->Next();
    if (!m) {
      out.error = m.error().String();
      return out;
    }
    if (!*m) return out;
    out.messages.push_back(**m);
  }
}

TEST(AcpFraming, PlainTextsAreSplitWhateverSeparatesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    std::string error;
  };
  const Case cases[] = {
      {"lines", {"{\"a\":1}\n{\"b\":2}\n"}, {R"({"a":1})", R"({"b":2})"}, ""},
      {"no separator and blanks", {"  {\"a\":1}{\"b\":[1,{}]}\r\n\t "}, {R"({"a":1})", R"({"b":[1,{}]})"}, ""},
      {"split across reads", {"{\"a\":\"x", "}y\\\"", "\"}\n{", "}"}, {R"({"a":"x}y\""})", "{}"}, ""},
      {"braces inside strings", {R"({"t":"{[\"]}\\"} )"}, {R"({"t":"{[\"]}\\"})"}, ""},
      {"scalars", {"true 12 \"s\" null"}, {"true", "12", "\"s\"", "null"}, ""},
      {"cut short", {"{\"a\":"}, {}, "unexpected end of stream in a message"},
      {"empty", {}, {}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Read r = ReadAll(StreamTypePlain, tc.chunks);
    EXPECT_EQ(r.messages, tc.messages);
    EXPECT_EQ(r.error, tc.error);
  }
}

TEST(AcpFraming, ContentLengthFrames) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    std::string error;
  };
  const Case cases[] = {
      {"two frames", {"Content-Length: 2\r\n\r\n{}Content-Length: 7\r\n\r\n{\"a\":1}"}, {"{}", R"({"a":1})"}, ""},
      {"other headers and letter case", {"content-length: 2\r\nContent-Type: x\r\n\r\n[]"}, {"[]"}, ""},
      {"split across reads", {"Content-Len", "gth: 4\r", "\n\r\n", "nu", "ll"}, {"null"}, ""},
      {"missing length", {"Content-Type: x\r\n\r\n{}"}, {}, "missing Content-Length header"},
      {"bad length", {"Content-Length: 2x\r\n\r\n{}"}, {}, "invalid Content-Length \"2x\""},
      {"too large", {"Content-Length: 99999999999\r\n\r\n"}, {}, "invalid Content-Length \"99999999999\""},
      {"body cut short", {"Content-Length: 5\r\n\r\n{}"}, {}, "unexpected end of stream in a frame body"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Read r = ReadAll(StreamTypeVSCode, tc.chunks);
    EXPECT_EQ(r.messages, tc.messages);
    EXPECT_EQ(r.error, tc.error);
  }
}

TEST(AcpFraming, OutgoingFramesEscapeMarkup) {
  EXPECT_EQ(FrameMessage(StreamTypePlain, R"({"a":"<&>"})"), "{\"a\":\"\\u003c\\u0026\\u003e\"}\n");
  EXPECT_EQ(FrameMessage(StreamTypeVSCode, R"({"a":"<"})"), "Content-Length: 14\r\n\r\n{\"a\":\"\\u003c\"}");
  EXPECT_EQ(FrameMessage(7, "{}"), "{}\n");  // any other type is plain
}

}  // namespace
}  // namespace kemor::acp_sdk::connection
