#pragma once
// The agent kit's logging front: every kit package logs through these calls. Lines go through the
// host's logger once it is installed (SetLogger, at agent start-up), and through a console logger of
// the kit's own before that. The caller printed in a line is the code that called these functions.
//
//   log::Infof("[{}] node done", name);   log::Error("failed:", err);

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/logging/logging.h"

namespace kemor::agent_graph::log {

// Installs the host's logger. Meant to be called once, before agents run.
void SetLogger(common::logging::Logger logger);
// The host's logger when installed, else the console logger.
common::logging::Logger Current();
// The output of the console logger: standard output, debug and up, caller printed.
common::logging::Config ConsoleConfig();

namespace detail {

template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

// Values joined as plain text: a space between two neighbours when neither is text.
template <class... A>
std::string Join(const A&... a) {
  std::string out;
  bool prevText = true;
  bool first = true;
  auto one = [&](const auto& v) {
    constexpr bool text = kIsText<std::decay_t<decltype(v)>>;
    if (!first && !text && !prevText) out += ' ';
    if constexpr (text) {
      out += std::string_view(v);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", v);
    }
    prevText = text;
    first = false;
  };
  (one(a), ...);
  return out;
}

void Write(common::logging::Level level, const std::source_location& loc, std::string message);

template <class... A>
void Logf(common::logging::Level level, const std::source_location& loc, fmt::format_string<A...> f, A&&... a) {
  common::logging::Logger l = Current();
  if (!l.Enabled(level)) return;
  l.Write(level, loc, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace detail

template <class... A>
void Debugf(common::logging::Fmt<A...> f, A&&... a) {
  detail::Logf(common::logging::Level::Debug, f.loc, f.fmt, std::forward<A>(a)...);
}
template <class... A>
void Infof(common::logging::Fmt<A...> f, A&&... a) {
  detail::Logf(common::logging::Level::Info, f.loc, f.fmt, std::forward<A>(a)...);
}
template <class... A>
void Warnf(common::logging::Fmt<A...> f, A&&... a) {
  detail::Logf(common::logging::Level::Warn, f.loc, f.fmt, std::forward<A>(a)...);
}
template <class... A>
void Errorf(common::logging::Fmt<A...> f, A&&... a) {
  detail::Logf(common::logging::Level::Error, f.loc, f.fmt, std::forward<A>(a)...);
}

namespace detail {

// The first value of Debug/Error; it also records where the call was written.
class FirstValue {
 public:
  template <class T>
  FirstValue(const T& v, std::source_location loc = std::source_location::current())  // NOLINT: implicit on purpose
      : value_(&v), text_(kIsText<T>), loc_(loc) {
    append_ = [](std::string& out, const void* p) {
      if constexpr (kIsText<T>) {
        out += std::string_view(*static_cast<const T*>(p));
      } else {
        fmt::format_to(std::back_inserter(out), "{}", *static_cast<const T*>(p));
      }
    };
  }

  template <class... A>
  std::string Join(const A&... rest) const {
    std::string out;
    append_(out, value_);
    if constexpr (sizeof...(A) > 0) {
      std::string tail = detail::Join(rest...);
      bool nextText = kIsText<std::tuple_element_t<0, std::tuple<A...>>>;
      if (!text_ && !nextText) out += ' ';
      out += tail;
    }
    return out;
  }
  const std::source_location& loc() const { return loc_; }

 private:
  const void* value_;
  bool text_;
  std::source_location loc_;
  void (*append_)(std::string&, const void*);
};

}  // namespace detail

// Values joined as plain text (a space between two neighbours when neither is text).
template <class... A>
void Debug(detail::FirstValue first, const A&... rest) {
  if (Current().Enabled(common::logging::Level::Debug)) detail::Write(common::logging::Level::Debug, first.loc(), first.Join(rest...));
}
template <class... A>
void Error(detail::FirstValue first, const A&... rest) {
  if (Current().Enabled(common::logging::Level::Error)) detail::Write(common::logging::Level::Error, first.loc(), first.Join(rest...));
}

}  // namespace kemor::agent_graph::log
