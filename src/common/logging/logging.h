#pragma once
// The engine's structured logger factory: a process-wide default logger, named loggers and loggers
// with fixed fields, a logger carried by a Context, and printf-style calls that record their caller.
//
//   logging::Infof("opened {} in {} ms", path, ms);
//   auto log = logging::Named("|boot|");  log.Warnf("slow start: {}", err);
//   logging::FromContext(ctx).Errorf("failed: {}", err);

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace kemor::common::logging {

enum class Level : int8_t { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// A format text that remembers where it was written (the caller printed in the line).
template <class... Args>
struct FormatLoc {
  template <class S>
  consteval FormatLoc(const S& s, std::source_location l = std::source_location::current()) : fmt(s), loc(l) {}
  fmt::format_string<Args...> fmt;
  std::source_location loc;
};
template <class... Args>
using Fmt = FormatLoc<std::type_identity_t<Args>...>;

// One key-value field of a line; values are printed as JSON.
struct Field {
  std::string key;
  std::string json;  // the value already encoded as JSON text
};

// Field builders: Str("path", p), Int("ms", 12), Bool("ok", true), Float("ratio", 0.5).
Field Str(std::string key, std::string_view value);
Field Int(std::string key, int64_t value);
Field Bool(std::string key, bool value);
Field Float(std::string key, double value);

// One log entry as the outputs see it.
struct Entry {
  base::TimePoint time;
  Level level = Level::Info;
  std::string logger_name;
  std::string caller;  // "<last folder>/<file>:<line>", empty when not printed
  std::string message;
  std::string stack;  // never filled: the kit records no stacks
};

// Called for every entry an output encodes, with the line that includes the caller.
using EntryHook = std::function<void(const Entry& entry, const std::vector<Field>& fields, std::string_view line)>;

using OutputType = std::string;
inline constexpr std::string_view kOutputConsole = "console";
inline constexpr std::string_view kOutputFile = "file";

// One output of a logger.
struct Config {
  OutputType Output;       // "console": standard output; anything else: the rotating file Filename
  std::string Filename;    // ignored for "console"
  bool EnableEncrypt = false;  // each line written in the own base64 variant, one text line per entry
  bool EnableCaller = false;   // print the caller part
  int8_t Level = 0;            // lowest level written: -1 debug, 0 info, 1 warn, 2 error
  logging::EntryHook EntryHook;  // may be empty
};

class Core;

class Logger {
 public:
  // A logger that discards everything.
  Logger();
  explicit Logger(std::shared_ptr<const Core> core) : core_(std::move(core)) {}

  bool Enabled(Level level) const;
  void Write(Level level, const std::source_location& loc, std::string message,
             const std::vector<Field>& fields = {}) const;

  template <class... A>
  void Debugf(Fmt<A...> f, A&&... a) const { Logf(Level::Debug, f.loc, f.fmt, std::forward<A>(a)...); }
  template <class... A>
  void Infof(Fmt<A...> f, A&&... a) const { Logf(Level::Info, f.loc, f.fmt, std::forward<A>(a)...); }
  template <class... A>
  void Warnf(Fmt<A...> f, A&&... a) const { Logf(Level::Warn, f.loc, f.fmt, std::forward<A>(a)...); }
  template <class... A>
  void Errorf(Fmt<A...> f, A&&... a) const { Logf(Level::Error, f.loc, f.fmt, std::forward<A>(a)...); }

  void Debug(std::string_view msg, std::source_location l = std::source_location::current()) const { Write(Level::Debug, l, std::string(msg)); }
  void Info(std::string_view msg, std::source_location l = std::source_location::current()) const { Write(Level::Info, l, std::string(msg)); }
  void Warn(std::string_view msg, std::source_location l = std::source_location::current()) const { Write(Level::Warn, l, std::string(msg)); }
  void Error(std::string_view msg, std::source_location l = std::source_location::current()) const { Write(Level::Error, l, std::string(msg)); }

  // A message with key-value fields.
  void Debugw(std::string_view msg, const std::vector<Field>& kv, std::source_location l = std::source_location::current()) const { Write(Level::Debug, l, std::string(msg), kv); }
  void Infow(std::string_view msg, const std::vector<Field>& kv, std::source_location l = std::source_location::current()) const { Write(Level::Info, l, std::string(msg), kv); }
  void Warnw(std::string_view msg, const std::vector<Field>& kv, std::source_location l = std::source_location::current()) const { Write(Level::Warn, l, std::string(msg), kv); }
  void Errorw(std::string_view msg, const std::vector<Field>& kv, std::source_location l = std::source_location::current()) const { Write(Level::Error, l, std::string(msg), kv); }

  // A logger whose lines carry `name` (joined to an existing name with a point).
  Logger Named(std::string_view name) const;
  // A logger whose lines carry these fields.
  Logger With(std::vector<Field> fields) const;

  const std::shared_ptr<const Core>& core() const { return core_; }

 private:
  template <class... A>
  void Logf(Level level, const std::source_location& loc, fmt::format_string<A...> f, A&&... a) const {
    if (!Enabled(level)) return;
    Write(level, loc, fmt::format(f, std::forward<A>(a)...));
  }
  std::shared_ptr<const Core> core_;
};

// A logger writing every entry to each output whose level it reaches; no outputs: discards.
Logger NewLogger(const std::vector<Config>& outputs);

// The first call installs NewLogger(outputs) as the default logger; later calls do nothing.
void InitDefaultLogger(const std::vector<Config>& outputs);

// The process-wide default logger; discards everything until InitDefaultLogger ran.
Logger Default();

// Package-level calls on the default logger.
template <class... A>
void Debugf(Fmt<A...> f, A&&... a) {
  Logger l = Default();
  if (l.Enabled(Level::Debug)) l.Write(Level::Debug, f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
}
template <class... A>
void Infof(Fmt<A...> f, A&&... a) {
  Logger l = Default();
  if (l.Enabled(Level::Info)) l.Write(Level::Info, f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
}
template <class... A>
void Warnf(Fmt<A...> f, A&&... a) {
  Logger l = Default();
  if (l.Enabled(Level::Warn)) l.Write(Level::Warn, f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
}
template <class... A>
void Errorf(Fmt<A...> f, A&&... a) {
  Logger l = Default();
  if (l.Enabled(Level::Error)) l.Write(Level::Error, f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
}
inline void Debug(std::string_view m, std::source_location l = std::source_location::current()) { Default().Write(Level::Debug, l, std::string(m)); }
inline void Info(std::string_view m, std::source_location l = std::source_location::current()) { Default().Write(Level::Info, l, std::string(m)); }
inline void Warn(std::string_view m, std::source_location l = std::source_location::current()) { Default().Write(Level::Warn, l, std::string(m)); }
inline void Error(std::string_view m, std::source_location l = std::source_location::current()) { Default().Write(Level::Error, l, std::string(m)); }

// Debug lines only while TAVISH_TRACE_LOG_ENABLED is exactly "true" (read on every call).
bool TraceEnabled();
template <class... A>
void Tracef(Fmt<A...> f, A&&... a) {
  if (!TraceEnabled()) return;
  Logger l = Default();
  if (l.Enabled(Level::Debug)) l.Write(Level::Debug, f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
}

Logger Named(std::string_view name);
Logger With(std::vector<Field> fields);

// The logger carried by ctx, or the default logger.
base::Context WithLogger(const base::Context& ctx, Logger logger);
Logger FromContext(const base::Context& ctx);

}  // namespace kemor::common::logging
