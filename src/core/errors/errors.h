#pragma once
// The unified error: a numeric code, a message and optional details. Every failure that reaches a client
// is turned into one of these first. Named errors are shared instances, recognised by identity.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kemor::core::errors {

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

class Error {
 public:
  Error(int64_t code, std::string message, std::vector<std::string> details = {})
      : Code(code), Message(std::move(message)), Details(std::move(details)) {}

  int64_t Code;
  std::string Message;
  std::vector<std::string> Details;

  // "error: code = %d message = %s details = [a b]".
  std::string String() const;
  // The record as JSON text.
  std::string Raw() const;
  // A new error with the same code and message and the details followed by `more`.
  ErrorPtr WithDetails(std::vector<std::string> more) const;
};

ErrorPtr New(int64_t code, std::string message, std::vector<std::string> details = {});

// The unified error as an error value (payload: the shared instance; text: String()).
base::Error AsError(const ErrorPtr& e);

// Decodes a unified error record; nullptr when the text is not one.
ErrorPtr FromJson(std::string_view text);

// Marks a time-out of an asynchronous operation; its text is always "timeout".
struct TimeoutError {
  std::string Msg;
  int Code = 0;
};
base::Error NewTimeoutError(TimeoutError t = {});

// The error object of a server-sent-event error event (code is text on the wire).
struct SseError {
  std::string code;
  std::string message;
};
void from_json(const nlohmann::json& j, SseError& e);

inline constexpr std::string_view QuestUserNotLoginError = "UserNotFound";

// Payload the storage layer attaches to an SQLite failure: the extended result code.
struct SqliteError {
  int code = 0;
};

extern const ErrorPtr ErrRequestTimeout;
extern const ErrorPtr ErrInternalServer;
extern const ErrorPtr ErrModelResponseInternalError;
extern const ErrorPtr ErrModelResponseTimeout;
extern const ErrorPtr ErrFileExists;
extern const ErrorPtr ErrFileNotFound;
extern const ErrorPtr ErrDiskQuotaExceeded;
extern const ErrorPtr ErrApplicationDataError;
extern const ErrorPtr QuestTaskIdNotFoundByExecutionSessionId;
extern const ErrorPtr PathNoRouteError;
extern const ErrorPtr ErrDizuVeduContextCanceled;
extern const ErrorPtr ErrDizuVeduMissingInput;
extern const ErrorPtr ErrDizuVeduInvalidInput;
extern const ErrorPtr ErrDizuVeduRepoNotFound;
extern const ErrorPtr ErrDizuVeduCatalogNotFound;
extern const ErrorPtr ErrDizuVeduInternalError;
extern const ErrorPtr ErrDizuVeduAgentInitError;
extern const ErrorPtr ErrDizuVeduAgentExecuteError;
extern const ErrorPtr ErrDizuVeduAgentPanicError;
extern const ErrorPtr ErrDizuVeduStorageError;
extern const ErrorPtr ErrDizuVeduGenerationEmptyContent;
extern const ErrorPtr ErrDizuVeduGenerationInvalidContent;
extern const ErrorPtr ErrDizuVeduParseError;

// True when `err` is or wraps exactly the instance `target`.
bool Is(const base::Error& err, const ErrorPtr& target);

// (the unified error, true) when err is or wraps one; (nullptr, false) otherwise or for no error.
std::pair<ErrorPtr, bool> IsUnifiedError(const std::optional<base::Error>& err);

// Maps any error to a unified error; nullptr for no error.
ErrorPtr ToZarnError(const std::optional<base::Error>& err);

ErrorPtr DetectDiskFullError(const std::optional<base::Error>& err);
ErrorPtr DetectDatabaseCorruptionError(const std::optional<base::Error>& err);
ErrorPtr DetectStorageError(const std::optional<base::Error>& err);

// The text of a value caught from a crash: empty for none.
std::string GetRecoverMessage(const std::exception_ptr& caught);

// The localised-message key of a code.
std::string GetFullErrorCode(int64_t code);
std::string GetFullErrorCode(std::string_view code);

}  // namespace kemor::core::errors
