#include "acp-sdk/server/server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "acp-sdk/acp_fixture.h"
#include "acp-sdk/connection/connection.h"
#include "base/process.h"
#include "support/test_util.h"

namespace kemor::acp_sdk::server {
namespace {

using acp_sdk::testing::LogCapture;
using acp_sdk::testing::RecordingClient;
using Json = nlohmann::ordered_json;

std::vector<Json> ReadJsonLines(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

api::PromptRequest TextPrompt(const std::string& sessionId, const std::string& text) {
  api::PromptRequest p;
  p.SessionId = sessionId;
  auto t = std::make_shared<api::TextContent>();
  t->Type = "text";
  t->Text = text;
  p.Prompt.push_back(api::ContentBlock{t});
  return p;
}

api::InitializeRequest Init() {
  api::InitializeRequest r;
  r.ProtocolVersion = connection::ProtocolVersionNumber;
  r.ClientCapabilities.Fs.ReadTextFile = true;
  return r;
}

// ---- the real peer: an agent made with the protocol's SDK

TEST(AcpServerSdkAgent, PromptTurnReachesTheClientAndIsRecorded) {
  struct Case {
    std::string option;       // the handler's permission answer; empty: cancelled
    std::string permission;   // what the agent reports it received
  };
  for (const Case& tc : {Case{"allow", "permission:allow"}, Case{"", "permission:cancelled"}}) {
    SCOPED_TRACE(tc.permission);
    kemor::testing::TempDir tmp("acpsdk");
    LogCapture log;
    auto client = std::make_shared<RecordingClient>();
    client->permissionOption = tc.option;
    AcpServer server({WithCommand({"node", {acp_sdk::testing::SdkAgentScript(), acp_sdk::testing::SdkDir()}, {}}),
                      WithClient(client), WithLogger(log.Logger()), WithAcpLogDir(tmp.File("logs"))});
    ASSERT_TRUE(server.Connect());
    auto ctx = base::Background();

    auto init = server.Initialize(ctx, Init());
    ASSERT_TRUE(init) << init.error().String();
    EXPECT_EQ(init->ProtocolVersion, 1);

    api::NewSessionRequest ns;
    ns.Cwd = tmp.Path().string();
    auto session = server.New(ctx, ns);
    ASSERT_TRUE(session) << session.error().String();
    EXPECT_EQ(session->SessionId, "sdk-session-1");
    EXPECT_EQ(api::GetString(session->Meta, "cwd"), ns.Cwd);
    EXPECT_EQ(api::GetInt(session->Meta, "mcpServers"), 0);

    auto turn = server.Prompt(ctx, TextPrompt(session->SessionId, "/work/notes.txt"));
    ASSERT_TRUE(turn) << turn.error().String();
    EXPECT_EQ(turn->StopReason, "end_turn");

    ASSERT_TRUE(client->WaitUntil([](RecordingClient& c) { return c.updates.size() >= 3; }));
    client->Locked([&](RecordingClient& c) {
      EXPECT_EQ(c.updates, (std::vector<std::string>{"agent_message_chunk:read:content of /work/notes.txt",
                                                     "agent_message_chunk:" + tc.permission, "agent_message_chunk:done"}));
      ASSERT_EQ(c.reads.size(), 1u);
      EXPECT_EQ(c.reads[0].Path, "/work/notes.txt");
      EXPECT_EQ(c.reads[0].SessionId, "sdk-session-1");
      ASSERT_EQ(c.permissions.size(), 1u);
      EXPECT_EQ(c.permissions[0].ToolCall.ToolCallId, "call-1");
      EXPECT_EQ(c.permissions[0].Options.size(), 2u);
    });
    ASSERT_TRUE(server.Close());

    auto lines = ReadJsonLines(tmp.File("logs/acp.log"));
    std::map<std::string, int> seen;
    for (const auto& l : lines) {
      std::string dir = l.at("direction");
      seen[dir + " " + l.at("method").get<std::string>()]++;
      EXPECT_FALSE(l.at("timestamp").get<std::string>().empty());
      EXPECT_EQ(l.contains("isNotify"), dir == "notification") << l.dump();
      if (l.contains("isNotify")) EXPECT_EQ(l["isNotify"], true);
      if (dir == "request" && l["method"] == "session/new") EXPECT_EQ(l["request"]["mcpServers"], Json::array());
      if (dir == "response" && l["method"] == "session/new") EXPECT_EQ(l["sessionId"], "sdk-session-1");
      if (dir == "request" && l["method"] == "session/new") EXPECT_FALSE(l.contains("sessionId"));
      if (l["method"] == "session/prompt") EXPECT_EQ(l["sessionId"], "sdk-session-1");
      if (dir == "response" && l["method"] == "session/prompt") EXPECT_EQ(l["response"]["stopReason"], "end_turn");
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"request initialize", 1},
                                                {"response initialize", 1},
                                                {"request session/new", 1},
                                                {"response session/new", 1},
                                                {"request session/prompt", 1},
                                                {"response session/prompt", 1},
                                                {"request fs/read_text_file", 1},
                                                {"response fs/read_text_file", 1},
                                                {"request session/request_permission", 1},
                                                {"response session/request_permission", 1},
                                                {"notification session/update", 3}}));
  }
}

