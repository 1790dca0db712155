#include "console/tavish/tavish_tool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "base/clock.h"
#include "console/output/output.h"
#include "core/transport/wire.h"
#include "global/global.h"
#include "support/fake_engine_peer.h"
#include "support/test_util.h"

namespace kemor::console::tavish {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeEnginePeer;
using nlohmann::json;
namespace fs = std::filesystem;

// Records what the engine pushes.
class RecordingHandler : public CallbackHandler {
 public:
  base::Status OnAfterProjectLoad(const std::string&, const std::string&) override { return base::Ok(); }
  base::Status OnBeforeProjectLoad(const std::string&, const std::string&) override { return base::Ok(); }
  void OnChatFinish(const std::string& id, int64_t code, const std::string& reason) override {
    std::lock_guard lock(mu);
    events.push_back(fmt::format("finish {} {} {}", id, code, reason));
  }
  void OnChatResponse(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mu);
    events.push_back(fmt::format("answer {} {}", id, text));
  }
  bool OnToolCall(const std::string&, const std::string&, const std::string&, const std::string& toolCallId,
                  const std::string& status, const Json&, const Json&, int64_t, const std::string&, const std::string&,
                  const Json&) override {
    std::lock_guard lock(mu);
    events.push_back(fmt::format("toolcall {} {}", toolCallId, status));
    return toolCallId != "deny";
  }
  std::optional<ToolInvokeResponse> OnToolInvoke(const std::string&, const std::string&, const std::string& toolCallId,
                                                 const std::string& name, const Json&, bool) override {
    if (name != "known") return std::nullopt;
    ToolInvokeResponse r;
    r.toolCallId = "replaced-by-driver";
    r.name = name;
    r.success = true;
    r.result = Json{{"ok", 1}};
    (void)toolCallId;
    return r;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

class TavishLink : public ::testing::Test {
 protected:
  void SetUp() override {
    global::WorkDir = (dir_.Path() / "h" / "kemorcli").string();
    fs::create_directories(global::WorkDir);
    output::SetStdoutWriter([this](std::string_view s) {
      std::lock_guard lock(outMu_);
      out_ += s;
      outCv_.notify_all();
    });
    (void)output::SetOutputFormat("human");
    SetLoginFunc([](TavishTool&, bool) { return base::Ok(); });
    peer_ = std::make_unique<FakeEnginePeer>(global::WorkDir + "/kemor.sock");
    ASSERT_TRUE(peer_->Start());
  }
  void TearDown() override {
    if (tool_) {
      tool_->Shutdown();
      EXPECT_TRUE(tool_->WaitIdle(10s));
    }
    peer_->Stop();
    SetLoginFunc(nullptr);
    output::SetStdoutWriter(nullptr);
    base::SetClock(nullptr);
    global::WorkDir.clear();
  }
  void StartTool(LinkTimings timings = {}) {
    TavishOptions opts;
    opts.CallbackHandler = handler_;
    opts.MaxConcurrentChats = 2;
    tool_ = TavishTool::NewTavishToolWithOptions(opts);
    tool_->SetTimings(timings);
    auto st = tool_->startTavishExInternal(true);
    ASSERT_TRUE(st) << st.error().String();
  }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(outMu_);
    return outCv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; });
  }
  std::string Out() {
    std::lock_guard lock(outMu_);
    return out_;
  }
  static std::vector<FakeEnginePeer::Received> RepliesIn(const std::vector<FakeEnginePeer::Received>& msgs) {
    std::vector<FakeEnginePeer::Received> out;
    for (auto& m : msgs) {
      if (m.message.is_object() && !m.message.contains("method")) out.push_back(m);
    }
    return out;
  }
  std::vector<FakeEnginePeer::Received> Replies() {
    std::vector<FakeEnginePeer::Received> out;
    for (auto& m : peer_->Messages()) {
      if (m.message.is_object() && !m.message.contains("method")) out.push_back(m);
    }
    return out;
  }
  bool WaitMethodCount(const std::string& method, size_t n) {
    return peer_->WaitFor([&](const auto& msgs) {
      size_t c = 0;
      for (const auto& m : msgs) c += m.message.is_object() && m.message.value("method", "") == method;
      return c >= n;
    });
  }

  kemor::testing::TempDir dir_{"ktl"};
  std::unique_ptr<FakeEnginePeer> peer_;
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::shared_ptr<TavishTool> tool_;
  std::mutex outMu_;
  std::condition_variable outCv_;
  std::string out_;
};

