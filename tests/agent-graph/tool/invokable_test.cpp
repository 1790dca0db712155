#include "agent-graph/tool/invokable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "util/record.h"
#include "util/record_io.h"

namespace kemor::agent_graph::tool {
namespace invokable_test {

struct EchoRequest {
  std::string Text;
  int64_t Times = 0;
  KEMOR_FIELDS(io.opt("text", s.Text); io.opt("times", s.Times);)
};
KEMOR_RECORD(EchoRequest);

struct EchoResponse {
  std::string Echo;
  KEMOR_FIELDS(io("echo", s.Echo);)
};
KEMOR_RECORD(EchoResponse);

KEMOR_RECORD_JSON(EchoRequest)
KEMOR_RECORD_JSON(EchoResponse)

}  // namespace invokable_test

namespace {

using invokable_test::EchoRequest;
using invokable_test::EchoResponse;
using definition::ToolError;

std::shared_ptr<ToolInput> Args(std::string text) {
  auto in = std::make_shared<ToolInput>();
  in->Arguments = std::move(text);
  return in;
}

std::shared_ptr<ToolInfo> EchoInfo() { return std::make_shared<ToolInfo>(ToolInfo{.Name = "echo", .Description = "echoes"}); }

// Records the order of the steps a wrapper runs.
struct Trace {
  std::vector<std::string> steps;
  std::vector<CreateOption> Observers() {
    return {WithBeforeInvokeCallback([this](const base::Context&, const std::shared_ptr<ToolInfo>& info,
                                            const std::shared_ptr<ToolInput>&, const std::any& req) {
              steps.push_back("before:" + info->Name + ":" + std::any_cast<std::shared_ptr<EchoRequest>>(req)->Text);
            }),
            WithOnSuccessCallback([this](const base::Context&, const std::shared_ptr<ToolInfo>&, const std::shared_ptr<ToolInput>&,
                                         const std::any&, const std::shared_ptr<ToolOutput>& out) {
              steps.push_back("success:" + out->Content);
            }),
            WithOnErrorCallback([this](const base::Context&, const std::shared_ptr<ToolInfo>&, const std::shared_ptr<ToolInput>&,
                                       const std::any&, const base::Error& err) { steps.push_back("error:" + err.String()); })};
  }
};

InvokeFunc<EchoRequest, EchoResponse> Echo(Trace* trace) {
  return [trace](const base::Context&, std::shared_ptr<EchoRequest> req) -> Reply<EchoResponse> {
    trace->steps.push_back("call");
    std::string out;
    for (int64_t i = 0; i < req->Times; ++i) out += req->Text;
    return std::make_shared<EchoResponse>(EchoResponse{out});
  };
}

TEST(InvokableTool, ReadsArgumentsCallsAndWritesJson) {
  Trace trace;
  auto opts = trace.Observers();
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), Echo(&trace), opts[0], opts[1], opts[2]);
  base::Context ctx;

  auto r = t->Invoke(ctx, Args(R"({"text":"ab","times":2})"));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, R"({"echo":"abab"})");
  auto raw = std::any_cast<std::shared_ptr<EchoResponse>>(r.Output->RawData);
  EXPECT_EQ(raw->Echo, "abab");
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"before:echo:ab", "call", R"(success:{"echo":"abab"})"}));

  // "{}" and "null": the function runs with an empty request.
  for (const char* empty : {"{}", "null"}) {
    trace.steps.clear();
    auto e = t->Invoke(ctx, Args(empty));
    ASSERT_TRUE(e.ok()) << empty;
    EXPECT_EQ(e.Output->Content, R"({"echo":""})");
    EXPECT_EQ(trace.steps.size(), 3u);
  }

  // Info hands out the shared record.
  auto info = EchoInfo();
  auto t2 = NewInvokableTool<EchoRequest, EchoResponse>(info, Echo(&trace));
  EXPECT_EQ(t2->Info(ctx).value(), info);
}

