#include "core/errors/errors.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include "acp-sdk/acp_error.h"

namespace kemor::core::errors {

std::string Error::String() const {
  std::string details;
  for (size_t i = 0; i < Details.size(); ++i) {
    if (i) details += ' ';
    details += Details[i];
  }
  return fmt::format("error: code = {} message = {} details = [{}]", Code, Message, details);
}

std::string Error::Raw() const {
  nlohmann::ordered_json j{{"code", Code}, {"message", Message}};
  if (!Details.empty()) j["details"] = Details;
  return j.dump();
}

ErrorPtr Error::WithDetails(std::vector<std::string> more) const {
  std::vector<std::string> d = Details;
  for (auto& m : more) d.push_back(std::move(m));
  return std::make_shared<const Error>(Code, Message, std::move(d));
}

ErrorPtr New(int64_t code, std::string message, std::vector<std::string> details) {
  return std::make_shared<const Error>(code, std::move(message), std::move(details));
}

base::Error AsError(const ErrorPtr& e) { return base::Error::WithPayload(e, e ? e->String() : std::string()); }

ErrorPtr FromJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nullptr;
  try {
    int64_t code = 0;
    std::string message;
    std::vector<std::string> details;
    if (auto it = j.find("code"); it != j.end() && !it->is_null()) code = it->get<int64_t>();
    if (auto it = j.find("message"); it != j.end() && !it->is_null()) message = it->get<std::string>();
    if (auto it = j.find("details"); it != j.end() && !it->is_null()) details = it->get<std::vector<std::string>>();
    return New(code, std::move(message), std::move(details));
  } catch (const std::exception&) {
    return nullptr;
  }
}

base::Error NewTimeoutError(TimeoutError t) { return base::Error::WithPayload(std::move(t), "timeout"); }

void from_json(const nlohmann::json& j, SseError& e) {
  if (auto it = j.find("code"); it != j.end() && it->is_string()) e.code = it->get<std::string>();
  if (auto it = j.find("message"); it != j.end() && it->is_string()) e.message = it->get<std::string>();
}

const ErrorPtr ErrRequestTimeout = New(10408, "Request timeout");
const ErrorPtr ErrInternalServer = New(500, "Internal server error");
const ErrorPtr ErrModelResponseInternalError = New(80500, "Model response internal error");
const ErrorPtr ErrModelResponseTimeout = New(80408, "Model returns timeout");
const ErrorPtr ErrFileExists = New(30401, "File already exists");
const ErrorPtr ErrFileNotFound = New(30404, "File not found");
const ErrorPtr ErrDiskQuotaExceeded = New(11101, "Disk quota exceeded or disk is full");
const ErrorPtr ErrApplicationDataError = New(11102, "Database file is corrupted");
const ErrorPtr QuestTaskIdNotFoundByExecutionSessionId = New(500, "Quest task id not found by execution session id");
const ErrorPtr PathNoRouteError = New(10409, "Path no route");
const ErrorPtr ErrDizuVeduContextCanceled = New(91001, "Operation canceled by user");
const ErrorPtr ErrDizuVeduMissingInput = New(91400, "Missing required input");
const ErrorPtr ErrDizuVeduInvalidInput = New(91401, "Invalid input");
const ErrorPtr ErrDizuVeduRepoNotFound = New(91404, "Wiki repository not found");
const ErrorPtr ErrDizuVeduCatalogNotFound = New(91405, "Catalog not found");
const ErrorPtr ErrDizuVeduInternalError = New(91500, "Internal error");
const ErrorPtr ErrDizuVeduAgentInitError = New(91501, "Failed to initialize agent");
const ErrorPtr ErrDizuVeduAgentExecuteError = New(91502, "Agent execution failed");
const ErrorPtr ErrDizuVeduAgentPanicError = New(91503, "Agent panic error");
const ErrorPtr ErrDizuVeduStorageError = New(91504, "Storage operation failed");
const ErrorPtr ErrDizuVeduGenerationEmptyContent = New(91601, "Generated content is empty");
const ErrorPtr ErrDizuVeduGenerationInvalidContent = New(91602, "Generated content is invalid");
const ErrorPtr ErrDizuVeduParseError = New(91603, "Parse error");