TEST_F(TavishLink, FirstInitializeCarriesAnEmptyWorkspaceListAndTheEditorIdentity) {
  StartTool();
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  auto init = peer_->WithMethod("initialize").front();
  EXPECT_EQ(init.connection, 1);
  const auto& m = init.message;
  EXPECT_EQ(m["jsonrpc"], "2.0");
  ASSERT_TRUE(m["id"].is_string());
  EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(m["IsMock"], false);
  EXPECT_FALSE(m.contains("meta"));
  EXPECT_EQ(m["params"]["workspaceFolders"], json::array());
  EXPECT_EQ(m["params"]["ideSeries"], "Visual Studio");
  EXPECT_EQ(m["params"]["idePlatform"], "Visual Studio");
  EXPECT_EQ(m["params"]["ideVersion"], "17.12");
  EXPECT_EQ(m["params"]["pluginVersion"], "0.1.3.1");
  EXPECT_EQ(m["params"]["allowStatistics"], true);
  EXPECT_NE(Out().find(fmt::format("Sent basic initialize message via Unix socket (size: {} bytes)", init.raw.size())), std::string::npos);
}

TEST_F(TavishLink, ConnectOnlyWithoutLoginFailsWithTheLoginHint) {
  SetLoginFunc(nullptr);
  tool_ = TavishTool::NewTavishToolWithOptions({});
  auto st = tool_->startTavishExInternal(true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(),
            "not logged in. Please login via Kemor.app first, or run without --connect-only to start authentication");
}

TEST_F(TavishLink, ConnectOnlyWithoutEngineFails) {
  peer_->Stop();
  tool_ = TavishTool::NewTavishToolWithOptions({});
  auto st = tool_->startTavishExInternal(true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String().rfind("failed to connect Unix socket: failed to connect to unix socket: dial unix ", 0), 0u)
      << st.error().String();
}

