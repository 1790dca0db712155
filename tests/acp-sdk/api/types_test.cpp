#include "acp-sdk/api/types.h"

#include <gtest/gtest.h>

#include "acp-sdk/api/methods.h"

namespace kemor::acp_sdk::api {
namespace {

template <class T>
std::string Write(const T& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r) << (r ? "" : r.error().String());
  return r ? *r : std::string();
}

TEST(AcpTypes, HoldersFailOnUnknownDiscriminators) {
  struct Case {
    const char* name;
    std::function<base::Status(const std::string&)> read;
    std::string json;
    std::string error;
  };
  auto as = [](auto tag) {
    using T = decltype(tag);
    return [](const std::string& j) -> base::Status {
      auto r = Unmarshal<T>(j);
      if (!r) return base::Fail(r.error());
      return base::Ok();
    };
  };
  const Case cases[] = {
      {"audio content", as(ContentBlock{}), R"({"type":"audio","data":"AA=="})", "unsupported content type: audio"},
      {"content without type", as(ContentBlock{}), R"({"text":"x"})", "unsupported content type: "},
      {"update without kind", as(UpdateUnion{}), R"({"content":{"type":"text","text":"x"}})", "unsupported update type: "},
      {"unknown update", as(UpdateUnion{}), R"({"sessionUpdate":"weather"})", "unsupported update type: weather"},
      {"resource without text or blob", as(ContentBlock{}),
       R"({"type":"resource","resource":{"uri":"file:///a","mimeType":"text/plain"}})",
       "unsupported EmbeddedResource, only text or blob is allowed"},
      {"tool call content", as(ToolCallContentBlock{}), R"({"type":"image"})", "unsupported tool call content type: image"},
      {"outcome spelt canceled", as(RequestPermissionOutcomeUnion{}), R"({"outcome":"canceled"})",
       "unsupported outcome type: canceled"},
      {"mcp server of type sse with a bad header list", as(McpServer{}), R"({"type":"sse","name":"n","url":"u","headers":7})",
       "invalid variant payload"},
      {"command input with a bad hint", as(AvailableCommandInput{}), R"({"hint":5})", "invalid variant payload"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto st = tc.read(tc.json);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String(), tc.error);
  }
}

TEST(AcpTypes, ContentBlocksReadAsTheirKind) {
  auto text = Unmarshal<ContentBlock>(R"({"type":"text","text":"hi","annotations":{"priority":0.5}})");
  ASSERT_TRUE(text);
  ASSERT_NE(text->GetTextContent(), nullptr);
  EXPECT_EQ(text->GetTextContent()->Text, "hi");
  EXPECT_EQ(text->GetImageContent(), nullptr);
  EXPECT_EQ(text->GetType(), "text");
  EXPECT_FLOAT_EQ(text->GetTextContent()->Annotations->Priority, 0.5f);

  auto both = Unmarshal<ContentBlock>(R"({"type":"resource","resource":{"uri":"u","text":"t","blob":"Yg=="}})");
  ASSERT_TRUE(both) << both.error().String();
  auto res = both->GetResourceContent();
  ASSERT_NE(res, nullptr);
  ASSERT_NE(res->GetTextContents(), nullptr);
  EXPECT_EQ(res->GetTextContents()->Text, "t");
  EXPECT_EQ(res->GetBlobContents(), nullptr);

  auto blob = Unmarshal<ContentBlock>(R"({"type":"resource","resource":{"uri":"u","blob":"Yg=="}})");
  ASSERT_TRUE(blob);
  ASSERT_NE(blob->GetResourceContent()->GetBlobContents(), nullptr);
  EXPECT_EQ(blob->GetResourceContent()->GetBlobContents()->Blob, "Yg==");

  auto link = Unmarshal<ContentBlock>(R"({"type":"resource_link","name":"n","uri":"u","size":12})");
  ASSERT_TRUE(link);
  ASSERT_NE(link->GetResourceLinkContent(), nullptr);
  EXPECT_EQ(link->GetResourceLinkContent()->Size, 12);
}

TEST(AcpTypes, RecordsRoundTripWithTheirKeys) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> roundTrip;
    std::string json;
  };
  auto via = [](auto tag) {
    using T = decltype(tag);
    return [](const std::string& j) {
      auto r = Unmarshal<T>(j);
      EXPECT_TRUE(r) << (r ? "" : r.error().String());
      return r ? Write(*r) : std::string();
    };
  };
  const Case cases[] = {
      {"tool call update keeps its data keys first",
       via(UpdateUnion{}),
       R"({"_meta":{"k":1},"title":"t","status":"completed","toolCallId":"c1","rawInput":{"a":[1,2]},"sessionUpdate":"tool_call_update"})"},
      {"tool call with diff content and a location on line 0",
       via(UpdateUnion{}),
       R"({"title":"edit","content":[{"_meta":{"m":true},"newText":"b","oldText":"a","path":"/f","type":"diff"},{"terminalId":"t1","type":"terminal"}],"kind":"edit","locations":[{"line":0,"path":"/f"}],"toolCallId":"c2","sessionUpdate":"tool_call"})"},
      {"plan", via(UpdateUnion{}),
       R"({"sessionUpdate":"plan","entries":[{"priority":"high","status":"pending","content":"do"}]})"},
      {"commands with an input hint", via(UpdateUnion{}),
       R"({"sessionUpdate":"available_commands_update","availableCommands":[{"description":"d","input":{"hint":"h"},"name":"n"}]})"},
      {"mode", via(UpdateUnion{}), R"({"modeId":"fast","sessionUpdate":"current_mode_update"})"},
      {"memory references", via(UpdateUnion{}), R"({"sessionUpdate":"memory_reference","references":[{"id":1}]})"},
      {"memory references absent", via(UpdateUnion{}), R"({"sessionUpdate":"memory_reference","references":null})"},
      {"engine notification", via(UpdateUnion{}), R"({"sessionUpdate":"notification","type":"quota","data":{"left":3}})"},
      {"selected outcome", via(RequestPermissionOutcomeUnion{}), R"({"outcome":"selected","optionId":"allow"})"},
      {"cancelled outcome", via(RequestPermissionOutcomeUnion{}), R"({"outcome":"cancelled"})"},
      {"stdio server without type stays without", via(McpServer{}),
       R"({"args":["-v"],"command":"srv","env":[{"name":"K","value":"v"}],"name":"local"})"},
      {"image with uri", via(ContentBlock{}), R"({"data":"AA==","mimeType":"image/png","type":"image","uri":"file:///i.png"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.roundTrip(tc.json), tc.json);
  }
}