TEST(InvokableTool, UnreadableArgumentsAreInvalidParameterWithoutCallbacks) {
  Trace trace;
  auto opts = trace.Observers();
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), Echo(&trace), opts[0], opts[1], opts[2]);
  for (const char* bad : {"", "{", R"({"times":"x"})", "[1]", R"("text")"}) {
    auto r = t->Invoke(base::Context(), Args(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.Output, nullptr);
    const ToolError* te = r.Err->As<ToolError>();
    ASSERT_NE(te, nullptr) << bad;
    EXPECT_EQ(te->ErrorCode, "INVALID_PARAMETER");
    EXPECT_EQ(te->ErrorMsg.rfind("failed to parse tool arguments: ", 0), 0u) << te->ErrorMsg;
    EXPECT_EQ(r.Err->String(), te->Error());
  }
  EXPECT_TRUE(trace.steps.empty());
}

TEST(InvokableTool, FunctionErrorKeepsResponseOnlyWhenAsked) {
  const base::Error failure("disk gone");
  auto failing = [failure](const base::Context&, std::shared_ptr<EchoRequest>) -> Reply<EchoResponse> {
    return {std::make_shared<EchoResponse>(EchoResponse{"partial"}), failure};
  };
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Trace trace;
    auto opts = trace.Observers();
    auto t = keep ? NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), failing, opts[0], opts[1], opts[2],
                                                                 WithReturnOutputWhileError())
                  : NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), failing, opts[0], opts[1], opts[2]);
    auto r = t->Invoke(base::Context(), Args(R"({"text":"a"})"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(*r.Err == failure);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"before:echo:a", "error:disk gone"}));
    if (!keep) {
      EXPECT_EQ(r.Output, nullptr);
      continue;
    }
    ASSERT_NE(r.Output, nullptr);
    EXPECT_EQ(r.Output->Content, "");
    EXPECT_TRUE(r.Output->MultiContent.empty());
    EXPECT_EQ(std::any_cast<std::shared_ptr<EchoResponse>>(r.Output->RawData)->Echo, "partial");
  }
}

TEST(InvokableTool, UnwritableResponseIsInternalError) {
  auto bad = [](const base::Context&, std::shared_ptr<EchoRequest>) -> Reply<EchoResponse> {
    return std::make_shared<EchoResponse>(EchoResponse{"\xFF"});
  };
  Trace trace;
  auto opts = trace.Observers();
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), bad, opts[0], opts[1], opts[2], WithReturnOutputWhileError());
  auto r = t->Invoke(base::Context(), Args("{}"));
  ASSERT_FALSE(r.ok());
  const ToolError* te = r.Err->As<ToolError>();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->ErrorCode, "INTERNAL_ERROR");
  EXPECT_EQ(te->ErrorMsg.rfind("failed to convert tool result: ", 0), 0u) << te->ErrorMsg;
  ASSERT_NE(r.Output, nullptr);
  EXPECT_EQ(std::any_cast<std::shared_ptr<EchoResponse>>(r.Output->RawData)->Echo, "\xFF");
  ASSERT_EQ(trace.steps.size(), 2u);
  EXPECT_EQ(trace.steps[0], "before:echo:");
  EXPECT_EQ(trace.steps[1].rfind("error:tool error code: INTERNAL_ERROR", 0), 0u);
}

