#include "core/log/log.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "global/global.h"

namespace kemor::core::log {
namespace {

std::shared_mutex g_mu;
Logger& Wrapped() {
  static Logger l;  // discards until set
  return l;
}

const base::ContextKey<Logger> kLogKey{"core_log_logger"};

}  // namespace

std::vector<common::logging::Config> BuildOutputs(const std::string& workDir) {
  Level level = Level::Info;
  if (!global::IsReleaseVersion()) {
    global::DebugMode = true;
    level = Level::Debug;
  }
  std::string plainPath = workDir + "/logs/kemor.log";
  std::string diagnosisPath = workDir + "/cache/diagnosis.bin";
  auto lv = [](Level l) { return static_cast<int8_t>(l); };
  using common::logging::Config;
  Config diagnosis{"file", diagnosisPath, true, true, lv(Level::Debug), nullptr};
  Config plain{"file", plainPath, false, global::DebugMode, lv(level), nullptr};
  Config console{"console", "", false, true, lv(level), nullptr};

  if (!global::IsReleaseVersion() || global::IsEvaluationMode()) {
    const char* c = std::getenv("CONSOLE_LOG");
    if (c != nullptr && std::string_view(c) == "1") return {diagnosis, plain, console};
    return {plain, diagnosis};
  }
  return {diagnosis};
}

void InitLogger(const std::string& workDir) {
  common::logging::InitDefaultLogger(BuildOutputs(workDir));
  SetWrappedLogger(common::logging::Default());
}

void SetWrappedLogger(Logger logger) {
  std::unique_lock lock(g_mu);
  Wrapped() = std::move(logger);
}

Logger WrappedLogger() {
  std::shared_lock lock(g_mu);
  return Wrapped();
}

Logger FromContext(const base::Context& ctx) {
  if (const Logger* l = ctx.Value(kLogKey)) return *l;
  return WrappedLogger();
}

base::Context WithLogger(const base::Context& ctx, Logger logger) { return base::WithValue(ctx, kLogKey, std::move(logger)); }

std::optional<SlogAdapter::Line> SlogAdapter::Format(const SlogRecord& record) const {
  Level level;
  switch (record.level) {
    case -4: level = Level::Debug; break;
    case 0: level = Level::Info; break;
    case 4: level = Level::Warn; break;
    case 8: level = Level::Error; break;
    default: return std::nullopt;
  }
  Line line{level, group_.empty() ? record.message : group_ + "." + record.message, {}};
  for (const auto& [k, v] : attrs_) line.fields.push_back({k, v});
  for (const auto& [k, v] : record.attrs) line.fields.push_back({k, v});
  return line;
}

void SlogAdapter::Handle(const SlogRecord& record) const {
  auto line = Format(record);
  if (!line) return;
  sugar_.Write(line->level, std::source_location::current(), std::move(line->message), line->fields);
}

std::shared_ptr<SlogHandler> SlogAdapter::WithAttrs(std::vector<std::pair<std::string, std::string>> attrs) const {
  auto all = attrs_;
  for (auto& a : attrs) all.push_back(std::move(a));
  return std::make_shared<SlogAdapter>(sugar_, std::move(all), group_);
}

std::shared_ptr<SlogHandler> SlogAdapter::WithGroup(const std::string& name) const {
  return std::make_shared<SlogAdapter>(sugar_, attrs_, group_.empty() ? name : group_ + "." + name);
}

std::shared_ptr<SlogHandler> NewSlogAdapterFromSugared(Logger logger) {
  return std::make_shared<SlogAdapter>(std::move(logger), std::vector<std::pair<std::string, std::string>>{}, "");
}

}  // namespace kemor::core::log
