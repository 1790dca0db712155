// Merging stream chunks, tool-call parse events, partial arguments and the error mapping.
#include "chat/agents/support/model_stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::agents::support {
namespace {

using nlohmann::json;

std::shared_ptr<oai::ToolCall> Delta(std::string id, std::string name, std::string args) {
  return std::make_shared<oai::ToolCall>(oai::ToolCall{std::move(id), name.empty() ? "" : "function",
                                                       {std::move(name), std::move(args)}, ""});
}

std::vector<std::string> Kinds(const std::vector<ToolParseEventPtr>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e->Type + "(" + (*e->ToolCall)["id"].get<std::string>() + ")");
  return out;
}

TEST(UpdateToolCalls, StartDeltaEndAcrossCalls) {
  std::vector<oai::ToolCall> calls;
  std::vector<ToolParseEventPtr> all;
  for (auto chunk : {std::vector{Delta("a", "read_file", "{\"path\":\"x\",")}, std::vector{Delta("", "", "\"n\":1}")},
                     std::vector{Delta("b", "grep_code", "")}}) {
    auto up = UpdateToolCalls(calls, chunk);
    all.insert(all.end(), up.events.begin(), up.events.end());
  }
  EXPECT_EQ(Kinds(all), (std::vector<std::string>{"start(a)", "deltaParsing(a)", "end(a)", "start(b)"}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Function.Arguments, "{\"path\":\"x\",\"n\":1}");
  const auto& delta = *all[1];
  EXPECT_EQ(delta.Extra.at("whole_args"), "{\"path\":\"x\",\"n\":1}");
  EXPECT_EQ(delta.Extra.at("delta_args"), "\"n\":1}");
  EXPECT_EQ(json::parse((*delta.ToolCall)["function"]["arguments"].get<std::string>()), json::parse(R"({"n":1,"path":"x"})"));
  EXPECT_EQ((*all[2]->ToolCall)["function"]["arguments"], "{\"path\":\"x\",\"n\":1}");
}

TEST(UpdateToolCalls, CursorEventsGrowInPlaceYetHeldEventsKeepTheirText) {
  std::vector<oai::ToolCall> calls;
  PartialArgsCursor cursor;
  UpdateToolCalls(calls, {Delta("a", "create_file", "{\"file_path\":")}, &cursor);
  auto first = UpdateToolCalls(calls, {Delta("", "", "\"x.go\",")}, &cursor);
  ASSERT_EQ(first.events.size(), 1u);
  ToolParseEventPtr held = first.events[0];  // a listener that keeps the event
  first.events.clear();
  // Two pieces in one chunk: each event shows its own state.
  auto both = UpdateToolCalls(calls, {Delta("", "", "\"content\":\"ab"), Delta("", "", "cd\"}")}, &cursor);
  ASSERT_EQ(both.events.size(), 2u);
  EXPECT_EQ(held->Extra.at("whole_args"), "{\"file_path\":\"x.go\",");
  EXPECT_EQ(both.events[0]->Extra.at("whole_args"), "{\"file_path\":\"x.go\",\"content\":\"ab");
  EXPECT_EQ(both.events[1]->Extra.at("whole_args"), "{\"file_path\":\"x.go\",\"content\":\"abcd\"}");
  EXPECT_EQ(both.events[1]->Extra.at("delta_args"), "cd\"}");
  EXPECT_EQ(json::parse((*both.events[1]->ToolCall)["function"]["arguments"].get<std::string>()),
            json::parse(R"({"content":"abcd","file_path":"x.go"})"));
  both.events.clear();
  auto next = UpdateToolCalls(calls, {Delta("", "", " ")}, &cursor);  // nobody holds it now: grows in place
  EXPECT_EQ(next.events[0]->Extra.at("whole_args"), calls[0].Function.Arguments);
}

TEST(UpdateToolCalls, ParallelCallsOfOneChunkStaySeparate) {
  std::vector<oai::ToolCall> calls;
  auto up = UpdateToolCalls(calls, {Delta("a", "read_file", "{}"), Delta("b", "grep_code", "{\"q\":1}")});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Function.Arguments, "{\"q\":1}");
  EXPECT_EQ(Kinds(up.events), (std::vector<std::string>{"start(a)", "end(a)", "start(b)"}));
}

TEST(UpdateToolCalls, MissingIdGetsAUuidAndOrphanPiecesAreDropped) {
  std::vector<oai::ToolCall> calls;
  EXPECT_TRUE(UpdateToolCalls(calls, {Delta("", "", "lost")}).events.empty());
  EXPECT_TRUE(calls.empty());
  UpdateToolCalls(calls, {Delta("", "read_file", "")});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ID.size(), 36u);
}

TEST(PartialArguments, CompleteMembersOnly) {
  struct Case {
    const char* text;
    std::optional<json> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"({"a":"x","b":"y)", json{{"a", "x"}}},
      {R"({"n":12,"t":true,"o":{"k":[1]},"z":null,"m":1.5,)", json{{"n", 12}, {"t", true}, {"o", {{"k", {1}}}}, {"z", nullptr}, {"m", 0}}},
      {R"({"n":12)", json::object()},  // a number may still grow
      {R"("{\"a\":\"q\",\"b)", json{{"a", "q"}}},
      {R"({"s":"line\nnext \"quoted\""})", json{{"s", "line\nnext \"quoted\""}}},
  };
  for (const auto& c : cases) {
    auto got = parsePartialArguments(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) EXPECT_EQ(json::parse(definition::Json(*got).dump()), *c.want) << c.text;
  }
}