TEST(InvokableTool, InputParserReplacesReading) {
  const base::Error parseFailure("no input");
  struct Case {
    const char* name;
    base::Result<std::any> parsed;
    std::string wantErr;  // empty: success
  };
  std::vector<Case> cases;
  cases.push_back({"own error unchanged", base::Fail(parseFailure), "no input"});
  cases.push_back({"another type", std::any(std::string("x")), "tool error code: INVALID_PARAMETER, msg: parse input error"});
  cases.push_back({"plain record instead of its pointer", std::any(EchoRequest{}),
                   "tool error code: INVALID_PARAMETER, msg: parse input error"});
  cases.push_back({"typed request", std::any(std::make_shared<EchoRequest>(EchoRequest{"z", 3})), ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    auto opts = trace.Observers();
    auto parsed = c.parsed;
    auto t = NewInvokableTool<EchoRequest, EchoResponse>(
        EchoInfo(), Echo(&trace), opts[0], opts[1], opts[2],
        WithInputParser([parsed](const base::Context&, const std::shared_ptr<ToolInput>& in) -> base::Result<std::any> {
          EXPECT_EQ(in->Arguments, "not json");
          return parsed;
        }));
    auto r = t->Invoke(base::Context(), Args("not json"));
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.ok()) << r.Err->String();
      EXPECT_EQ(r.Output->Content, R"({"echo":"zzz"})");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.Err->String(), c.wantErr);
    EXPECT_EQ(r.Output, nullptr);
    EXPECT_TRUE(trace.steps.empty());
  }
  // The parser's own error keeps its identity.
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(
      EchoInfo(), Echo(nullptr),
      WithInputParser([parseFailure](const base::Context&, const std::shared_ptr<ToolInput>&) -> base::Result<std::any> {
        return base::Fail(parseFailure);
      }));
  EXPECT_TRUE(t->Invoke(base::Context(), Args("{}")).Err->Is(parseFailure));
}

TEST(InvokableTool, OutputConverterReplacesWriting) {
  Trace trace;
  auto opts = trace.Observers();
  auto convert = WithOutputConverter([](const base::Context&, const std::any& resp) -> base::Result<std::shared_ptr<ToolOutput>> {
    auto p = std::any_cast<std::shared_ptr<EchoResponse>>(resp);
    if (p->Echo.empty()) return base::Fail("nothing to show");
    auto out = std::make_shared<ToolOutput>();
    out->Content = "said " + p->Echo;
    return out;
  });
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(EchoInfo(), Echo(&trace), opts[0], opts[1], opts[2], convert,
                                                       WithReturnOutputWhileError());
  auto ok = t->Invoke(base::Context(), Args(R"({"text":"x","times":1})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.Output->Content, "said x");
  EXPECT_FALSE(ok.Output->RawData.has_value());
  EXPECT_EQ(trace.steps.back(), "success:said x");

  trace.steps.clear();
  auto failed = t->Invoke(base::Context(), Args("{}"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.Err->String(), "nothing to show");
  EXPECT_EQ(std::any_cast<std::shared_ptr<EchoResponse>>(failed.Output->RawData)->Echo, "");
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"before:echo:", "call", "error:nothing to show"}));
}

TEST(InvokableTool, FreeJsonRequestAndResponse) {
  auto t = NewInvokableTool<JsonMap, Json>(
      std::make_shared<ToolInfo>(ToolInfo{.Name = "search_memory"}),
      [](const base::Context&, std::shared_ptr<JsonMap> req) -> Reply<Json> {
        return std::make_shared<Json>(Json{{"keys", req->size()}, {"q", req->at("query")}});
      });
  auto r = t->Invoke(base::Context(), Args(R"({"query":"<a>","limit":3})"));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, R"({"keys":2,"q":"\u003ca\u003e"})");
  EXPECT_FALSE(t->Invoke(base::Context(), Args("[1]")).ok());
}

TEST(InvokableTool, ConcurrentInvocationsShareNothing) {
  auto t = NewInvokableTool<EchoRequest, EchoResponse>(
      EchoInfo(), [](const base::Context&, std::shared_ptr<EchoRequest> req) -> Reply<EchoResponse> {
        return std::make_shared<EchoResponse>(EchoResponse{req->Text});
      });
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        auto r = t->Invoke(base::Context(), Args(R"({"text":"t)" + std::to_string(i) + R"("})"));
        if (r.ok()) got[i] = r.Output->Content;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], R"({"echo":"t)" + std::to_string(i) + R"("})");
}

}  // namespace
}  // namespace kemor::agent_graph::tool