TEST_F(TavishLink, DispatchesPushesAndAnswersEachMessage) {
  StartTool();
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  struct Case {
    json msg;
    bool answered;
  };
  std::vector<Case> cases = {
      {{{"jsonrpc", "2.0"}, {"method", "chat/answer"}, {"id", 1}, {"params", {{"requestId", "r1"}, {"text", "Hel"}}}}, true},
      {{{"jsonrpc", "2.0"}, {"method", "chat/finish"}, {"id", 2}, {"params", {{"requestId", "r1"}, {"statusCode", 500}, {"reason", "bad"}}}}, true},
      {{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"id", 3}, {"params", {{"x", 1}}}}, true},
      {{{"jsonrpc", "2.0"}, {"id", "reply-1"}, {"result", {{"ok", true}}}}, true},
      {{{"jsonrpc", "1.0"}, {"method", "chat/answer"}, {"id", 5}, {"params", {{"requestId", "r2"}}}}, false},
      {{{"jsonrpc", "2.0"}, {"method", "chat/answer"}, {"id", 6}, {"params", {{"requestId", 7}}}}, false},
      {{{"jsonrpc", "2.0"}, {"method", "tool/invoke"}, {"id", 7}, {"params", {{"toolCallId", "tc1"}, {"name", "get_problems"}}}}, true},
      {{{"jsonrpc", "2.0"}, {"method", "tool/invoke"}, {"id", 8}, {"params", {{"toolCallId", "tc2"}, {"name", "known"}}}}, true},
      {{{"jsonrpc", "2.0"}, {"method", "tool/call/sync"}, {"id", 9},
        {"params", {{"sessionId", "s"}, {"requestId", "r"}, {"toolCallId", "deny"}, {"toolCallStatus", "pending"}}}}, true},
      {{{"jsonrpc", "2.0"}, {"method", "tool/invoke"}, {"id", 10},
        {"params", {{"toolCallId", "tc3"}, {"name", "known"}, {"async", true}}}}, true},
  };
  // A synchronous tool call is answered with its result, an asynchronous one with an acknowledgement.
  const std::map<json, json> toolReplies = {
      {7, {{"toolCallId", "tc1"}, {"name", ""}, {"success", false}, {"errorMessage", "not implement"}, {"result", nullptr}}},
      {8, {{"toolCallId", "tc2"}, {"name", "known"}, {"success", true}, {"errorMessage", ""}, {"result", {{"ok", 1}}}}},
      {10, {{"toolCallId", "tc3"}, {"success", true}}},
  };
  for (const auto& c : cases) ASSERT_TRUE(peer_->Send(c.msg));
  ASSERT_TRUE(peer_->SendRaw("Content-Length: 5\r\n\r\n{bad}"));
  // a marker after everything: all earlier messages were handled once its answer is back
  ASSERT_TRUE(peer_->Send(json{{"jsonrpc", "2.0"}, {"method", "marker"}, {"id", 99}}));
  ASSERT_TRUE(peer_->WaitFor([](const auto& msgs) {
    for (const auto& m : msgs) {
      if (m.message.is_object() && m.message.contains("id") && m.message["id"] == 99 && !m.message.contains("method")) return true;
    }
    return false;
  }));
  std::vector<json> answeredIds;
  for (const auto& r : Replies()) {
    auto tool = toolReplies.find(r.message["id"]);
    EXPECT_EQ(r.message["result"], tool == toolReplies.end() ? json({{"success", true}}) : tool->second) << r.raw;
    answeredIds.push_back(r.message["id"]);
  }
  std::vector<json> want;
  for (const auto& c : cases) {
    if (c.answered) want.push_back(c.msg["id"]);
  }
  want.push_back(99);
  EXPECT_EQ(answeredIds, want);
  EXPECT_EQ(Replies().front().raw, R"({"jsonrpc":"2.0","result":{"success":true},"id":1})");

  EXPECT_EQ(handler_->Events(), (std::vector<std::string>{"answer r1 Hel", "finish r1 500 bad", "toolcall deny pending"}));
  // only the asynchronous call's result follows as a request
  auto results = peer_->WithMethod("tool/invokeResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message["params"],
            json({{"toolCallId", "tc3"}, {"name", "known"}, {"success", true}, {"errorMessage", ""}, {"result", {{"ok", 1}}}}));
  auto approve = peer_->WithMethod("tool/call/approve");
  ASSERT_EQ(approve.size(), 1u);
  EXPECT_EQ(approve[0].message["params"],
            json({{"sessionId", "s"}, {"requestId", "r"}, {"toolCallId", "deny"}, {"approval", false}, {"meta", nullptr}}));
  std::string out = Out();
  EXPECT_NE(out.find("Unhandled message method: session/update"), std::string::npos);
  EXPECT_NE(out.find("Failed to unmarshal response: invalid RPC version 1.0"), std::string::npos);
  EXPECT_NE(out.find("chatResponse unmarshal error: "), std::string::npos);
  EXPECT_NE(out.find("Failed to unmarshal response: "), std::string::npos);
}