TEST(PartialArgsCursor, GrowingTextGivesWhatAFreshWalkGives) {
  const std::string texts[] = {
      R"({"file_path":"a/b.go","content":"x := \"q\"\nline","n":12,"ok":true,"o":{"k":["}",1]},"z":null})",
      R"({ "a" : [1, {"b": "]"}] , "s":"\\" })",
      R"({"a":1 "b":2})",  // a missing comma stops the walk
  };
  for (const auto& text : texts) {
    for (size_t step : {1u, 3u, 20u}) {
      PartialArgsCursor cursor;
      cursor.Follow("call");
      for (size_t end = step;; end += step) {
        std::string prefix = text.substr(0, std::min(end, text.size()));
        const auto& got = cursor.Advance(prefix);
        auto fresh = parsePartialArguments(prefix);
        ASSERT_TRUE(fresh.has_value());
        ASSERT_EQ(definition::Json(got).dump(), definition::Json(*fresh).dump()) << text << " at " << prefix.size();
        if (end >= text.size()) break;
      }
    }
  }
  PartialArgsCursor cursor;
  cursor.Follow("a");
  cursor.Advance(R"({"x":1,)");
  cursor.Follow("b");  // another call starts from nothing
  EXPECT_EQ(cursor.Advance(R"({"y":"v",)").size(), 1u);
  EXPECT_EQ(cursor.MembersJson(), R"({"y":"v"})");
}

TEST(PartialArgsCursor, StringMembersReadAsJsonAndWrittenAsTheWriterWould) {
  // Member texts in and outside the writer's own form: escapes, "\/", "\u", non-ASCII, a bad escape.
  const std::string values[] = {
      R"("plain")",        R"("a\nb\tc\rd\be\ff")", R"("back\\slash")", R"("\/path")",
      R"("\u00e9\u0001")", "\"caf\u00c3\u00a9\"",  "\"\xc3\xa9t\xc3\xa9\"",     R"("x\qy")",
      R"("\ud83d\ude00")", R"("")",
  };
  for (const auto& v : values) {
    const std::string text = R"({"k":)" + v + R"(,"a":1,"z":)" + v + "}";
    PartialArgsCursor cursor;
    cursor.Follow("c");
    const auto& got = cursor.Advance(text);
    auto whole = json::parse(text, nullptr, false);
    if (whole.is_discarded()) {
      EXPECT_EQ(got.count("k"), 1u) << v;  // the lenient reader still takes it
    } else {
      ASSERT_EQ(got.size(), 3u) << v;
      EXPECT_EQ(json::parse(definition::Json(got).dump()), whole) << v;
    }
    EXPECT_EQ(cursor.MembersJson(), definition::Json(got).dump()) << v;
    EXPECT_EQ(cursor.MembersJson(), definition::Json(*parsePartialArguments(text)).dump()) << v;
  }
}

