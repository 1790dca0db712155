#include "config/log_tap.h"

#include "base/hook.h"

namespace kemor::config {
namespace {
base::Hook<LogTapFn> g_tap;
}  // namespace

LogTapFn SetLogTap(LogTapFn tap) { return g_tap.Set(std::move(tap)); }

void EmitLog(common::logging::Level level, std::string line, std::source_location loc) {
  if (auto tap = g_tap.Get()) (*tap)(level, line);
  common::logging::Default().Write(level, loc, std::move(line));
}

}  // namespace kemor::config
