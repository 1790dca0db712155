#include "console/tavish/messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/tavish/callbacks.h"

namespace kemor::console::tavish {
namespace {

std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Every body the engine may send decodes, or fails with the text the console logs.
TEST(EngineMessages, DecodeChecksVersionMethodAndId) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes
  } cases[] = {
      {"not json", "invalid character in JSON input"},
      {"[1]", "json: cannot unmarshal array into a request record"},
      {"null", "json: cannot unmarshal null into a request record"},
      {R"({"method":"m"})", "invalid RPC version "},
      {R"({"jsonrpc":null})", "invalid RPC version null"},
      {R"({"jsonrpc":2})", "invalid RPC version 2"},
      {R"({"jsonrpc":"1.0","id":1})", "invalid RPC version 1.0"},
      {R"({"jsonrpc":"1.0","method":5})", "invalid RPC version 1.0"},
      {R"({"jsonrpc":"2.0","method":5})", "json: cannot unmarshal method into a string"},
      {R"({"jsonrpc":"2.0","id":1.5})", "invalid id type"},
      {R"({"jsonrpc":"2.0","id":true})", "invalid id type"},
      {R"({"jsonrpc":"2.0","id":{}})", "invalid id type"},
      {R"({"jsonrpc":"2.0","method":null,"id":null})", ""},
      {R"({"jsonrpc":"2.0","id":"x","method":"m","params":null})", ""},
  };
  for (const auto& c : cases) {
    EngineMessage m;
    auto st = DecodeMessage(c.body, m);
    EXPECT_EQ(st ? std::string() : st.error().String(), c.error) << c.body;
  }

  EngineMessage m;
  ASSERT_TRUE(DecodeMessage(R"({"jsonrpc":"2.0","Method":"chat/answer","ID":7,"params":{"b":1,"a":2}})", m));
  EXPECT_EQ(m.method, "chat/answer");
  EXPECT_EQ(m.id, Json(7));
  ASSERT_TRUE(m.params.has_value());
  EXPECT_EQ(Keys(*m.params), (std::vector<std::string>{"b", "a"}));

  EngineMessage bare;
  ASSERT_TRUE(DecodeMessage(R"({"jsonrpc":"2.0"})", bare));
  EXPECT_TRUE(bare.method.empty());
  EXPECT_TRUE(bare.id.is_null());
  EXPECT_FALSE(bare.params.has_value());
  EngineMessage nullParams;
  ASSERT_TRUE(DecodeMessage(R"({"jsonrpc":"2.0","params":null})", nullParams));
  ASSERT_TRUE(nullParams.params.has_value());
  EXPECT_TRUE(nullParams.params->is_null());
}

EngineMessage WithParams(const char* params) {
  EngineMessage m;
  m.jsonrpc = Json("2.0");
  if (params != nullptr) m.params = Json::parse(params);
  return m;
}

template <class T>
std::string DecodeError(const char* params) {
  T out;
  auto st = DecodeParams(WithParams(params), out);
  return st ? std::string() : st.error().String();
}

