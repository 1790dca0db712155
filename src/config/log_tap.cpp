#include "config/log_tap.h"

#include <memory>
#include <mutex>

namespace kemor::config {
namespace {
std::mutex g_tap_mu;
std::shared_ptr<const LogTapFn> g_tap;
}  // namespace

LogTapFn SetLogTap(LogTapFn tap) {
  std::lock_guard lock(g_tap_mu);
  LogTapFn prev = g_tap ? *g_tap : LogTapFn{};
  g_tap = tap ? std::make_shared<const LogTapFn>(std::move(tap)) : nullptr;
  return prev;
}

void EmitLog(common::logging::Level level, std::string line, std::source_location loc) {
  std::shared_ptr<const LogTapFn> tap;
  {
    std::lock_guard lock(g_tap_mu);
    tap = g_tap;
  }
  if (tap) (*tap)(level, line);
  common::logging::Default().Write(level, loc, std::move(line));
}

}  // namespace kemor::config
