#include "acp-sdk/connection/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "acp-sdk/acp_fixture.h"
#include "acp-sdk/connection/errors.h"
#include "acp-sdk/memory_pipe.h"

namespace kemor::acp_sdk::connection {
namespace {

using acp_sdk::testing::LogCapture;
using acp_sdk::testing::MemoryPipe;
using acp_sdk::testing::RecordingClient;

// A connection whose peer is the test: it reads what the connection writes and writes what it reads.
struct Link {
  MemoryPipe toAgent;
  MemoryPipe toClient;
  LogCapture log;
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  std::shared_ptr<ClientSideConnection> conn = NewClientSideConnection(
      base::Background(), client, toClient.ReadEnd(), toAgent.WriteEnd(), {WithLogger(log.Logger())});

  Json NextSent() { return Json::parse(toAgent.Take()); }
  void Answer(const std::string& json) { (void)toClient.WriteEnd()->Write(json + "\n"); }
};

TEST(AcpConnection, ExtensionCallsTravelUnderAnUnderscoreWithTheirEnvelope) {
  Link l;
  base::Result<api::ExtMethodResponse> got = base::Fail("not called");
  std::thread caller([&] { got = l.conn->ExtMethod(base::Background(), api::ExtMethodRequest{"x", Json({{"k", 1}})}); });
  Json sent = l.NextSent();
  EXPECT_EQ(sent["method"], "_x");
  EXPECT_EQ(sent["params"], Json({{"method", "x"}, {"params", {{"k", 1}}}}));
  EXPECT_EQ(sent["jsonrpc"], "2.0");
  l.Answer(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":"eyJvayI6dHJ1ZX0="}})", sent["id"].dump()));
  caller.join();
  ASSERT_TRUE(got) << got.error().String();
  EXPECT_EQ(got->Bytes, R"({"ok":true})");

  l.conn->ExtNotification(base::Background(), api::ExtNotificationRequest{"note", std::nullopt});
  Json note = l.NextSent();
  EXPECT_EQ(note["method"], "_note");
  EXPECT_FALSE(note.contains("id"));
  EXPECT_EQ(note["params"], Json({{"method", "note"}, {"params", nullptr}}));
}

TEST(AcpConnection, AfterCloseRequestsFailAndSendNothing) {
  Link l;
  ASSERT_TRUE(l.conn->Close());
  EXPECT_TRUE(l.conn->Close());
  auto r = l.conn->Prompt(base::Background(), api::PromptRequest{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrConnectionClosed));
  EXPECT_EQ(r.error().String(), "connection is closed");
  l.conn->Cancel(base::Background(), api::CancelNotification{{}, "s"});
  l.conn->ExtNotification(base::Background(), api::ExtNotificationRequest{"n", std::nullopt});
  EXPECT_EQ(l.toAgent.TryTake(), "");
  EXPECT_EQ(l.log.With("Failed to notify session cancellation: connection closed").size(), 1u);
  EXPECT_EQ(l.log.With("failed to notify method: connection closed").size(), 1u);
}

TEST(AcpConnection, NotificationArrivingWhileClosingIsDropped) {
  Link l;
  ASSERT_TRUE(l.conn->Close());
  RpcMessage late;
  late.Method = "session/update";
  late.Params = api::Marshal(api::NewAgentMessageRequest("s", "late")).value();
  late.IsNotification = true;
  l.conn->Handle(base::Background(), nullptr, late);  // returns at once: the queue is closed
  EXPECT_EQ(l.conn->QueuedNotifications(), 0u);
  l.client->Locked([](RecordingClient& c) { EXPECT_TRUE(c.updates.empty()); });
}

TEST(AcpConnection, ErrorAnswersAndDisconnects) {
  Link l;
  base::Result<api::InitializeResponse> got = base::Fail("not called");
  std::thread caller([&] { got = l.conn->Initialize(base::Background(), api::InitializeRequest{}); });
  Json sent = l.NextSent();
  EXPECT_EQ(sent["method"], "initialize");
  l.Answer(fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32000,"message":"auth required"}}}})", sent["id"].dump()));
  caller.join();
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().As<AcpError>(), nullptr);
  EXPECT_EQ(got.error().As<AcpError>()->Code, -32000);
  EXPECT_EQ(got.error().String(), "auth required");

  // A request in flight when the peer goes fails; the link reports its end.
  std::thread waiting([&] { got = l.conn->Initialize(base::Background(), api::InitializeRequest{}); });
  (void)l.NextSent();
  (void)l.toClient.WriteEnd()->Close();
  waiting.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrConnectionClosed));
  l.conn->Done().Wait();
  EXPECT_FALSE(l.conn->Closed());
}

TEST(AcpErrors, Constructors) {
  EXPECT_EQ(NewInvalidParams().Message, "Invalid params");
  EXPECT_EQ(NewInvalidParams({"a", "b"}).Message, "Invalid params: a, b");
  EXPECT_EQ(NewInvalidParams().Code, -32602);
  EXPECT_EQ(NoMethodError().Code, -32601);
  EXPECT_EQ(NoMethodError().Message, "Method not found");
  auto internal = ToAcpError(base::Error("disk full"));
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->Code, -32603);
  EXPECT_EQ(internal->Message, "disk full");
  auto wrapped = ToAcpError(ToError(AcpError{-32001, "busy", std::nullopt}).Wrap("while asking"));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->Code, -32001);
  EXPECT_EQ(wrapped->Message, "busy");
  EXPECT_FALSE(ToAcpError(std::nullopt));
}

}  // namespace
}  // namespace kemor::acp_sdk::connection