TEST_F(TavishLink, ChatFinishReleasesItsPendingRequestAndWaitsEnd) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  StartTool();
  // The link is up once its initialize arrived; only then has the peer a connection to push on.
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  ASSERT_TRUE(tool_->RegisterPendingRequest("a", base::Background()));
  ASSERT_TRUE(tool_->RegisterPendingRequest("b", base::Background()));
  EXPECT_FALSE(tool_->RegisterPendingRequest("a", base::Background()));
  EXPECT_EQ(tool_->PendingCount(), 2u);

  // the wait runs out on the clock while requests are pending
  std::thread waiter([&] {
    auto st = tool_->WaitForAllRequestsWithTimeout(5s);
    EXPECT_FALSE(st);
  });
  ASSERT_TRUE(clock->WaitForTimers(2));  // the health check and the wait
  clock->Advance(5s);
  waiter.join();

  ASSERT_TRUE(peer_->Send(json{{"jsonrpc", "2.0"}, {"method", "chat/finish"}, {"id", 1}, {"params", {{"requestId", "unknown"}, {"statusCode", 200}}}}));
  ASSERT_TRUE(peer_->Send(json{{"jsonrpc", "2.0"}, {"method", "chat/finish"}, {"id", 2}, {"params", {{"requestId", "a"}, {"statusCode", 200}}}}));
  ASSERT_TRUE(peer_->WaitFor([&](const auto& msgs) { return RepliesIn(msgs).size() >= 2; }));
  EXPECT_EQ(tool_->PendingCount(), 1u);
  tool_->releaseAllPendingRequests("test");
  EXPECT_EQ(tool_->PendingCount(), 0u);
  EXPECT_TRUE(tool_->WaitForAllRequests(base::Background()));
  EXPECT_NE(Out().find("Releasing all pending requests: test"), std::string::npos);
  // both slots are free again
  EXPECT_TRUE(tool_->RegisterPendingRequest("c", base::Background()));
  EXPECT_TRUE(tool_->RegisterPendingRequest("d", base::Background()));
}

TEST_F(TavishLink, PingsEveryMinuteOnTheClock) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  StartTool();
  ASSERT_TRUE(clock->WaitForTimers(1));
  EXPECT_TRUE(peer_->WithMethod("$/ping").empty());
  clock->Advance(60s);
  ASSERT_TRUE(WaitMethodCount("$/ping", 1));
  auto ping = peer_->WithMethod("$/ping").front();
  EXPECT_EQ(ping.raw, R"({"jsonrpc":"2.0","method":"$/ping"})");
  EXPECT_EQ(ping.raw.size(), 35u);
}

TEST_F(TavishLink, DroppedSocketReconnectsAndSendsInitializeAgain) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  StartTool();
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  peer_->DropConnection();
  ASSERT_TRUE(WaitMethodCount("initialize", 2));
  auto inits = peer_->WithMethod("initialize");
  EXPECT_EQ(inits[1].connection, 2);
  EXPECT_EQ(inits[1].message["params"]["workspaceFolders"], json::array());
  EXPECT_NE(inits[0].message["id"], inits[1].message["id"]);
  ASSERT_TRUE(WaitOutput("Reconnected successfully after 1 attempt(s)"));
  std::string out = Out();
  EXPECT_NE(out.find("Read message error: failed to read from unix socket: EOF (received 0 messages before error)"), std::string::npos) << out;
  EXPECT_NE(out.find("Attempting reconnection (1/10), backoff: 1s"), std::string::npos);
  EXPECT_TRUE(tool_->Connected());
  // the new connection is live: a push on it is answered
  ASSERT_TRUE(peer_->Send(json{{"jsonrpc", "2.0"}, {"method", "x/y"}, {"id", 5}}));
  ASSERT_TRUE(peer_->WaitFor([&](const auto& msgs) { auto r = RepliesIn(msgs); return !r.empty() && r.back().connection == 2; }));
}

