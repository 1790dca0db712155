#pragma once
// Result<T>: a value or an Error. Result<void> (alias Status) for operations without a value.

#include <expected>

#include "base/error.h"

namespace kemor::base {

template <class T = void>
using Result = std::expected<T, Error>;

using Status = Result<void>;

// `return Fail("...")` / `return Fail(err)` from a function returning Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(const char* message) { return std::unexpected<Error>(Error(message)); }
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Errorf(f, std::forward<Args>(args)...));
}

// Success of a Status.
inline Status Ok() { return {}; }

}  // namespace kemor::base

// KEMOR_TRY(expr): return the error of a failed Result from the enclosing function.
#define KEMOR_TRY(expr)                                                         \
  do {                                                                          \
    auto&& kemor_try_r_ = (expr);                                               \
    if (!kemor_try_r_) return ::std::unexpected(std::move(kemor_try_r_).error()); \
  } while (0)

// KEMOR_TRY_WRAP(expr, "failed to x"): same, wrapping the error.
#define KEMOR_TRY_WRAP(expr, what)                                                       \
  do {                                                                                   \
    auto&& kemor_try_r_ = (expr);                                                        \
    if (!kemor_try_r_) return ::std::unexpected(kemor_try_r_.error().Wrap(what));        \
  } while (0)
