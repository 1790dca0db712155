#include "core/transport/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <future>
#include <thread>

#include "core/transport/stream.h"

namespace kemor::core::transport {
namespace {

TEST(Wire, IdTextAndJson) {
  EXPECT_EQ(IDString(std::nullopt), "");
  EXPECT_EQ((ID{"", 12}.String()), "#12");
  EXPECT_EQ((ID{"a\"b", 0}.String()), R"("a\"b")");
  EXPECT_EQ((ID{"", 0}.Json()), "0");
  EXPECT_EQ((ID{"7", 0}.Json()), R"("7")");
  EXPECT_EQ(ConnectionTypeString(ConnectionTypeIPC), "ipc");
  EXPECT_EQ(ConnectionTypeString(static_cast<ConnectionType>(9)), "unknown");
  EXPECT_EQ(AddJsonrpcHeader("{}"), "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(AddJsonrpcHeader("é"), "Content-Length: 2\r\n\r\né");
}

TEST(Wire, EncodedMemberOrderPerTransport) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {EncodeRequest(Dialect::IPC, "chat/answer", R"({"a":1})", 0), R"({"jsonrpc":"2.0","method":"chat/answer","params":{"a":1},"id":0})"},
      {EncodeRequest(Dialect::IPC, "m", std::nullopt, 3), R"({"jsonrpc":"2.0","method":"m","id":3})"},
      {EncodeRequest(Dialect::Stdio, "m", "[1]", 0), R"({"id":0,"jsonrpc":"2.0","method":"m","params":[1]})"},
      {EncodeNotification(Dialect::Stdio, "n", std::nullopt), R"({"jsonrpc":"2.0","method":"n"})"},
      {EncodeResult(Dialect::IPC, ID{"", 5}, "true"), R"({"jsonrpc":"2.0","result":true,"id":5})"},
      {EncodeResult(Dialect::Stdio, ID{"x", 0}, "1"), R"({"id":"x","result":1,"jsonrpc":"2.0"})"},
      {EncodeResultRaw(Dialect::IPC, R"("")", "true"), R"({"jsonrpc":"2.0","result":true,"id":""})"},
      {EncodeResultRaw(Dialect::IPC, std::nullopt, R"({"success":true})"), R"({"jsonrpc":"2.0","result":{"success":true}})"},
      {EncodeResultRaw(Dialect::Stdio, std::nullopt, "1"), R"({"result":1,"jsonrpc":"2.0"})"},
      {EncodeRequest(WireRequest{"initialize", R"({"a":1})", std::nullopt, ID{"u-1", 0}, false}),
       R"({"jsonrpc":"2.0","method":"initialize","params":{"a":1},"id":"u-1","IsMock":false})"},
      {EncodeRequest(WireRequest{"m", std::nullopt, R"({"k":1})", std::nullopt, true}),
       R"({"jsonrpc":"2.0","method":"m","meta":{"k":1},"IsMock":true})"},
      {EncodeError(Dialect::IPC, ID{"", 0}, NewErrorf(CodeMethodNotFound, "method not found: {}", "nope")),
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found: nope"},"id":0})"},
      {EncodeError(Dialect::Stdio, ID{"", 1}, NewErrorfWithData(1, std::string("{}"), "m")),
       R"({"id":1,"error":{"code":1,"message":"m","data":{}},"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Wire, IncomingBodiesPerTransport) {
  // Invalid: answered with -32600 (or -32700 for a body that is not JSON) to the id it carries, null without one.
  enum Want { Req, Notif, Resp, Ignored, Invalid };
  struct Case {
    std::string body;
    Want ipc;
    Want stdio;
    int64_t code = CodeInvalidRequest;
    std::string answerId = "null";
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Req, Req},
      {R"({"jsonrpc":"2.0","method":"note"})", Notif, Notif},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", Resp, Resp},
      {R"({"jsonrpc":"2.0","id":1})", Resp, Invalid, CodeInvalidRequest, "1"},
      {R"({"jsonrpc":"2.0"})", Ignored, Invalid},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Invalid, Req, CodeInvalidRequest, "1"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","result":1})", Req, Invalid, CodeInvalidRequest, "1"},
      {R"({"jsonrpc":"2.0","id":-1,"method":"m"})", Invalid, Ignored, CodeInvalidRequest, "-1"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", Invalid, Invalid},
      {R"({"jsonrpc":"2.0","id":true,"method":"m"})", Invalid, Invalid},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", Notif, Notif},
      {R"({"jsonrpc":"2.0","id":"a","method":""})", Invalid, Invalid, CodeInvalidRequest, R"("a")"},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", Invalid, Invalid, CodeInvalidRequest, "3"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", Invalid, Invalid},
      {R"([])", Invalid, Invalid},
      {R"("text")", Invalid, Invalid},
      {R"(not json)", Invalid, Invalid, CodeParseError},
      {"{\"id\":1,\"method\":\"m\",\"params\":\"\xff\xfe\"}", Invalid, Invalid, CodeParseError},
      {R"({"jsonrpc":"2.0","id":"", "method":"m"})", Req, Req},
      {R"({"id":2,"method":"m","params":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
       Invalid, Invalid},
      {R"({"id":2,"method":"m","params":)" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}",
       Req, Req},
      {R"({"id":2,"error":)" + std::string(100000, '[') + "}", Invalid, Invalid},
  };
  for (const auto& c : cases) {
    for (auto [d, want] : {std::pair{Dialect::IPC, c.ipc}, std::pair{Dialect::Stdio, c.stdio}}) {
      auto in = DecodeIncoming(d, c.body);
      SCOPED_TRACE(c.body.substr(0, 80) + (d == Dialect::IPC ? " ipc" : " stdio"));
      ASSERT_TRUE(in.has_value()) << in.error().String();
      switch (want) {
        case Req: EXPECT_EQ(in->kind, Incoming::Request); EXPECT_TRUE(in->request.Id.has_value()); break;
        case Notif: EXPECT_EQ(in->kind, Incoming::Request); EXPECT_FALSE(in->request.Id.has_value()); break;
        case Resp: EXPECT_EQ(in->kind, Incoming::Response); break;
        case Ignored: EXPECT_EQ(in->kind, Incoming::Ignore); break;
        case Invalid:
          EXPECT_EQ(in->kind, Incoming::Invalid);
          EXPECT_EQ(in->invalid.Code, c.code);
          EXPECT_EQ(in->invalidId.value_or("null"), c.answerId);
          EXPECT_TRUE(in->answer);
          break;
      }
    }
  }
  auto r = DecodeIncoming(Dialect::IPC, R"({"id":"","method":"m","params":{"k":[1,2]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request.Params, std::optional<std::string>(R"({"k":[1,2]})"));
  EXPECT_EQ(r->request.Id, (ID{"", 0, true}));
  EXPECT_EQ(r->request.Id->Json(), R"("")");
  auto e = DecodeIncoming(Dialect::IPC, R"({"id":4,"error":{"code":-5,"message":"no","data":[1]}})");
  ASSERT_TRUE(e && e->response.Err);
  EXPECT_EQ(e->response.Err->Code, -5);
  EXPECT_EQ(e->response.Err->Data, std::optional<std::string>("[1]"));
  EXPECT_FALSE(e->response.Result.has_value());
  // a malformed response is dropped without an answer
  auto bad = DecodeIncoming(Dialect::IPC, R"({"id":4,"error":"no"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Incoming::Invalid);
  EXPECT_FALSE(bad->answer);
}

TEST(Wire, ChatWritesCarryTheirRecordAsOrderKey) {
  struct Case {
    const char* body;
    std::string key;
  } cases[] = {
      {R"({"id":1,"method":"chat/like","params":{"requestId":"r1","sessionId":"s1","like":1}})", "chat:requestId:r1"},
      {R"({"id":1,"method":"chat/deleteSessionById","params":{"sessionId":"s1"}})", "chat:sessionId:s1"},
      {R"({"id":1,"method":"chat/like","params":{"requestId":"","sessionId":""}})", ""},
      {R"({"id":1,"method":"ping","params":{"requestId":"r1"}})", ""},
      {R"({"id":1,"method":"chat/like","params":[1]})", ""},
  };
  for (const auto& c : cases) {
    auto in = DecodeIncoming(Dialect::IPC, c.body);
    ASSERT_TRUE(in && in->kind == Incoming::Request) << c.body;
    EXPECT_EQ(in->orderKey, c.key) << c.body;
  }
}

TEST(Wire, NestingDepthIsMeasuredOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {"[[1]]", 2, true},
      {"[[[1]]]", 2, false},
      {R"({"a":"[[[[[[","b":{}})", 2, true},
      {R"({"a":"\"[[[[","b":[]})", 2, true},
      {R"({"a":{"b":{"c":1}}})", 2, false},
      {"]]]][[", 2, true},
      {"", 0, true},
      {std::string(100000, '{'), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonDepthWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(Wire, ErrorsForUnreadableIdsGoToNull) {
  EXPECT_EQ(EncodeErrorRaw(Dialect::IPC, std::nullopt, NewErrorf(CodeParseError, "bad")),
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"bad"},"id":null})");
  EXPECT_EQ(EncodeErrorRaw(Dialect::Stdio, R"("x")", NewErrorf(CodeInvalidRequest, "bad")),
            R"({"id":"x","error":{"code":-32600,"message":"bad"},"jsonrpc":"2.0"})");
  EXPECT_EQ(EncodeError(Dialect::IPC, ID{"", 0, true}, NewErrorf(1, "m")), R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":""})");
  EXPECT_EQ((ID{"", 0, true}.String()), R"("")");
}

// Feeds bytes through a socket pair and reads frames.
std::vector<std::string> ReadFrames(const std::string& bytes, std::string* error, size_t maxFrame = FrameReader::kMaxFrame,
                                    FrameReader::Headers headers = FrameReader::Headers::Strict) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread writer([&] {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(sv[1], bytes.data() + off, std::min<size_t>(7, bytes.size() - off), MSG_NOSIGNAL);  // small pieces
      if (n <= 0) break;
      off += n;
    }
    ::shutdown(sv[1], SHUT_WR);
  });
  FdStream stream(sv[0], sv[0], true);
  FrameReader reader(stream, maxFrame, headers);
  std::vector<std::string> out;
  for (;;) {
    auto f = reader.Next();
    if (!f) {
      *error = f.error().String();
      break;
    }
    if (!*f) break;
    out.push_back(**f);
  }
  ::shutdown(sv[0], SHUT_RDWR);
  writer.join();
  ::close(sv[1]);
  return out;
}

TEST(Frames, ReadingFromAStream) {
  struct Case {
    std::string bytes;
    std::vector<std::string> bodies;
    bool fails;
  } cases[] = {
      {"Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]", {"{}", "[1]"}, false},
      {"", {}, false},
      {"X-Other: a\r\nContent-Length:   4  \r\n\r\nnull", {"null"}, false},
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", {}, true},
      {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", {}, true},
      {"Content-Length: 0\r\n\r\n", {}, true},
      {"content-length: 2\r\n\r\n{}", {}, true},
      {"Content-Length: 2\n\r\n{}", {}, true},
      {"Content-Length: abc\r\n\r\n{}", {}, true},
      {"Content-Length: 99999999999\r\n\r\n{}", {}, true},
      {"Content-Length: 10\r\n\r\n{}", {}, true},
      {"Content-Length: 2\r\n", {}, true},
  };
  for (const auto& c : cases) {
    std::string err;
    auto got = ReadFrames(c.bytes, &err);
    EXPECT_EQ(got, c.bodies) << c.bytes;
    EXPECT_EQ(!err.empty(), c.fails) << c.bytes << " -> " << err;
  }
}

TEST(Frames, OversizedFrameFailsBeforeAllocating) {
  std::string err;
  auto got = ReadFrames("Content-Length: 4000000000\r\n\r\n{}", &err);
  EXPECT_TRUE(got.empty());
  EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
  got = ReadFrames("Content-Length: 5\r\n\r\n12345", &err, 4);
  EXPECT_TRUE(got.empty());
}

// Lenient headers: LF line ends, a length followed by anything, lines without a number skipped.
TEST(Frames, ReadingLenientHeaders) {
  struct Case {
    std::string bytes;
    std::vector<std::string> bodies;
    std::string error;
  } cases[] = {
      {"Content-Length: 2\n\n{}Content-Length: 3\r\n\r\n[1]", {"{}", "[1]"}, ""},
      {"Content-Length: 9\nX-Other: a\nContent-Length: 2\n\n{}", {"{}"}, ""},
      {"Content-Length: 2 bytes\r\n\r\n{}", {"{}"}, ""},
      {"Content-Length:2\n\n{}", {"{}"}, ""},
      {"Content-Length: abc\nContent-Length: +2\n\n{}", {"{}"}, ""},
      {"Content-Length: 2\nContent-Length: abc\n\n{}", {"{}"}, ""},
      {"", {}, ""},
      {"Content-Length: 2\nContent-Length: -1\n\n{}", {}, "no Content-Length header"},
      {"content-length: 2\n\n{}", {}, "no Content-Length header"},
      {"Content-Length: 99999999999999999999999\n\n{}", {}, "frame of 9223372036854775807 bytes exceeds the limit of 268435456 bytes"},
      {"Content-Length: 2\n", {}, "EOF"},
      {"Content-Length: 2\n\n", {}, "EOF"},
      {"Content-Length: 10\n\n{}", {}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    std::string err;
    auto got = ReadFrames(c.bytes, &err, FrameReader::kMaxFrame, FrameReader::Headers::Lenient);
    EXPECT_EQ(got, c.bodies) << c.bytes;
    EXPECT_EQ(err, c.error) << c.bytes;
  }
}

// Header and body read apart, with bodies beyond the frame limit: read whole, and not a byte further.
TEST(Frames, HeaderAndBodyReadApart) {
  for (size_t size : {size_t{10}, size_t{3} << 20}) {
    std::string body(size, ' ');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    std::string bytes = "Content-Length: " + std::to_string(size) + "\n\n" + body + "Content-Length: 2\n\n{}";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // joined after the stream below has closed its end, which ends a write the reader left waiting
    std::jthread writer([&] {
      for (size_t off = 0; off < bytes.size();) {
        ssize_t n = ::send(sv[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(sv[1]);
    });
    {
      FdStream stream(sv[0], sv[0], true);
      FrameReader reader(stream, 4, FrameReader::Headers::Lenient);
      auto length = reader.ReadHeader();
      ASSERT_TRUE(length && *length) << size;
      EXPECT_EQ(**length, size);
      auto got = reader.ReadBody(**length);
      ASSERT_TRUE(got) << got.error().String();
      EXPECT_TRUE(*got == body) << size;
      auto next = reader.ReadHeader();
      ASSERT_TRUE(next && *next) << size;
      EXPECT_EQ(**next, 2u);
      auto small = reader.ReadBody(2);
      ASSERT_TRUE(small);
      EXPECT_EQ(*small, "{}");
      auto end = reader.ReadHeader();
      ASSERT_TRUE(end);
      EXPECT_FALSE(end->has_value());
    }
  }
}

// A write with a deadline gives up when the peer does not read; it completes when the peer does.
TEST(Stream, WritesWithADeadline) {
  using namespace std::chrono_literals;
  const std::string big(4u << 20, 'x');
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int fds[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
    {
      FdStream out(fds[1], fds[1], false);
      auto st = out.WriteAll(big, std::chrono::steady_clock::now() + 20ms);  // nobody reads
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().String(), "i/o timeout");
      auto past = out.WriteAll("x", std::chrono::steady_clock::now() - 1ms);
      ASSERT_FALSE(past);
      EXPECT_EQ(past.error().String(), "i/o timeout");
    }
    ::close(fds[0]);
    ::close(fds[1]);

    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
    std::string received;
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) received.append(buf, static_cast<size_t>(n));
    });
    {
      FdStream out(fds[1], fds[1], true);
      auto st = out.WriteAll(big, std::chrono::steady_clock::now() + 60s);
      EXPECT_TRUE(st) << st.error().String();
    }  // closes the write end: the reader sees the end
    reader.join();
    EXPECT_EQ(received.size(), big.size());
    ::close(fds[0]);
  }
}

// Reads without a deadline: bytes as they come, the end of the stream as 0; Close from another thread
// ends a read blocked on the descriptor, and a read after Close is the end even with bytes waiting.
TEST(Stream, CloseEndsAReadWithoutADeadline) {
  using namespace std::chrono_literals;
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    // a stream reading fds[0] (for a socket also writing it; else writing a pipe of its own); the test
    // writes fds[1]
    struct Pair {
      int fds[2] = {-1, -1};
      int out[2] = {-1, -1};
      std::unique_ptr<FdStream> stream;
      explicit Pair(bool socket) {
        EXPECT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
        if (!socket) EXPECT_EQ(::pipe(out), 0);
        stream = std::make_unique<FdStream>(fds[0], socket ? fds[0] : out[1], false);
      }
      ~Pair() {
        stream.reset();
        for (int fd : {fds[0], fds[1], out[0], out[1]}) {
          if (fd >= 0) ::close(fd);
        }
      }
    };
    char buf[16];
    {
      Pair p(socket);
      ASSERT_EQ(::write(p.fds[1], "abc", 3), 3);
      auto got = p.stream->Read(buf, sizeof buf);
      ASSERT_TRUE(got);
      EXPECT_EQ(std::string(buf, *got), "abc");

      std::promise<base::Result<size_t>> blocked;
      auto result = blocked.get_future();
      std::thread reader([&] { blocked.set_value(p.stream->Read(buf, sizeof buf)); });
      std::this_thread::sleep_for(20ms);  // lets the reader block (the outcome is the same if it has not)
      p.stream->Close();
      ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
      reader.join();
      auto ended = result.get();
      ASSERT_TRUE(ended);
      EXPECT_EQ(*ended, 0u);
    }
    {
      Pair p(socket);
      ASSERT_EQ(::write(p.fds[1], "waiting", 7), 7);
      p.stream->Close();
      auto after = p.stream->Read(buf, sizeof buf);
      ASSERT_TRUE(after);
      EXPECT_EQ(*after, 0u);
    }
  }

  // the peer going away is the end of the stream
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdStream stream(fds[0], fds[0], true);
  ::close(fds[1]);
  char buf[16];
  auto got = stream.Read(buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

}  // namespace
}  // namespace kemor::core::transport
