#pragma once
// Log lines of the configuration packages go to the engine log and, when installed, to a tap that
// tests use to see what was reported.

#include <fmt/format.h>

#include <functional>
#include <string>

#include "common/logging/logging.h"

namespace kemor::config {

using LogTapFn = std::function<void(common::logging::Level, const std::string&)>;

// Installs (or, with an empty function, removes) the tap; returns the previous one.
LogTapFn SetLogTap(LogTapFn tap);

// Writes one line at `level` to the engine log and the tap.
void EmitLog(common::logging::Level level, std::string line,
             std::source_location loc = std::source_location::current());

template <class... A>
void LogAt(common::logging::Level level, fmt::format_string<A...> f, A&&... a) {
  EmitLog(level, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kemor::config
