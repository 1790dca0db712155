// Content parts and multi-part messages in their JSON forms.
#include "agent-graph/llms/llms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kemor::agent_graph::llms {
namespace {

using nlohmann::json;

TEST(MessageContent, ShortFormOnlyForOneTextPart) {
  MessageContent one{"human", {TextContent{"hi"}}};
  auto j = MarshalMessageContent(one);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"role":"human","text":"hi"})");
  auto back = UnmarshalMessageContent(*j);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Parts.size(), 1u);
  EXPECT_EQ(std::get<TextContent>(back->Parts[0]).Text, "hi");

  MessageContent two{"human", {TextContent{"a"}, TextContent{"b"}}};
  auto j2 = MarshalMessageContent(two);
  ASSERT_TRUE(j2);
  EXPECT_EQ(j2->dump(), R"({"parts":[{"text":"a","type":"text"},{"text":"b","type":"text"}],"role":"human"})");
}

TEST(MessageContent, ReadingPartsAndTheTopLevelText) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;  // text form of each part read
  };
  const Case cases[] = {
      {"empty type is text", R"({"role":"human","parts":[{"type":"","text":"x"}]})", {"x"}},
      {"empty parts take the text", R"({"role":"human","text":"top","parts":[]})", {"top"}},
      {"parts win over text", R"({"role":"human","text":"top","parts":[{"type":"text","text":"p"}]})", {"p"}},
      {"image and binary", R"({"role":"human","parts":[{"type":"image_url","image_url":{"url":"u","detail":"low"}},)"
                           R"({"type":"binary","binary":{"mime_type":"image/png","data":"AQID"}}]})",
       {"u", "data:image/png;base64,AQID"}},
  };
  for (const auto& c : cases) {
    auto m = UnmarshalMessageContent(json::parse(c.text));
    ASSERT_TRUE(m) << c.name << ": " << m.error().String();
    std::vector<std::string> got;
    for (const auto& p : m->Parts) got.push_back(PartText(p));
    EXPECT_EQ(got, c.want) << c.name;
  }
  auto bad = UnmarshalMessageContent(json::parse(R"({"role":"human","parts":[{"type":"video"}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().String(), "unknown content type: 'video'");
}

TEST(ContentParts, RoundTripsAndStrictReaderErrors) {
  ToolCall call{"c1", "function", std::make_shared<FunctionCall>(FunctionCall{"read", "{\"a\":1}"})};
  auto j = MarshalPart(call);
  ASSERT_TRUE(j);
  auto back = ReadToolCall(*j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ID, "c1");
  EXPECT_EQ(back->FunctionCall->Arguments, "{\"a\":1}");
  // No function: the reader still gives a call object.
  auto noFn = ReadToolCall(json::parse(R"({"type":"tool_call","tool_call":{"id":"x","type":"function"}})"));
  ASSERT_TRUE(noFn);
  ASSERT_NE(noFn->FunctionCall, nullptr);

  struct Bad {
    std::function<base::Status()> read;
    const char* want;
  };
  auto st = [](auto r) { return r ? base::Status(base::Ok()) : base::Status(base::Fail(r.error())); };
  const Bad bads[] = {
      {[&] { return st(ReadTextContent(json::parse(R"({"type":"image_url"})"))); }, "invalid type for TextContent: image_url"},
      {[&] { return st(ReadImageURLContent(json::parse(R"({"image_url":{}})"))); }, "missing \"type\" field in ImageURLContent"},
      {[&] { return st(ReadImageURLContent(json::parse(R"({"type":"x","image_url":{}})"))); }, "invalid url field in ImageURLContent"},
      {[&] { return st(ReadBinaryContent(json::parse(R"({"type":"binary","binary":{"mime_type":"a"}})"))); },
       "invalid data field in BinaryContent"},
      {[&] { return st(ReadToolCall(json::parse(R"({"type":"tool_call","tool_call":{"type":"f"}})"))); }, "invalid id field in ToolCall"},
      {[&] { return st(ReadToolCallResponse(json::parse(R"({"type":"tool_response","tool_response":{"tool_call_id":"a","name":"n"}})"))); },
       "invalid content field in ToolCallResponse"},
  };
  for (const auto& b : bads) {
    auto r = b.read();
    ASSERT_FALSE(r) << b.want;
    EXPECT_EQ(r.error().String(), b.want);
  }
}

class OneAnswerModel : public Model {
 public:
  explicit OneAnswerModel(std::shared_ptr<ContentResponse> r) : r_(std::move(r)) {}
  base::Result<std::string> Call(const base::Context&, const std::string&, const std::vector<CallOption>&) override {
    return base::Failf("unused");
  }
  base::Result<definition::MessagePtr> Generate(const base::Context&, const std::vector<definition::MessagePtr>&,
                                                const std::vector<CallOption>&) override {
    return base::Failf("unused");
  }
  base::Result<std::shared_ptr<ContentResponse>> GenerateContent(const base::Context&,
                                                                 const std::vector<MessageContent>& m,
                                                                 const std::vector<CallOption>&) override {
    seen = m;
    return r_;
  }
  std::vector<MessageContent> seen;

 private:
  std::shared_ptr<ContentResponse> r_;
};

TEST(GenerateFromSinglePrompt, FirstChoiceOrEmptyResponse) {
  auto resp = std::make_shared<ContentResponse>();
  resp->Choices.push_back(std::make_shared<ContentChoice>(ContentChoice{"answer", "stop", {}, nullptr, {}}));
  OneAnswerModel m(resp);
  auto got = GenerateFromSinglePrompt(base::Background(), m, "q");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "answer");
  ASSERT_EQ(m.seen.size(), 1u);
  EXPECT_EQ(m.seen[0].Role, "human");
  EXPECT_EQ(std::get<TextContent>(m.seen[0].Parts[0]).Text, "q");

  OneAnswerModel empty(std::make_shared<ContentResponse>());
  auto none = GenerateFromSinglePrompt(base::Background(), empty, "q");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "empty response from model");
}

}  // namespace
}  // namespace kemor::agent_graph::llms