TEST_F(TavishLink, ReconnectGivesUpAfterTenAttemptsAndReleasesPendingRequests) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  StartTool();
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  ASSERT_TRUE(tool_->RegisterPendingRequest("p", base::Background()));
  peer_->StopAccepting();
  peer_->DropConnection();
  // the back-offs as printed: 1 s doubling to 30 s, 181 s in all
  const std::vector<int> backoffs = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
  for (size_t i = 0; i < backoffs.size(); ++i) {
    ASSERT_TRUE(WaitOutput(fmt::format("Reconnect attempt {} failed: failed to connect to unix socket: dial unix", i + 1))) << Out();
    EXPECT_NE(Out().find(fmt::format("Attempting reconnection ({}/10), backoff: {}s", i + 1, backoffs[i])), std::string::npos);
    std::string next = i + 1 < backoffs.size() ? fmt::format("Attempting reconnection ({}/10)", i + 2) : "giving up";
    // the wait starts just after the line is printed; move the clock until it has passed
    for (int tries = 0; !WaitOutput(next, 20ms); ++tries) {
      ASSERT_LT(tries, 500);
      clock->Advance(std::chrono::seconds(backoffs[i]));
    }
  }
  ASSERT_TRUE(WaitOutput("Failed to reconnect after 10 attempts, giving up"));
  ASSERT_TRUE(WaitOutput("Releasing all pending requests: reconnection failed"));
  // the notice comes first, the entries go right after it
  for (int i = 0; i < 500 && tool_->PendingCount() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(tool_->PendingCount(), 0u);
  EXPECT_FALSE(tool_->Connected());
  auto st = tool_->SendMessageToServer("x", Json::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "no active unix socket connection");
}

// Each project is opened on a connection of its own whose first initialize names it; the engine's answer
// decides whether it loaded, and what the engine pushes on that connection is answered there.
TEST_F(TavishLink, ProjectsOpenOnConnectionsOfTheirOwnAndReadTheEngineAnswer) {
  LinkTimings timings;
  timings.InitializeReply = 300ms;
  StartTool(timings);
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  struct Case {
    const char* what;
    std::optional<json> answer;  // the reply's members besides jsonrpc and id; none: no reply
    std::string error;           // "" when the project loads
  } cases[] = {
      {"accepted", json{{"result", {{"capabilities", json::object()}}}}, ""},
      {"refused", json{{"error", {{"code", -32603}, {"message", "cannot initialize the workspace twice"}}}},
       "initialize refused: cannot initialize the workspace twice"},
      {"not answered", std::nullopt, "no answer to initialize within 300ms"},
  };
  size_t inits = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto done = std::async(std::launch::async, [&] { return tool_->Initialize("/repos/" + std::string(c.what), c.what); });
    ASSERT_TRUE(WaitMethodCount("initialize", ++inits));
    auto init = peer_->WithMethod("initialize").back();
    EXPECT_EQ(init.connection, static_cast<int>(inits));
    EXPECT_EQ(init.message["params"]["workspaceFolders"], json::array({{{"uri", "/repos/" + std::string(c.what)}, {"name", c.what}}}));
    if (c.answer) {
      json reply = *c.answer;
      reply["jsonrpc"] = "2.0";
      reply["id"] = init.message["id"];
      ASSERT_TRUE(peer_->Send(reply));
    }
    auto st = done.get();
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().String();
      // what the engine pushes on the project's connection is answered there
      ASSERT_TRUE(peer_->Send(json{{"jsonrpc", "2.0"}, {"method", "tool/invoke"}, {"id", 41},
                                   {"params", {{"toolCallId", "tp"}, {"name", "known"}}}}));
      ASSERT_TRUE(peer_->WaitFor([&](const auto& msgs) {
        for (const auto& r : RepliesIn(msgs)) {
          if (r.message["id"] == 41) return r.connection == static_cast<int>(inits) && r.message["result"]["toolCallId"] == "tp";
        }
        return false;
      }));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().String(), c.error);
    }
  }
  EXPECT_EQ(tool_->ProjectConnections(), 1u);
  EXPECT_NE(Out().find("Sent initialize message for project via Unix socket: accepted (size: "), std::string::npos);

  tool_->Shutdown();
  EXPECT_EQ(tool_->ProjectConnections(), 0u);
}

TEST_F(TavishLink, ShutdownEndsQuietlyWithoutReconnecting) {
  StartTool();
  ASSERT_TRUE(WaitMethodCount("initialize", 1));
  tool_->Shutdown();
  ASSERT_TRUE(tool_->WaitIdle(10s));
  EXPECT_EQ(peer_->Connections(), 1);
  EXPECT_EQ(Out().find("Attempting reconnection"), std::string::npos);
  EXPECT_EQ(Out().find("Read message error"), std::string::npos);
}

