#include "common/logging/slog_adapter.h"

namespace kemor::common::logging {

void slog::Logger::Log(const base::Context& ctx, int level, std::string_view msg, std::vector<Attr> attrs,
                       std::source_location l) const {
  if (!handler_->Enabled(ctx, level)) return;
  (void)handler_->Handle(ctx, Record{level, std::string(msg), std::move(attrs), l});
}

base::Status SlogAdapter::Handle(const base::Context&, const slog::Record& record) const {
  Level level;
  switch (record.level) {
    case slog::kLevelDebug: level = Level::Debug; break;
    case slog::kLevelInfo: level = Level::Info; break;
    case slog::kLevelWarn: level = Level::Warn; break;
    case slog::kLevelError: level = Level::Error; break;
    default: return base::Ok();
  }
  std::vector<Field> fields = attrs_;
  fields.insert(fields.end(), record.attrs.begin(), record.attrs.end());
  std::string msg = group_.empty() ? record.message : group_ + "." + record.message;
  sugar_.Write(level, record.loc, std::move(msg), fields);
  return base::Ok();
}

std::shared_ptr<const slog::Handler> SlogAdapter::WithAttrs(std::vector<slog::Attr> attrs) const {
  std::vector<slog::Attr> all = attrs_;
  for (auto& a : attrs) all.push_back(std::move(a));
  return std::make_shared<SlogAdapter>(sugar_, std::move(all), group_);
}

std::shared_ptr<const slog::Handler> SlogAdapter::WithGroup(std::string_view name) const {
  return std::make_shared<SlogAdapter>(sugar_, attrs_, group_.empty() ? std::string(name) : group_ + "." + std::string(name));
}

slog::Logger NewSlogAdapterFromSugared(logging::Logger logger) {
  return slog::Logger(std::make_shared<SlogAdapter>(std::move(logger), std::vector<slog::Attr>{}, std::string()));
}

}  // namespace kemor::common::logging
