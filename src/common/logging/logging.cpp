// The logger core: outputs (console or rotating file, plain or encoded lines) behind spdlog sinks,
// the tab-separated line encoder, and the process-wide default logger.
#include "common/logging/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "common/logging/batch_writer.h"
#include "encrypt/encrypt.h"

namespace kemor::common::logging {
namespace {

// Our lines are complete (line feed included) before they reach a sink: the sink writes them as is.
class RawFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RawFormatter>(); }
};

// Lines are queued for the background writer (batch_writer.h): no system call per line.
class RotatingFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit RotatingFileSink(std::string filename) : file_(BatchedFile::Open(std::move(filename))) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    file_->Append(std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override { file_->WritePending(); }

 private:
  std::shared_ptr<BatchedFile> file_;  // serialises its own writes
};

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

const char* LevelText(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::DPanic: return "DPANIC";
    case Level::Panic: return "PANIC";
    case Level::Fatal: return "FATAL";
  }
  return "LEVEL";
}

// "2024-03-05T14:07:09.123+0800" in local time; the part up to the seconds is cached per thread.
void AppendTime(std::string& out, base::TimePoint t) {
  thread_local int64_t cached_sec = INT64_MIN;
  thread_local char head[32];
  thread_local char zone[16];
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (secs > t) secs -= std::chrono::seconds(1);
  int64_t s = secs.time_since_epoch().count();
  if (s != cached_sec) {
    std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
    long off = tm.tm_gmtoff;
    if (off == 0) {
      std::snprintf(zone, sizeof zone, "Z");
    } else {
      char sign = off < 0 ? '-' : '+';
      off = off < 0 ? -off : off;
      std::snprintf(zone, sizeof zone, "%c%02d%02d", sign, static_cast<int>(off / 3600 % 100), static_cast<int>(off % 3600 / 60));
    }
    cached_sec = s;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  out += head;
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
  out += frac;
  out += zone;
}

std::string ShortCaller(const std::source_location& loc) {
  std::string_view f = loc.file_name();
  size_t last = f.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = f.rfind('/', last - 1);
    if (prev != std::string_view::npos) f.remove_prefix(prev + 1);
  }
  return fmt::format("{}:{}", f, loc.line());
}

std::string EncodeLine(const Entry& e, const std::vector<Field>& bound, const std::vector<Field>& call, bool with_caller) {
  std::string out;
  out.reserve(96 + e.message.size());
  AppendTime(out, e.time);
  out += '\t';
  out += LevelText(e.level);
  if (!e.logger_name.empty()) {
    out += '\t';
    out += e.logger_name;
  }
  if (with_caller && !e.caller.empty()) {
    out += '\t';
    out += e.caller;
  }
  out += '\t';
  out += e.message;
  if (!bound.empty() || !call.empty()) {
    out += "\t{";
    bool first = true;
    for (const auto* list : {&bound, &call}) {
      for (const auto& f : *list) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, f.key);
        out += ": ";
        out += f.json.empty() ? "null" : f.json;
      }
    }
    out += '}';
  }
  out += '\n';
  return out;
}

struct Output {
  Config config;
  std::shared_ptr<spdlog::sinks::sink> sink;

  // encoded[with_caller] holds the entry's line once encoded, for the outputs after this one.
  void Emit(const Entry& e, const std::vector<Field>& bound, const std::vector<Field>& call,
            std::optional<std::string> (&encoded)[2]) const {
    std::string line;
    if (config.EntryHook) {
      std::string with_caller = EncodeLine(e, bound, call, true);
      std::vector<Field> all = bound;
      all.insert(all.end(), call.begin(), call.end());
      config.EntryHook(e, all, with_caller);
      line = config.EnableCaller ? std::move(with_caller) : EncodeLine(e, bound, call, false);
    } else {
      auto& cached = encoded[config.EnableCaller ? 1 : 0];
      if (!cached) cached = EncodeLine(e, bound, call, config.EnableCaller);
      line = *cached;
    }
    if (config.EnableEncrypt) {
      line = encrypt::CustomEncryptV1(line);
      line += '\n';
    }
    try {
      spdlog::details::log_msg msg(spdlog::string_view_t(), spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
      sink->log(msg);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "log write error: %s\n", ex.what());
    }
  }
};

std::shared_ptr<spdlog::sinks::sink> MakeSink(const Config& c) {
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (c.Output == kOutputConsole) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    sink = std::make_shared<RotatingFileSink>(c.Filename);
  }
  sink->set_formatter(std::make_unique<RawFormatter>());
  return sink;
}

const base::ContextKey<Logger> kLoggerKey{"logger"};

std::once_flag g_init_once;
std::shared_ptr<const Core> g_default;  // written once, before g_ready is set
std::atomic<bool> g_ready{false};

}  // namespace

class Core {
 public:
  std::shared_ptr<const std::vector<Output>> outputs;
  int min_level = 127;
  std::string name;
  std::vector<Field> fields;
};

Field Str(std::string key, std::string_view value) {
  std::string j;
  AppendJsonString(j, value);
  return {std::move(key), std::move(j)};
}
Field Int(std::string key, int64_t value) { return {std::move(key), std::to_string(value)}; }
Field Bool(std::string key, bool value) { return {std::move(key), value ? "true" : "false"}; }
Field Float(std::string key, double value) {
  if (std::isnan(value)) return {std::move(key), "\"NaN\""};
  if (std::isinf(value)) return {std::move(key), value > 0 ? "\"+Inf\"" : "\"-Inf\""};
  return {std::move(key), fmt::format("{}", value)};
}

Logger::Logger() = default;

bool Logger::Enabled(Level level) const { return core_ && static_cast<int>(level) >= core_->min_level; }

void Logger::Write(Level level, const std::source_location& loc, std::string message, const std::vector<Field>& fields) const {
  if (!Enabled(level)) return;
  Entry e;
  e.time = base::Now();
  e.level = level;
  e.logger_name = core_->name;
  e.caller = ShortCaller(loc);
  e.message = std::move(message);
  std::optional<std::string> encoded[2];  // outputs that take the same line share one encoding
  for (const auto& out : *core_->outputs) {
    if (static_cast<int>(level) >= out.config.Level) out.Emit(e, core_->fields, fields, encoded);
  }
}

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

Logger NewLogger(const std::vector<Config>& configs) {
  auto outputs = std::make_shared<std::vector<Output>>();
  int min_level = 127;
  for (const auto& c : configs) {
    outputs->push_back(Output{c, MakeSink(c)});
    min_level = std::min(min_level, static_cast<int>(c.Level));
  }
  auto core = std::make_shared<Core>();
  core->outputs = std::move(outputs);
  core->min_level = min_level;
  return Logger(std::move(core));
}

void InitDefaultLogger(const std::vector<Config>& outputs) {
  std::call_once(g_init_once, [&] {
    g_default = NewLogger(outputs).core();
    g_ready.store(true, std::memory_order_release);
  });
}

Logger Default() {
  if (!g_ready.load(std::memory_order_acquire)) return Logger();
  return Logger(g_default);
}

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