// The framed reader: last Content-Length wins, other headers are skipped, a block without one fails.
TEST(UnixSocketConnection, ReadsFramesAsTheHeadersSay) {
  struct Case {
    std::string bytes;
    std::string want;  // body, or the error
    bool ok;
  };
  std::vector<Case> cases = {
      {"Content-Length: 2\r\n\r\n{}", "{}", true},
      {"Content-Length: 99\r\nContent-Type: x\r\nContent-Length: 3\r\n\r\n[1]", "[1]", true},
      {"Content-Length: 2\n\n{}", "{}", true},
      {"Content-Type: x\r\n\r\n{}", "no content-length header found", false},
      {"Content-Length: 0\r\n\r\n", "no content-length header found", false},
      {"Content-Length: 10\r\n\r\n{}", "failed to read message body: unexpected EOF", false},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::write(sv[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(sv[1], SHUT_WR);
    UnixSocketConnection conn(sv[0]);
    auto r = conn.ReadMessage();
    ASSERT_EQ(r.has_value(), c.ok) << c.bytes;
    EXPECT_EQ(c.ok ? *r : r.error().String(), c.want) << c.bytes;
    ::close(sv[1]);
  }
}

TEST(UnixSocketConnection, ReadsSeveralFramesFromOneWrite) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string two = core::transport::AddJsonrpcHeader("{\"a\":1}") + core::transport::AddJsonrpcHeader("{\"b\":2}");
  ASSERT_EQ(::write(sv[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
  UnixSocketConnection conn(sv[0]);
  EXPECT_EQ(*conn.ReadMessage(), "{\"a\":1}");
  EXPECT_EQ(*conn.ReadMessage(), "{\"b\":2}");
  ::close(sv[1]);
  auto eof = conn.ReadMessage();
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().String(), "failed to read from unix socket: EOF");
}

// Linking the console's chat database folder to the shared one never loses an existing folder.
TEST(SetupSharedDB, LinksAndKeepsNumberedBackups) {
  kemor::testing::TempDir dir{"ksdb"};
  fs::path home = dir.Path(), work = home / "kemorcli", local = work / "cache" / "db";
  fs::path shared = home / "SharedClientCache" / "cache" / "db";
  std::string out;
  output::SetStdoutWriter([&](std::string_view s) { out += s; });

  setupSharedDB(work.string(), home.string());  // nothing there yet
  ASSERT_TRUE(fs::is_symlink(local));
  EXPECT_EQ(fs::read_symlink(local), shared);
  setupSharedDB(work.string(), home.string());
  EXPECT_NE(out.find("DB link already points to shared database"), std::string::npos);

  // a real folder is moved to db.bak, then to db.bak.1, with its contents
  for (const char* bak : {"db.bak", "db.bak.1"}) {
    fs::remove(local);
    fs::create_directories(local);
    std::ofstream(local / "local.db") << bak;
    setupSharedDB(work.string(), home.string());
    ASSERT_TRUE(fs::is_symlink(local)) << bak;
    std::ifstream in(work / "cache" / bak / "local.db");
    std::string content;
    in >> content;
    EXPECT_EQ(content, bak);
    EXPECT_NE(out.find(fmt::format("CLI DB backed up to: {}", (work / "cache" / bak).string())), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(work / "cache" / "db.bak" / "local.db"));

  // a link elsewhere is replaced; its target is left alone
  fs::remove(local);
  fs::create_directories(home / "other");
  fs::create_directory_symlink(home / "other", local);
  setupSharedDB(work.string(), home.string());
  EXPECT_EQ(fs::read_symlink(local), shared);
  EXPECT_TRUE(fs::is_directory(home / "other"));
  output::SetStdoutWriter(nullptr);
}

}  // namespace
}  // namespace kemor::console::tavish
