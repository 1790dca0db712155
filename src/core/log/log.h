#pragma once
// The engine log: where lines go (chosen from the build and two switches) and the package logger
// most engine code writes through.

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "common/logging/logging.h"

namespace kemor::core::log {

using common::logging::Fmt;
using common::logging::Level;
using common::logging::Logger;

// The outputs for a work folder: diagnosis log, plain log and console as the build and switches decide.
// Also turns debug mode on in a development build.
std::vector<common::logging::Config> BuildOutputs(const std::string& workDir);

// Sets up logging for the work folder and points the package logger at the kit's default logger.
void InitLogger(const std::string& workDir);
void SetWrappedLogger(Logger logger);
Logger WrappedLogger();

template <class... A>
void Errorf(Fmt<A...> f, A&&... a) { WrappedLogger().Write(Level::Error, f.loc, fmt::format(f.fmt, std::forward<A>(a)...)); }
template <class... A>
void Warnf(Fmt<A...> f, A&&... a) { WrappedLogger().Write(Level::Warn, f.loc, fmt::format(f.fmt, std::forward<A>(a)...)); }
template <class... A>
void Infof(Fmt<A...> f, A&&... a) { WrappedLogger().Write(Level::Info, f.loc, fmt::format(f.fmt, std::forward<A>(a)...)); }
template <class... A>
void Debugf(Fmt<A...> f, A&&... a) { WrappedLogger().Write(Level::Debug, f.loc, fmt::format(f.fmt, std::forward<A>(a)...)); }

// The logger the context carries under this package's key, else the package logger.
Logger FromContext(const base::Context& ctx);
base::Context WithLogger(const base::Context& ctx, Logger logger);

// A record of the structured-log interface: level (-4 debug, 0 info, 4 warning, 8 error), message, attributes.
struct SlogRecord {
  int level = 0;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;  // values as JSON text
};

// The structured-log handler interface, bridged onto an engine logger.
class SlogHandler {
 public:
  virtual ~SlogHandler() = default;
  virtual bool Enabled(int level) const = 0;
  virtual void Handle(const SlogRecord& record) const = 0;
  virtual std::shared_ptr<SlogHandler> WithAttrs(std::vector<std::pair<std::string, std::string>> attrs) const = 0;
  virtual std::shared_ptr<SlogHandler> WithGroup(const std::string& name) const = 0;
};

class SlogAdapter : public SlogHandler {
 public:
  SlogAdapter(Logger sugar, std::vector<std::pair<std::string, std::string>> attrs, std::string group)
      : sugar_(std::move(sugar)), attrs_(std::move(attrs)), group_(std::move(group)) {}
  bool Enabled(int) const override { return true; }
  void Handle(const SlogRecord& record) const override;
  std::shared_ptr<SlogHandler> WithAttrs(std::vector<std::pair<std::string, std::string>> attrs) const override;
  std::shared_ptr<SlogHandler> WithGroup(const std::string& name) const override;

  // What Handle writes: the level, message and fields; nullopt for a level that is dropped.
  struct Line {
    Level level;
    std::string message;
    std::vector<common::logging::Field> fields;
  };
  std::optional<Line> Format(const SlogRecord& record) const;

 private:
  Logger sugar_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::string group_;
};

std::shared_ptr<SlogHandler> NewSlogAdapterFromSugared(Logger logger);

}  // namespace kemor::core::log
