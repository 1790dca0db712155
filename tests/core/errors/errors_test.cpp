#include "core/errors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "acp-sdk/acp_error.h"

namespace kemor::core::errors {
namespace {

TEST(UnifiedError, IdentityNotCode) {
  base::Error wrapped = AsError(ErrFileNotFound).Wrap("failed to read");
  EXPECT_TRUE(Is(wrapped, ErrFileNotFound));
  ErrorPtr copy = ErrFileNotFound->WithDetails({"x"});
  EXPECT_EQ(copy->Code, 30404);
  EXPECT_FALSE(Is(AsError(copy), ErrFileNotFound));
  EXPECT_FALSE(Is(base::Error("plain"), ErrFileNotFound));
}

TEST(UnifiedError, WithDetailsNeverShares) {
  ErrorPtr one = New(10500, "boom", {"a"});
  ErrorPtr three = one->WithDetails({"b", "c"});
  ErrorPtr other = one->WithDetails({"z"});
  EXPECT_EQ(three->Details, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(other->Details, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(one->Details, (std::vector<std::string>{"a"}));
}

TEST(UnifiedError, TextAndJson) {
  EXPECT_EQ(New(10500, "boom")->String(), "error: code = 10500 message = boom details = []");
  EXPECT_EQ(New(1, "m", {"a", "b"})->String(), "error: code = 1 message = m details = [a b]");
  EXPECT_EQ(New(1, "m")->Raw(), R"({"code":1,"message":"m"})");
  EXPECT_EQ(New(1, "m", {"d"})->Raw(), R"({"code":1,"message":"m","details":["d"]})");
  EXPECT_EQ(NewTimeoutError({"ignored", 7}).String(), "timeout");
}

TEST(UnifiedError, ToZarnErrorMapping) {
  EXPECT_EQ(ToZarnError(std::nullopt), nullptr);
  // a unified error comes back as the same instance, even if its text mentions a time-out
  EXPECT_EQ(ToZarnError(AsError(ErrDizuVeduRepoNotFound).Wrap("x")), ErrDizuVeduRepoNotFound);
  ErrorPtr timeoutText = New(1, "has timeout inside");
  EXPECT_EQ(ToZarnError(AsError(timeoutText)), timeoutText);

  struct Case {
    base::Error err;
    int64_t code;
    std::string message;
  } cases[] = {
      {base::Error("dial tcp: lookup x: no such host"), 10408, "timeout"},
      {base::Error("read timeout"), 10408, "timeout"},
      {NewTimeoutError().Wrap("failed to stream"), 10408, "timeout"},
      {base::Error("Timeout happened"), 10500, "Timeout happened"},
      {acp_sdk::ToError({-32000, "agent said no", std::nullopt}), -32000, "agent said no"},
      {acp_sdk::ToError({-32000, "agent said no", std::string(R"({"code":91404,"message":"gone"})")}), 91404, "gone"},
      {acp_sdk::ToError({5, "bad data", std::string("[1,2]")}), 5, "bad data"},
      {base::Error("something else"), 10500, "something else"},
  };
  for (const auto& c : cases) {
    ErrorPtr z = ToZarnError(c.err);
    ASSERT_NE(z, nullptr) << c.err.String();
    EXPECT_EQ(z->Code, c.code) << c.err.String();
    EXPECT_EQ(z->Message, c.message) << c.err.String();
  }
}

TEST(UnifiedError, IsUnifiedError) {
  EXPECT_FALSE(IsUnifiedError(std::nullopt).second);
  EXPECT_FALSE(IsUnifiedError(base::Error("x")).second);
  auto [e, ok] = IsUnifiedError(AsError(ErrInternalServer).Wrap("failed to run"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(e, ErrInternalServer);
}

TEST(UnifiedError, StorageDetection) {
  struct Case {
    base::Error err;
    int64_t code;  // 0: not a storage error
  } cases[] = {
      {base::Error::WithPayload(SqliteError{13}, "sqlite: full").Wrap("failed to insert"), 11101},
      {base::Error::WithPayload(SqliteError{13 | (1 << 8)}, "extended full"), 11101},
      {base::Error::WithPayload(std::error_code(ENOSPC, std::system_category()), "write failed"), 11101},
      {base::Error::WithPayload(std::error_code(EDQUOT, std::generic_category()), "write failed"), 11101},
      {base::Error("DISK QUOTA EXCEEDED on /x"), 11101},
      {base::Error("no space left on device"), 11101},
      {base::Error("database disk image is malformed"), 11102},
      {base::Error::WithPayload(SqliteError{26}, "open failed"), 11102},
      {base::Error::WithPayload(SqliteError{11}, "read failed"), 11102},
      {base::Error("file is not a database and database or disk is full"), 11101},
      {base::Error::WithPayload(std::error_code(ENOENT, std::system_category()), "missing"), 0},
      {base::Error("all fine"), 0},
  };
  for (const auto& c : cases) {
    ErrorPtr s = DetectStorageError(c.err);
    if (c.code == 0) {
      EXPECT_EQ(s, nullptr) << c.err.String();
      continue;
    }
    ASSERT_NE(s, nullptr) << c.err.String();
    EXPECT_EQ(s->Code, c.code) << c.err.String();
    EXPECT_EQ(s->Details, std::vector<std::string>{c.err.String()});
  }
  EXPECT_EQ(DetectStorageError(std::nullopt), nullptr);
  // corruption detection has no system-error step
  EXPECT_EQ(DetectDatabaseCorruptionError(base::Error::WithPayload(std::error_code(ENOSPC, std::system_category()), "w")), nullptr);
}

TEST(UnifiedError, FullErrorCodeAndRecoverMessage) {
  EXPECT_EQ(GetFullErrorCode(int64_t{10408}), "error.code.10408");
  EXPECT_EQ(GetFullErrorCode("error.code.x"), "error.code.x");
  EXPECT_EQ(GetFullErrorCode("tool_invoke_error"), "error.code.tool_invoke_error");
  EXPECT_EQ(GetFullErrorCode("error.code"), "error.code.error.code");

  EXPECT_EQ(GetRecoverMessage(nullptr), "");
  EXPECT_EQ(GetRecoverMessage(std::make_exception_ptr(42)), "42");
  EXPECT_EQ(GetRecoverMessage(std::make_exception_ptr(std::string("s"))), "s");
  EXPECT_EQ(GetRecoverMessage(std::make_exception_ptr(std::runtime_error("rt"))), "rt");
  EXPECT_EQ(GetRecoverMessage(std::make_exception_ptr(base::Error("e"))), "e");
}

}  // namespace
}  // namespace kemor::core::errors
