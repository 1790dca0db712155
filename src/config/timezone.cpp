#include "config/timezone.h"

#include <date/tz.h>

#include <atomic>

#include "config/log_tap.h"

namespace kemor::config {
namespace {

// Zones of the tz database live as long as the process, so a plain pointer is a stable snapshot.
const date::time_zone* LocateOrNull(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    LogAt(common::logging::Level::Error, "Error loading time zone: {}, err: {}", name, e.what());
    return nullptr;
  }
}

const date::time_zone* SystemZone() {
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return LocateOrNull("UTC");
  }
}

std::atomic<const date::time_zone*>& Zone() {
  static std::atomic<const date::time_zone*> zone{SystemZone()};
  return zone;
}

}  // namespace

void CheckSwitchTimezone(std::string_view region) {
  const char* name = region == "intl" ? "UTC" : "Asia/Shanghai";
  if (const auto* z = LocateOrNull(name)) Zone().store(z);
  LogAt(common::logging::Level::Info, "check switched time zone for {}.", region);
}

std::string RegionTimeZoneName() {
  const auto* z = Zone().load();
  return z ? std::string(z->name()) : std::string("UTC");
}

std::chrono::seconds RegionUtcOffset(std::chrono::system_clock::time_point t) {
  const auto* z = Zone().load();
  if (!z) return std::chrono::seconds(0);
  return z->get_info(std::chrono::time_point_cast<std::chrono::seconds>(t)).offset;
}

std::string FormatRegionTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto local = date::local_seconds((secs + RegionUtcOffset(t)).time_since_epoch());
  return date::format("%Y-%m-%d %H:%M:%S", local);
}

}  // namespace kemor::config