// ---- the scripted agent, for what the SDK will not send

class ScriptedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<RecordingClient>();
    server = std::make_unique<AcpServer>(std::vector<Option>{
        WithCommand({"node", {acp_sdk::testing::ScriptedAgentScript()}, env}), WithClient(client), WithLogger(log.Logger()),
        WithAcpLogDir(tmp.File("logs"))});
    ASSERT_TRUE(server->Connect());
  }
  void TearDown() override {
    if (server) EXPECT_TRUE(server->Close());
  }

  // Calls the agent's extension method and reads its answer as JSON.
  Json Ext(const std::string& method, Json params) {
    api::ExtMethodRequest req{method, std::move(params)};
    auto r = server->ExtMethod(base::Background(), req);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().String());
    if (!r) return nullptr;
    return r->Bytes.empty() ? Json() : Json::parse(r->Bytes);
  }
  // Has the agent send the messages; with await, the client's answers to its requests.
  Json Send(Json messages, bool await = true) { return Ext("send", {{"messages", std::move(messages)}, {"await", await}}); }

  static Json Update(const std::string& kind, const std::string& text) {
    return {{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", "s"}, {"update", {{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
  }

  kemor::testing::TempDir tmp{"acpscr"};
  LogCapture log;
  std::shared_ptr<RecordingClient> client;
  std::vector<api::EnvVariable> env;
  std::unique_ptr<AcpServer> server;
};

TEST_F(ScriptedAgent, IncomingRequestsThatCannotBeServedGetProtocolErrors) {
  struct Case {
    const char* name;
    Json message;
    int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {"known method without params", {{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "fs/read_text_file"}}, -32602, "Invalid params"},
      {"unknown method without params", {{"jsonrpc", "2.0"}, {"id", "b"}, {"method", "nope/nope"}}, -32602, "Invalid params"},
      {"client-to-agent method", {{"jsonrpc", "2.0"}, {"id", "c"}, {"method", "session/new"}, {"params", {{"cwd", "/"}}}}, -32601,
       "Method not found"},
      {"unknown method", {{"jsonrpc", "2.0"}, {"id", "d"}, {"method", "nope/nope"}, {"params", Json::object()}}, -32601,
       "Method not found"},
      {"params of the wrong shape", {{"jsonrpc", "2.0"}, {"id", "e"}, {"method", "fs/read_text_file"}, {"params", {{"path", 7}}}},
       -32602, "Invalid params"},
      {"handler failure", {{"jsonrpc", "2.0"}, {"id", "f"}, {"method", "fs/write_text_file"},
                           {"params", {{"path", "/x"}, {"content", ""}, {"sessionId", "s"}}}},
       -32603, "writes are not served here"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Json answers = Send(Json::array({tc.message}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["id"], tc.message["id"]);
    EXPECT_FALSE(answers[0].contains("result"));
    EXPECT_EQ(answers[0]["error"]["code"], tc.code);
    EXPECT_EQ(answers[0]["error"]["message"], tc.text);
  }
}

TEST_F(ScriptedAgent, ExtensionRequestReachesExtMethodWithoutItsUnderscore) {
  Json answers = Send(Json::array({{{"jsonrpc", "2.0"},
                                    {"id", 9},
                                    {"method", "_x"},
                                    {"params", {{"method", "_x"}, {"params", {{"k", 1}}}}}}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["result"], "e30=");  // the bytes "{}"
  client->Locked([](RecordingClient& c) {
    EXPECT_EQ(c.extMethods.size(), 1u);
    if (c.extMethods.empty()) return;
    EXPECT_EQ(c.extMethods[0].Method, "x");
    EXPECT_EQ(c.extMethods[0].Params, Json({{"k", 1}}));
  });
}

TEST_F(ScriptedAgent, ExtensionAnswersAreBase64TextOrNull) {
  EXPECT_EQ(Ext("echo", {{"a", "<b>&"}}), Json({{"a", "<b>&"}}));  // travels escaped, arrives unchanged
  api::ExtMethodRequest null{"null", nullptr};
  auto empty = server->ExtMethod(base::Background(), null);
  ASSERT_TRUE(empty) << empty.error().String();
  EXPECT_EQ(empty->Bytes, "");
  api::ExtMethodRequest object{"object", nullptr};
  auto bad = server->ExtMethod(base::Background(), object);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().String().find("cannot unmarshal object"), std::string::npos) << bad.error().String();
  EXPECT_TRUE(log.WaitFor("request agent server ext method failed"));
  api::ExtMethodRequest fail{"fail", nullptr};
  auto failed = server->ExtMethod(base::Background(), fail);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().As<AcpError>(), nullptr);
  EXPECT_EQ(failed.error().As<AcpError>()->Code, -32000);
  EXPECT_EQ(failed.error().String(), "scripted failure");
}

TEST_F(ScriptedAgent, NotificationsReachTheAgent) {
  server->Cancel(base::Background(), api::CancelNotification{{}, "sess-7"});
  server->ExtNotification(base::Background(), api::ExtNotificationRequest{"note", Json({{"a", 1}})});
  Json seen = Ext("seen", nullptr);
  EXPECT_EQ(seen, Json::parse(R"([{"method":"session/cancel","params":{"sessionId":"sess-7"}},
                                  {"method":"_note","params":{"method":"note","params":{"a":1}}}])"));
}

TEST_F(ScriptedAgent, UnknownUpdateKindIsLoggedAndLaterUpdatesArriveInOrder) {
  Json messages = Json::array({Update("mystery_kind", "lost"), Update("agent_message_chunk", "a"),
                               Update("agent_thought_chunk", "b"), Update("agent_message_chunk", "c")});
  Send(messages);
  ASSERT_TRUE(client->WaitUntil([](RecordingClient& c) { return c.updates.size() >= 3; }));
  client->Locked([](RecordingClient& c) {
    EXPECT_EQ(c.updates, (std::vector<std::string>{"agent_message_chunk:a", "agent_thought_chunk:", "agent_message_chunk:c"}));
  });
  auto bad = log.With("failed to unmarshal request param for notification");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].Field("error").find("unsupported update type: mystery_kind"), std::string::npos);
  EXPECT_EQ(log.With("dispatch failed").size(), 1u);
}

TEST_F(ScriptedAgent, ReadingPausesWhileTheNotificationQueueIsFull) {
  constexpr int kCount = 202;  // one held by the worker, 200 queued, one waiting to be queued
  Json messages = Json::array();
  for (int i = 0; i < kCount; ++i) messages.push_back(Update("agent_message_chunk", std::to_string(i)));
  messages.push_back({{"jsonrpc", "2.0"}, {"id", "after"}, {"method", "fs/read_text_file"},
                      {"params", {{"path", "/after"}, {"sessionId", "s"}}}});
  client->CloseGate();
  std::thread sender([&] { Send(messages, false); });

  auto conn = server->Conn();
  ASSERT_TRUE(client->WaitUntil([](RecordingClient& c) { return c.inUpdate == 1; }));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (conn->QueuedNotifications() < connection::ClientSideConnection::kNotificationQueue &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(conn->QueuedNotifications(), connection::ClientSideConnection::kNotificationQueue);
  // The request behind the notifications has not been read.
  client->Locked([](RecordingClient& c) {
    EXPECT_TRUE(c.reads.empty());
  });

  client->OpenGate();
  ASSERT_TRUE(client->WaitUntil([&](RecordingClient& c) { return c.updates.size() == kCount && c.reads.size() == 1; }));
  sender.join();
  client->Locked([&](RecordingClient& c) {
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(c.updates[i], "agent_message_chunk:" + std::to_string(i));
  });
}

TEST_F(ScriptedAgent, StderrLinesAreLoggedUntilOneIsTooLong) {
  Ext("stderr", {{"lines", {"first", "second\r"}}, {"long", AcpServer::kMaxStderrLine + 10}, {"after", {"third"}}});
  ASSERT_TRUE(log.WaitFor("capture stderr failed"));
  std::vector<std::string> lines;
  for (const auto& l : log.With("agent stderr")) {
    EXPECT_EQ(l.level, common::logging::Level::Warn);
    lines.push_back(Json::parse(l.Field("line")).get<std::string>());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ScriptedAgent, ChildThatExitsMakesTheServerUnhealthy) {
  EXPECT_TRUE(server->IsHealthy());
  auto conn = server->Conn();
  Ext("exit", {{"code", 0}});
  conn->Done().Wait();
  EXPECT_FALSE(server->IsHealthy());
  std::vector<std::string> unhealthy;
  for (const auto& l : log.Lines()) {
    if (l.message.starts_with("acp-server is unhealthy")) unhealthy.push_back(l.message);
  }
  EXPECT_EQ(unhealthy, std::vector<std::string>{"acp-server is unhealthy: connection is disconnected"});
  auto r = server->Prompt(base::Background(), TextPrompt("s", "x"));
  EXPECT_FALSE(r);
}

TEST_F(ScriptedAgent, LifecycleOfTheServer) {
  int pid = server->Pid();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(server->Connect());  // already connected: no second child
  EXPECT_EQ(server->Pid(), pid);
  EXPECT_EQ(log.With("acp-server process started").size(), 1u);

  EXPECT_TRUE(server->Close());
  EXPECT_TRUE(log.WaitFor("acp-server process terminated"));
  EXPECT_TRUE(server->Close());
  EXPECT_EQ(log.With("closing acp-server connection").size(), 1u);
  auto again = server->Connect();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().String(), "server is closed");
  auto prompt = server->Prompt(base::Background(), TextPrompt("s", "x"));
  ASSERT_FALSE(prompt);
  EXPECT_EQ(prompt.error().String(), "connection is closed");
  server->Cancel(base::Background(), api::CancelNotification{{}, "s"});  // nothing to send it on
  EXPECT_FALSE(server->IsHealthy());
  EXPECT_EQ(server->Pid(), 0);
}

class ScriptedAgentEnv : public ScriptedAgent {
 protected:
  void SetUp() override {
    env = {{"KEMOR_ACP_PROBE", "first"}, {"KEMOR_ACP_PROBE", "second"}, {"HOME", "/nowhere"}};
    ScriptedAgent::SetUp();
  }
};

TEST_F(ScriptedAgentEnv, ListedVariablesComeOnTopOfTheEngineEnvironment) {
  EXPECT_EQ(Ext("env", {{"name", "KEMOR_ACP_PROBE"}}), "second");
  EXPECT_EQ(Ext("env", {{"name", "HOME"}}), "/nowhere");
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(Ext("env", {{"name", "PATH"}}), path);
}

TEST(AcpServer, NewServerIsUnhealthyAndSilent) {
  LogCapture log;
  AcpServer server({WithLogger(log.Logger())});
  EXPECT_FALSE(server.IsHealthy());
  EXPECT_TRUE(log.Lines().empty());
  auto r = server.Initialize(base::Background(), Init());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "connection is closed");
  EXPECT_TRUE(server.Close());
  EXPECT_TRUE(server.Close());
}

TEST(AcpServer, StartFailureLeavesTheServerOpen) {
  LogCapture log;
  AcpServer server({WithCommand({"/nonexistent/agent", {}, {}}), WithLogger(log.Logger())});
  auto first = server.Connect();
  ASSERT_FALSE(first);
  auto second = server.Connect();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().String(), "server is closed");
  EXPECT_EQ(server.Pid(), 0);
}

