// Minimal logger core: every logger discards until the logging kit's outputs are installed.
#include "common/logging/logging.h"

#include <cstdlib>

namespace kemor::common::logging {

class Core {
 public:
  std::string name;
  std::vector<Field> fields;
};

namespace {
const base::ContextKey<Logger> kLoggerKey{"logger"};
}

Logger::Logger() = default;

bool Logger::Enabled(Level) const { return false; }

void Logger::Write(Level, const std::source_location&, std::string, const std::vector<Field>&) const {}

Logger Logger::Named(std::string_view name) const {
  auto core = std::make_shared<Core>(core_ ? *core_ : Core{});
  core->name = core->name.empty() ? std::string(name) : core->name + "." + std::string(name);
  return Logger(core);
}

Logger Logger::With(std::vector<Field> fields) const {
  auto core = std::make_shared<Core>(core_ ? *core_ : Core{});
  for (auto& f : fields) core->fields.push_back(std::move(f));
  return Logger(core);
}

Logger Default() { return Logger(); }

bool TraceEnabled() {
  const char* v = std::getenv("TAVISH_TRACE_LOG_ENABLED");
  return v != nullptr && std::string_view(v) == "true";
}

Logger Named(std::string_view name) { return Default().Named(name); }
Logger With(std::vector<Field> fields) { return Default().With(std::move(fields)); }

base::Context WithLogger(const base::Context& ctx, Logger logger) { return base::WithValue(ctx, kLoggerKey, std::move(logger)); }

Logger FromContext(const base::Context& ctx) {
  if (const Logger* l = ctx.Value(kLoggerKey)) return *l;
  return Default();
}

}  // namespace kemor::common::logging