namespace {

// Visits each payload of type T along the chain, outermost first; stops when fn returns true.
template <class T, class Fn>
bool AnyPayload(const base::Error& err, Fn&& fn) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    const T* p = e->As<T>();
    if (p == nullptr) return false;
    if (fn(*p)) return true;
  }
  return false;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ContainsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool Is(const base::Error& err, const ErrorPtr& target) {
  return AnyPayload<ErrorPtr>(err, [&](const ErrorPtr& p) { return p == target; });
}

std::pair<ErrorPtr, bool> IsUnifiedError(const std::optional<base::Error>& err) {
  if (!err) return {nullptr, false};
  const ErrorPtr* p = err->As<ErrorPtr>();
  if (p == nullptr || *p == nullptr) return {nullptr, false};
  return {*p, true};
}

ErrorPtr ToZarnError(const std::optional<base::Error>& err) {
  if (!err) return nullptr;
  if (auto [u, ok] = IsUnifiedError(err); ok) return u;
  const std::string& text = err->String();
  if (err->As<TimeoutError>() != nullptr || text.find("timeout") != std::string::npos ||
      text.find("no such host") != std::string::npos) {
    return New(10408, "timeout");
  }
  if (const auto* acp = err->As<acp_sdk::AcpError>()) {
    if (acp->Data && !acp->Data->empty()) {
      if (auto decoded = FromJson(*acp->Data)) return decoded;
    }
    return New(acp->Code, acp->Message);
  }
  return New(10500, text);
}

namespace {
bool HasSqliteCode(const base::Error& err, std::initializer_list<int> primaries) {
  return AnyPayload<SqliteError>(err, [&](const SqliteError& s) {
    for (int p : primaries) {
      if ((s.code & 0xff) == p) return true;
    }
    return false;
  });
}
bool HasErrno(const base::Error& err, std::initializer_list<int> values) {
  return AnyPayload<std::error_code>(err, [&](const std::error_code& ec) {
    if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return false;
    for (int v : values) {
      if (ec.value() == v) return true;
    }
    return false;
  });
}
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADb = 26;
}  // namespace

ErrorPtr DetectDiskFullError(const std::optional<base::Error>& err) {
  if (!err) return nullptr;
  bool hit = HasSqliteCode(*err, {kSqliteFull}) || HasErrno(*err, {ENOSPC, EDQUOT}) ||
             ContainsAny(Lower(err->String()), {"database or disk is full", "disk quota exceeded", "no space left on device"});
  return hit ? ErrDiskQuotaExceeded->WithDetails({err->String()}) : nullptr;
}

ErrorPtr DetectDatabaseCorruptionError(const std::optional<base::Error>& err) {
  if (!err) return nullptr;
  bool hit = HasSqliteCode(*err, {kSqliteNotADb, kSqliteCorrupt}) ||
             ContainsAny(Lower(err->String()),
                         {"file is not a database", "invalid database", "database disk image is malformed"});
  return hit ? ErrApplicationDataError->WithDetails({err->String()}) : nullptr;
}

ErrorPtr DetectStorageError(const std::optional<base::Error>& err) {
  if (!err) return nullptr;
  if (auto e = DetectDiskFullError(err)) return e;
  return DetectDatabaseCorruptionError(err);
}

std::string GetRecoverMessage(const std::exception_ptr& caught) {
  if (!caught) return "";
  try {
    std::rethrow_exception(caught);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (const base::Error& e) {
    return e.String();
  } catch (const std::exception& e) {
    return e.what();
  } catch (int v) {
    return std::to_string(v);
  } catch (long v) {
    return std::to_string(v);
  } catch (long long v) {
    return std::to_string(v);
  } catch (double v) {
    return fmt::format("{}", v);
  } catch (...) {
    return "unknown panic";
  }
}

std::string GetFullErrorCode(int64_t code) { return fmt::format("error.code.{}", code); }

std::string GetFullErrorCode(std::string_view code) {
  constexpr std::string_view kPrefix = "error.code.";
  if (code.substr(0, kPrefix.size()) == kPrefix) return std::string(code);
  return std::string(kPrefix) + std::string(code);
}

}  // namespace kemor::core::errors