TEST(ParsingResponseData, WhatIsForwardedAndWhatIsKept) {
  struct Case {
    const char* name;
    const char* chunk;
    std::vector<std::string> forwarded;  // "type:text"
  };
  const Case cases[] = {
      {"content", R"({"choices":[{"delta":{"content":"a"}}]})", {"content:a"}},
      {"reasoning only", R"({"choices":[{"delta":{"reasoning_content":"r"}}]})", {"reasoning:r"}},
      {"both: the content", R"({"choices":[{"delta":{"content":"c","reasoning_content":"r"}}]})", {"content:c"}},
      {"tool calls silence the text", R"({"choices":[{"delta":{"content":"c","tool_calls":[{"id":"t","function":{"name":"f","arguments":""}}]}}]})", {}},
      {"empty piece still forwarded", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", {"content:"}},
      {"usage only", R"({"id":"u","usage":{"prompt_tokens":1},"choices":[]})", {}},
  };
  for (const auto& c : cases) {
    oai::ChatCompletionResponse resp;
    resp.Choices.push_back(std::make_shared<oai::ChatCompletionChoice>());
    std::vector<std::string> got;
    auto fn = [&](const base::Context&, const std::string& type, std::string_view chunk) {
      got.push_back(type + ":" + std::string(chunk));
      return base::Status(base::Ok());
    };
    auto chunk = oai::DecodeStreamChunk(c.chunk);
    ASSERT_TRUE(chunk) << c.name;
    ASSERT_TRUE(parsingResponseData(base::Background(), resp, *chunk, "none", fn, nullptr)) << c.name;
    EXPECT_EQ(got, c.forwarded) << c.name;
  }
  oai::ChatCompletionResponse resp;
  resp.Choices.push_back(std::make_shared<oai::ChatCompletionChoice>());
  auto failing = [](const base::Context&, const std::string&, std::string_view) { return base::Status(base::Failf("gone")); };
  auto st = parsingResponseData(base::Background(), resp, *oai::DecodeStreamChunk(R"({"choices":[{"delta":{"content":"a"}}]})"),
                                "none", failing, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "streaming func returned an error: gone");
  EXPECT_EQ(resp.Choices[0]->Message.Content, "a");  // merged before the function ran
}

std::pair<int64_t, std::string> CodeOf(const core::errors::ErrorPtr& e) { return {e->Code, e->Message}; }

TEST(ConvertLlmInvokeError, StatusTable) {
  const std::string tooLong = R"({"code":"provider_error","message":"m","details":"prompt is too long"})";
  const std::string schema = R"({"code":"provider_error","message":"m","details":"Invalid schema for function x"})";
  const std::string unsupported = R"({"error":{"code":"invalid_parameter_error","message":"The tool call is not supported here"}})";
  const std::string other400 = R"({"error":{"code":"invalid_parameter_error","message":"something else"}})";
  const std::string proxy400 = R"({"code":"100400","message":"proxy says no"})";
  const std::string auth401 = R"({"code":"x","message":"{\"code\":\"100401\",\"message\":\"login again\"}"})";
  const std::string e418 =
      R"({"code":"418","message":"{\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"{\\\"error\\\":{\\\"code\\\":\\\"array_above_max_length\\\",\\\"message\\\":\\\"too many\\\"}}\"}}]}"})";
  struct Case {
    int64_t status;
    std::string body;
    std::pair<int64_t, std::string> want;
  };
  const Case cases[] = {
      {413, "big", {80411, "big"}},
      {503, "busy", {80500, "busy"}},
      {500, "x", {80500, "x"}},
      {429, "slow down", {429, "slow down"}},
      {400, unsupported, {40505, "The tool call is not supported here"}},
      {400, other400, {400, other400}},
      {400, tooLong, {80411, tooLong}},
      {400, schema, {80410, "Invalid schema for function x"}},
      {400, proxy400, {100400, "proxy says no"}},
      {401, auth401, {100401, "login again"}},
      {401, "nope", {401, "nope"}},
      {418, e418, {80409, "too many"}},
      {418, "not json", {418, "not json"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(convertLlmInvokeError(c.status, c.body)), c.want) << c.status << " " << c.body;
}

TEST(ParseChatErr, FailureKinds) {
  auto unified = core::errors::AsError(core::errors::New(10605, "queued"));
  struct Case {
    const char* name;
    bool network;
    base::Error err;
    int64_t code;
    std::vector<std::string> details;
  };
  const Case cases[] = {
      {"unified passes", false, unified, 10605, {}},
      {"network", true, base::Error("connection reset"), 10408, {"connection reset"}},
      {"whole-stream", false, remoting::sse::NewSseTimeoutErr(), 80408, {"SseTimeoutErr"}},
      {"other timeout", false, base::Error("read timeout"), 80408, {"read timeout"}},
      {"network deadline", true, base::Error("context deadline exceeded (Client.Timeout)"), 80408,
       {"NetworkError", "context deadline exceeded (Client.Timeout)"}},
      {"refused stream", false, base::Error("could not connect to stream: Bad Gateway"), 80500,
       {"could not connect to stream: Bad Gateway"}},
      {"other", false, base::Error("odd"), 500, {"odd"}},
  };
  for (const auto& c : cases) {
    auto [u, ok] = core::errors::IsUnifiedError(parseChatErr(c.network, c.err));
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(u->Code, c.code) << c.name;
    EXPECT_EQ(u->Details, c.details) << c.name;
  }
}

class SignatureDiagnostic : public core::telemetry::ReporterTest {};

TEST_F(SignatureDiagnostic, OnlyDigestLengthAndValidityLeave) {
  remoting::sse::HttpRequest req;
  req.body = R"({"passkey":"SECRET-PASS","messages":[{"content":"private code"}]})";
  req.SetHeader("Authorization", "Bearer head.PAYLOADPART.sig");
  req.SetHeader("Zarn-User", "u1");
  recordInvalidSignatureErr("rq", req, "Signature invalid");
  recordInvalidSignatureErr("rq", req, "other failure");  // not a signature failure: nothing
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& data = events[0]["event_data"];
  EXPECT_EQ(data["body_length"], std::to_string(req.body.size()));
  EXPECT_EQ(data["body_hash"].get<std::string>().size(), 32u);
  EXPECT_EQ(data["body_is_valid_utf8"], "true");
  EXPECT_EQ(data["payload_length"], "11");
  EXPECT_FALSE(data.contains("body_content"));
  for (const auto& line : testlog::LogCapture::Get().Lines()) {
    EXPECT_EQ(line.find("SECRET-PASS"), std::string::npos) << line;
    EXPECT_EQ(line.find("PAYLOADPART"), std::string::npos) << line;
  }
  EXPECT_EQ(events[0].dump().find("SECRET-PASS"), std::string::npos);
  EXPECT_FALSE(testlog::LogCapture::Get().Matching("WARN MD5 signature is invalid. Details:").empty());
}

}  // namespace
}  // namespace kemor::chat::agents::support