// The same agent behind Content-Length framing, on a connection made by hand.
TEST(ClientSideConnectionFraming, ContentLengthFramingCarriesRequestsBothWays) {
  LogCapture log;
  auto client = std::make_shared<RecordingClient>();
  base::ProcessOptions po;
  po.argv = {"node", acp_sdk::testing::ScriptedAgentScript(), "--content-length"};
  auto started = base::Process::Start(base::Background(), po);
  ASSERT_TRUE(started) << started.error().String();
  std::shared_ptr<base::Process> proc(std::move(*started));
  auto conn = connection::NewClientSideConnectionWithStream(base::Background(), client, NewChildStdout(proc),
                                                            NewChildStdin(proc), connection::StreamTypeVSCode,
                                                            {connection::WithLogger(log.Logger())});
  auto init = conn->Initialize(base::Background(), Init());
  ASSERT_TRUE(init) << init.error().String();
  EXPECT_EQ(init->ProtocolVersion, 1);

  api::ExtMethodRequest send{"send",
                             Json({{"await", true},
                                   {"messages", Json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "fs/read_text_file"},
                                                              {"params", {{"path", "/a<b>"}, {"sessionId", "s"}}}}})}})};
  auto answers = conn->ExtMethod(base::Background(), send);
  ASSERT_TRUE(answers) << answers.error().String();
  Json a = Json::parse(answers->Bytes);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["result"]["content"], "content of /a<b>");

  api::SetSessionModeRequest mode;
  mode.ModeId = "fast";
  mode.SessionId = "s";
  auto set = conn->SetSessionMode(base::Background(), mode);
  ASSERT_TRUE(set) << set.error().String();
  EXPECT_EQ(api::GetString(set->Meta, "mode"), "fast");
  EXPECT_TRUE(conn->Close());
  EXPECT_TRUE(conn->Close());
  auto after = conn->Prompt(base::Background(), TextPrompt("s", "x"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().String(), "connection is closed");
  conn->Cancel(base::Background(), api::CancelNotification{{}, "s"});
  EXPECT_EQ(log.With("Failed to notify session cancellation: connection closed").size(), 1u);
  proc->Kill();
}

}  // namespace
}  // namespace kemor::acp_sdk::server
