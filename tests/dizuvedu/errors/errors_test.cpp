// Wiki errors: the constructors' codes and details, categories and retry hints, the agent detail text.
#include <gtest/gtest.h>

#include "dizuvedu/errors/errors.h"

namespace kemor::dizuvedu::errors {
namespace {

namespace ce = core::errors;

std::optional<base::Error> E(const ErrorPtr& e) { return ce::AsError(e); }

TEST(WikiErrors, ConstructorsCategoriesAndRetry) {
  const base::Error plain("disk on fire");
  struct Case {
    const char* name;
    ErrorPtr err;
    int64_t code;
    std::vector<std::string> details;
    const char* category;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"canceled", ContextCanceled("plan"), 91001, {"chain: plan"}, "user_canceled", false},
      {"missing", MissingInput("k"), 91400, {"missing input: k"}, "invalid_input", false},
      {"invalid", InvalidInput("k", "bad"), 91401, {"invalid input: k, reason: bad"}, "invalid_input", false},
      {"repo", RepoNotFound("/w"), 91404, {"workspace: /w"}, "not_found", false},
      {"catalog", CatalogNotFound("c"), 91405, {"catalog_id: c"}, "not_found", false},
      {"storage", StorageError("query", std::nullopt), 91504, {"operation: query"}, "storage_error", true},
      {"storage cause", StorageError("query", plain), 91504, {"operation: query", "cause: disk on fire"}, "storage_error", true},
      {"empty", GenerationEmptyContent("doc"), 91601, {"content_type: doc"}, "generation_error", true},
      {"empty first reason", GenerationEmptyContent("doc", {"", "x"}), 91601, {"content_type: doc"}, "generation_error", true},
      {"empty reasons", GenerationEmptyContent("doc", {"r1", "r2"}), 91601, {"content_type: doc", "reason: r1"}, "generation_error", true},
      {"invalid content", GenerationInvalidContent("doc", "r"), 91602, {"content_type: doc", "reason: r"}, "generation_error", true},
      {"insufficient", GenerationInsufficientContent("doc", 120, 500), 91602,
       {"content_type: doc", "actual_length: 120, min_required: 500"}, "generation_error", true},
      {"parse", ParseError("json", std::nullopt), 91603, {"parse_type: json"}, "generation_error", true},
      {"internal", InternalError("x", std::nullopt), 91500, {"component: x"}, "internal_error", true},
      {"recovery", RecoveryError("op", std::nullopt), 91500, {"operation: op"}, "internal_error", true},
      {"agent init", AgentInitError("planner", plain), 91501,
       {R"({"agent_type":"planner","agent_stage":"init","agent_cause":"disk on fire"})"}, "agent_error", true},
      {"agent over 91404", AgentExecuteError("w", ce::AsError(RepoNotFound("/w"))), 91404,
       {"workspace: /w", R"({"agent_type":"w","agent_stage":"execute","agent_cause":"error: code = 91404 message = Wiki repository not found details = [workspace: /w]"})"},
       "agent_error", false},
      {"panic", AgentPanicError("w", "boom"), 91503,
       {R"({"agent_type":"w","agent_stage":"execute","agent_cause":"boom"})"}, "agent_error", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err->Code, c.code) << c.name;
    EXPECT_EQ(c.err->Details, c.details) << c.name;
    EXPECT_EQ(GetCategory(E(c.err)), c.category) << c.name;
    EXPECT_EQ(IsRetryable(E(c.err)), c.retryable) << c.name;
  }
  // the predefined values keep no details
  EXPECT_TRUE(ce::ErrDizuVeduStorageError->Details.empty());
  EXPECT_EQ(GetCategory(std::nullopt), "");
  EXPECT_FALSE(IsRetryable(std::nullopt));
  EXPECT_EQ(GetCategory(plain), "internal_error");
  EXPECT_TRUE(IsRetryable(plain));
}

TEST(WikiErrors, CancellationAndWrapping) {
  EXPECT_TRUE(IsContextCanceled(base::ErrCanceled));
  EXPECT_TRUE(IsContextCanceled(base::ErrDeadlineExceeded));
  EXPECT_FALSE(IsContextCanceled(base::ErrCanceled.Wrap("chain stopped")));
  EXPECT_TRUE(IsContextCanceled(ce::AsError(ContextCanceled("c")).Wrap("outer")));
  EXPECT_FALSE(IsRetryable(base::ErrCanceled));

  auto wrapped = WrapWithMessage(ce::AsError(StorageError("query", std::nullopt)).Wrap("db"), "while listing");
  EXPECT_EQ(wrapped->Code, 91504);
  EXPECT_EQ(wrapped->Details.back(), "context: while listing");
  auto plainWrap = WrapWithMessage(base::Error("oops"), "step failed");
  EXPECT_EQ(plainWrap->Code, 91500);
  EXPECT_EQ(plainWrap->Message, "step failed");
  EXPECT_EQ(plainWrap->Details, (std::vector<std::string>{"cause: oops"}));
  EXPECT_EQ(WrapWithMessage(std::nullopt, "x"), nullptr);
}

TEST(WikiErrors, AgentDetailText) {
  struct Case {
    const char* name;
    std::string cause;
    std::string want;
  };
  const std::string a500(500, 'a');
  const std::string a501(501, 'a');
  // 499 ASCII bytes and a 3-byte character: the cut falls inside it and steps back before it
  const std::string split = std::string(499, 'b') + "\xE2\x82\xAC" + "tail";
  const std::vector<Case> cases = {
      {"html and separators", "<a> & \xE2\x80\xA8\xE2\x80\xA9 \"q\"\n",
       R"({"agent_type":"t","agent_stage":"init","agent_cause":"\u003ca\u003e \u0026 \u2028\u2029 \"q\"\n"})"},
      {"invalid utf-8", "x\xFFy\xC3", R"({"agent_type":"t","agent_stage":"init","agent_cause":"x\ufffdy\ufffd"})"},
      {"500 bytes stay whole", a500, R"({"agent_type":"t","agent_stage":"init","agent_cause":")" + a500 + R"("})"},
      {"501 bytes are cut", a501,
       R"({"agent_type":"t","agent_stage":"init","agent_cause":")" + a500 + R"(...[truncated]"})"},
      {"cut on a character boundary", split,
       R"({"agent_type":"t","agent_stage":"init","agent_cause":")" + std::string(499, 'b') + R"(...[truncated]"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildAgentErrorDetailJSON("t", "init", base::Error(c.cause)), c.want) << c.name;
  }
  EXPECT_EQ(buildAgentErrorDetailJSON("t", "init", std::nullopt), R"({"agent_type":"t","agent_stage":"init"})");
  EXPECT_TRUE(ParseAgentErrorDetail(R"({"agent_type":"t","agent_stage":"s"})"));
  EXPECT_FALSE(ParseAgentErrorDetail(R"({"agent_type":"t"})"));
  EXPECT_FALSE(ParseAgentErrorDetail("cause: x"));
}

}  // namespace
}  // namespace kemor::dizuvedu::errors
