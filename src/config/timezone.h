#pragma once
// The region's time zone, kept as a zone object that the time and log helpers use; the process's
// TZ is never changed.

#include <chrono>
#include <string>
#include <string_view>

namespace kemor::config {

// "intl" selects UTC, any other region "Asia/Shanghai". A zone that cannot be loaded is logged and
// the zone in force stays.
void CheckSwitchTimezone(std::string_view region);

// Name of the zone in force ("UTC", "Asia/Shanghai", or the system's zone before any switch).
std::string RegionTimeZoneName();

// Offset of the zone in force from UTC at time t.
std::chrono::seconds RegionUtcOffset(std::chrono::system_clock::time_point t);

// t in the zone in force, as "YYYY-MM-DD HH:MM:SS".
std::string FormatRegionTime(std::chrono::system_clock::time_point t);

}  // namespace kemor::config
