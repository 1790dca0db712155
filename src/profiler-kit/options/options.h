#pragma once
// Values shared by the profiling kit's packages: CPU priorities, what a collector is started with, why a
// run stopped and the callback that receives a run's files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace kemor::profiler_kit::options {

enum class ProfilePriority : int { Normal = 0, Critical = 1 };
// "Normal", "Critical", else "Unknown".
std::string String(ProfilePriority p);

struct CollectorStartOptions {
  std::string FilePrefix;
  base::TimePoint BaseTime;
  ProfilePriority Priority = ProfilePriority::Normal;
};

enum StopReason : int32_t { StopReasonNone = 0, StopReasonManual = 1, StopReasonAutoStop = 2 };

// Collector name -> profile file path.
using FileMap = std::map<std::string, std::string>;
// Run once after a profiler stops: the files, the stop's error, the run's length and why it stopped.
using StopCallback =
    std::function<void(const FileMap& files, const std::optional<base::Error>& err, base::Duration duration, StopReason reason)>;

}  // namespace kemor::profiler_kit::options
