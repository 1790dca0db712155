#include "profiler-kit/naming/naming.h"

#include <fmt/format.h>

#include <ctime>

namespace kemor::profiler_kit::naming {
namespace {

bool OwnerChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string LocalTimeText(base::TimePoint t, const char* format) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string GenerateFileName(const std::string& prefix, const std::string& collector, base::TimePoint baseTime,
                             const std::string& ext, bool encrypted) {
  const std::string stamp = LocalTimeText(baseTime, "%Y%m%d_%H%M%S");
  std::string owner;
  bool inRun = false;
  for (char c : prefix) {
    if (OwnerChar(c)) {
      owner.push_back(c);
      inRun = false;
    } else if (!inRun) {
      owner.push_back('-');
      inRun = true;
    }
  }
  if (owner.empty()) owner = stamp;
  std::string name = fmt::format("{}_{}_{}{}", owner, collector, stamp, ext);
  if (encrypted) name += ".enc";
  return name;
}

}  // namespace kemor::profiler_kit::naming