// The parameter blocks: absent, null, not an object, and the first member of the wrong type by key and type.
TEST(EngineMessages, ParameterBlocksNameTheFirstMemberOfTheWrongType) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {DecodeError<ChatAnswerParams>(nullptr), "unexpected end of JSON input"},
      {DecodeError<ChatAnswerParams>("null"), ""},
      {DecodeError<ChatAnswerParams>("[1]"), "json: cannot unmarshal array into a record"},
      {DecodeError<ChatAnswerParams>(R"({"requestId":7})"), "json: cannot unmarshal into field requestId of type string"},
      {DecodeError<ChatFinishParams>(R"({"statusCode":1.5})"), "json: cannot unmarshal into field statusCode of type int"},
      {DecodeError<ChatFinishParams>(R"({"statusCode":"200"})"), "json: cannot unmarshal into field statusCode of type int"},
      {DecodeError<ChatFinishParams>(R"({"statusCode":"x","reason":1})"), "json: cannot unmarshal into field reason of type string"},
      {DecodeError<ToolInvokeParams>(R"({"parameters":[1]})"),
       "json: cannot unmarshal into field parameters of type map[string]interface {}"},
      {DecodeError<ToolInvokeParams>(R"({"async":"yes"})"), "json: cannot unmarshal into field async of type bool"},
      {DecodeError<ToolCallSyncParams>(R"({"results":5,"extraParameters":"x"})"),
       "json: cannot unmarshal into field extraParameters of type map[string]interface {}"},
      {DecodeError<ToolCallSyncParams>(R"({"errorCode":true})"), "json: cannot unmarshal into field errorCode of type int"},
      {DecodeError<ToolCallSyncParams>(R"({"parameters":null,"results":null,"errorCode":null})"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  ChatFinishParams finish;
  ASSERT_TRUE(DecodeParams(WithParams(R"({"RequestId":"r","statusCode":500,"reason":"bad"})"), finish));
  EXPECT_EQ(finish.requestId, "r");
  EXPECT_EQ(finish.statusCode, 500);
  EXPECT_EQ(finish.reason, "bad");

  ToolCallSyncParams sync;
  ASSERT_TRUE(DecodeParams(WithParams(R"({"toolCallId":"t","parameters":{"z":1,"a":2},"results":[1],"errorCode":3})"), sync));
  EXPECT_EQ(sync.toolCallId, "t");
  EXPECT_EQ(Keys(sync.parameters.value), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(sync.results, Json::parse("[1]"));
  EXPECT_EQ(sync.errorCode, 3);
  EXPECT_TRUE(sync.extraParameters.value.is_null());  // absent: null for the callbacks
}

TEST(EngineMessages, WrittenParametersAndRequests) {
  InitializeParams init{{}, "Visual Studio", "Visual Studio", "17.12", "0.1.3.1", true};
  EXPECT_EQ(Json(init).dump(),
            R"({"workspaceFolders":[],"ideSeries":"Visual Studio","idePlatform":"Visual Studio","ideVersion":"17.12",)"
            R"("pluginVersion":"0.1.3.1","allowStatistics":true})");
  init.workspaceFolders.push_back({"/r/p", "p"});
  EXPECT_EQ(Json(init)["workspaceFolders"].dump(), R"([{"uri":"/r/p","name":"p"}])");

  ToolInvokeResponse none;
  none.toolCallId = "t";
  EXPECT_EQ(Json(none).dump(), R"({"toolCallId":"t","name":"","success":false,"errorMessage":"","result":null})");
  ToolInvokeResponse ran;
  ran.result = TerminalResult{"id-1", "out"};
  EXPECT_EQ(Json(ran)["result"].dump(), R"({"terminalId":"id-1","content":"out"})");

  // run_in_terminal parameters: members of another type, and parameters that are no object, leave them empty
  EXPECT_EQ(Json::parse(R"({"command":"ls","cwd":"/tmp"})").get<RunInTerminalParams>().cwd, "/tmp");
  EXPECT_EQ(Json::parse(R"({"command":5,"cwd":"/tmp"})").get<RunInTerminalParams>().command, "");
  EXPECT_EQ(Json().get<RunInTerminalParams>().command, "");

  auto params = ParamsText(Json{{"b", 1}, {"a", "é"}});
  ASSERT_TRUE(params);
  EXPECT_EQ(*params, R"({"b":1,"a":"é"})");
  EXPECT_FALSE(ParamsText(Json("\xff")));

  auto req = Json::parse(RequestText("tool/invokeResult", *params));
  EXPECT_EQ(Keys(req), (std::vector<std::string>{"jsonrpc", "method", "params", "id", "IsMock"}));
  EXPECT_EQ(req["jsonrpc"], "2.0");
  EXPECT_EQ(req["method"], "tool/invokeResult");
  EXPECT_EQ(req["params"].dump(), *params);
  ASSERT_TRUE(req["id"].is_string());
  EXPECT_EQ(req["id"].get<std::string>().size(), 36u);
  EXPECT_NE(Json::parse(RequestText("m", "{}"))["id"], req["id"]);
  EXPECT_EQ(req["IsMock"], false);
}

}  // namespace
}  // namespace kemor::console::tavish
