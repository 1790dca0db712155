#pragma once
// A small structured-logging front (records with a numeric level, a message and attributes, handled
// by a replaceable handler) and SlogAdapter, the handler that writes such records to a kit logger.
//
//   auto log = logging::NewSlogAdapterFromSugared(logging::Named("|mcp|"));
//   log.Info("connected", {logging::Str("server", name)});

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "common/logging/logging.h"

namespace kemor::common::logging {

namespace slog {
inline constexpr int kLevelDebug = -4;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;

using Attr = Field;

struct Record {
  int level = kLevelInfo;
  std::string message;
  std::vector<Attr> attrs;
  std::source_location loc;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const base::Context& ctx, int level) const = 0;
  virtual base::Status Handle(const base::Context& ctx, const Record& record) const = 0;
  virtual std::shared_ptr<const Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<const Handler> WithGroup(std::string_view name) const = 0;
};

// The caller-facing logger over a handler.
class Logger {
 public:
  explicit Logger(std::shared_ptr<const Handler> h) : handler_(std::move(h)) {}
  void Log(const base::Context& ctx, int level, std::string_view msg, std::vector<Attr> attrs = {},
           std::source_location l = std::source_location::current()) const;
  void Debug(std::string_view msg, std::vector<Attr> attrs = {}, std::source_location l = std::source_location::current()) const { Log(base::Background(), kLevelDebug, msg, std::move(attrs), l); }
  void Info(std::string_view msg, std::vector<Attr> attrs = {}, std::source_location l = std::source_location::current()) const { Log(base::Background(), kLevelInfo, msg, std::move(attrs), l); }
  void Warn(std::string_view msg, std::vector<Attr> attrs = {}, std::source_location l = std::source_location::current()) const { Log(base::Background(), kLevelWarn, msg, std::move(attrs), l); }
  void Error(std::string_view msg, std::vector<Attr> attrs = {}, std::source_location l = std::source_location::current()) const { Log(base::Background(), kLevelError, msg, std::move(attrs), l); }
  Logger With(std::vector<Attr> attrs) const { return Logger(handler_->WithAttrs(std::move(attrs))); }
  Logger WithGroup(std::string_view name) const { return Logger(handler_->WithGroup(name)); }
  const std::shared_ptr<const Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<const Handler> handler_;
};
}  // namespace slog

// Writes records to a kit logger: bound attributes then record attributes become fields, the group
// path prefixes the message, levels -4/0/4/8 map to debug/info/warn/error, other levels are dropped.
class SlogAdapter final : public slog::Handler {
 public:
  SlogAdapter(logging::Logger sugar, std::vector<slog::Attr> attrs, std::string group)
      : sugar_(std::move(sugar)), attrs_(std::move(attrs)), group_(std::move(group)) {}
  bool Enabled(const base::Context&, int) const override { return true; }
  base::Status Handle(const base::Context& ctx, const slog::Record& record) const override;
  std::shared_ptr<const slog::Handler> WithAttrs(std::vector<slog::Attr> attrs) const override;
  std::shared_ptr<const slog::Handler> WithGroup(std::string_view name) const override;

 private:
  logging::Logger sugar_;
  std::vector<slog::Attr> attrs_;
  std::string group_;
};

slog::Logger NewSlogAdapterFromSugared(logging::Logger logger);

}  // namespace kemor::common::logging