TEST(AcpTypes, OutcomeOperations) {
  auto sel = Unmarshal<RequestPermissionOutcomeUnion>(R"({"outcome":"selected","optionId":"allow"})");
  ASSERT_TRUE(sel);
  EXPECT_FALSE(sel->Canceled());
  EXPECT_EQ(sel->GetOptionId(), "allow");
  auto can = Unmarshal<RequestPermissionOutcomeUnion>(R"({"outcome":"cancelled","optionId":"ignored"})");
  ASSERT_TRUE(can);
  EXPECT_TRUE(can->Canceled());
  EXPECT_EQ(can->GetOptionId(), "");
}

TEST(AcpTypes, McpServersAreWrittenAsTheirVariant) {
  McpServer http;
  http.Http = std::make_shared<McpServerHttp>();
  http.Http->Name = "remote";
  http.Http->Url = "https://x";
  http.Http->Headers = {{"Authorization", "Bearer t"}};
  EXPECT_EQ(Write(http), R"({"headers":[{"name":"Authorization","value":"Bearer t"}],"isProxy":false,"name":"remote","type":"http","url":"https://x"})");
  McpServer sse;
  sse.Sse = std::make_shared<McpServerSse>();
  sse.Sse->Name = "s";
  EXPECT_EQ(Write(sse), R"({"headers":null,"name":"s","type":"sse","url":""})");

  struct Case {
    const char* json;
    const char* variant;
  };
  const Case cases[] = {
      {R"({"type":"http","name":"a","url":"u","headers":[]})", "http"},
      {R"({"type":"sse","name":"a","url":"u","headers":[]})", "sse"},
      {R"({"type":"other","name":"a","url":"u","headers":[]})", "http"},  // all four keys of an http server
      {R"({"name":"a","command":"c","args":[],"env":[]})", "stdio"},
      {R"({"name":"a","url":"u"})", "http"},  // the first variant that reads
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto s = Unmarshal<McpServer>(tc.json);
    ASSERT_TRUE(s) << s.error().String();
    std::string got = s->Http ? "http" : s->Sse ? "sse" : s->Stdio ? "stdio" : "none";
    EXPECT_EQ(got, tc.variant);
  }
}

TEST(AcpTypes, HoldersWithNothingAreNull) {
  EXPECT_EQ(Write(ContentBlock{}), "null");
  EXPECT_EQ(Write(UpdateUnion{}), "null");
  AvailableCommandInput none;
  auto read = Unmarshal<AvailableCommandInput>(R"({"other":1})");
  ASSERT_TRUE(read);  // without "hint" the variant still reads: held, with an empty hint
  ASSERT_TRUE(read->UnstructuredCommandInput.has_value());
  EXPECT_EQ(read->UnstructuredCommandInput->Hint, "");
}

TEST(AcpTypes, Builders) {
  Meta meta{{"trace", std::string("t1")}};
  struct Case {
    const char* name;
    SessionUpdateRequest req;
    std::string json;
  };
  const Case cases[] = {
      {"user message", NewUserMessageRequest("s1", "hi <there>", meta),
       R"({"sessionId":"s1","_meta":{"trace":"t1"},"update":{"content":{"text":"hi <there>","type":"text"},"sessionUpdate":"user_message_chunk"}})"},
      {"agent message", NewAgentMessageRequest("s1", "a"),
       R"({"sessionId":"s1","update":{"content":{"text":"a","type":"text"},"sessionUpdate":"agent_message_chunk"}})"},
      {"agent thought", NewAgentThoughtRequest("s1", "t"),
       R"({"sessionId":"s1","update":{"content":{"text":"t","type":"text"},"sessionUpdate":"agent_thought_chunk"}})"},
      {"notification", NewNotificationRequest("s1", "quota", Json({{"left", 1}})),
       R"({"sessionId":"s1","update":{"sessionUpdate":"notification","type":"quota","data":{"left":1}}})"},
      {"tool call status", NewToolCallStatusRequest("s1", "c1", "in_progress"),
       R"({"sessionId":"s1","update":{"status":"in_progress","toolCallId":"c1","sessionUpdate":"tool_call_update"}})"},
      {"tool call without params", *NewToolCallRequest("s1", "c1", "read", "Read a", std::nullopt),
       R"({"sessionId":"s1","update":{"title":"Read a","kind":"read","toolCallId":"c1","sessionUpdate":"tool_call"}})"},
      {"tool call with params", *NewToolCallRequest("s1", "c1", "read", "Read a", Json({{"path", "a"}})),
       R"({"sessionId":"s1","update":{"title":"Read a","kind":"read","toolCallId":"c1","rawInput":{"path":"a"},"sessionUpdate":"tool_call"}})"},
      {"result with JSON text parameters", *NewToolCallResultRequest("s1", "c1", "completed", Json(R"({"b":1, "a":2})"), Json("ok")),
       R"({"sessionId":"s1","update":{"status":"completed","toolCallId":"c1","rawInput":{"b":1,"a":2},"rawOutput":"ok","sessionUpdate":"tool_call_update"}})"},
      {"result with a map", *NewToolCallResultRequest("s1", "c1", "failed", Json({{"a", 1}}), std::nullopt),
       R"({"sessionId":"s1","update":{"status":"failed","toolCallId":"c1","rawInput":{"a":1},"sessionUpdate":"tool_call_update"}})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Write(tc.req), tc.json);
  }
  auto bad = NewToolCallRequest("s1", "c1", "read", "t", Json(std::string("\xff\xfe")));
  EXPECT_FALSE(bad);
  auto badText = NewToolCallResultRequest("s1", "c1", "completed", Json("not json"), std::nullopt);
  EXPECT_FALSE(badText);
}

TEST(AcpMethods, RecordKeysAsTheyTravel) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  InitializeRequest init;
  init.ProtocolVersion = 1;
  InitializeResponse initResp;
  initResp.ProtocolVersion = 1;
  SetSessionModeResponse modeWithMeta;
  modeWithMeta.Meta["k"] = std::string("v");
  TerminalOutputResponse out;
  out.Output = "o";
  ReadTextFileRequest line0;
  line0.Line = 0;
  line0.Path = "/p";
  line0.SessionId = "s";
  ReadTextFileRequest noLine;
  noLine.Path = "/p";
  noLine.SessionId = "s";
  NewSessionRequest ns;
  ns.Cwd = "/w";
  ExtMethodRequest ext{"m", std::nullopt};
  const Case cases[] = {
      {"initialize request", Write(init), R"({"clientCapabilities":{"fs":{}},"protocolVersion":1})"},
      {"initialize response", Write(initResp),
       R"({"agentCapabilities":{"mcpCapabilities":{},"promptCapabilities":{}},"authMethods":null,"protocolVersion":1})"},
      {"set mode response with meta", Write(modeWithMeta), R"({"meta":{"k":"v"}})"},
      {"set mode response", Write(SetSessionModeResponse{}), "{}"},
      {"terminal output", Write(out), R"({"output":"o","truncated":false})"},
      {"line 0", Write(line0), R"({"line":0,"path":"/p","sessionId":"s"})"},
      {"no line", Write(noLine), R"({"path":"/p","sessionId":"s"})"},
      {"new session with no servers", Write(ns), R"({"cwd":"/w","mcpServers":[]})"},
      {"ext envelope without params", Write(ext), R"({"method":"m","params":null})"},
      {"ext response", Write(ExtMethodResponse{"{}"}), R"("e30=")"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.got, tc.want);
  }
  auto empty = Unmarshal<ExtMethodResponse>("null");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Bytes, "");
  EXPECT_FALSE(Unmarshal<ExtMethodResponse>(R"({"a":1})"));
  auto perm = Unmarshal<RequestPermissionRequest>(
      R"({"options":[{"kind":"allow_once","name":"Allow","optionId":"a"}],"sessionId":"s","toolCall":{"toolCallId":"c","status":"pending"}})");
  ASSERT_TRUE(perm) << perm.error().String();
  EXPECT_EQ(perm->ToolCall.ToolCallId, "c");
  EXPECT_EQ(perm->ToolCall.Status, std::optional<std::string>("pending"));
}

}  // namespace
}  // namespace kemor::acp_sdk::api
