#include "profiler-kit/options/options.h"

namespace kemor::profiler_kit::options {

std::string String(ProfilePriority p) {
  switch (p) {
    case ProfilePriority::Normal: return "Normal";
    case ProfilePriority::Critical: return "Critical";
  }
  return "Unknown";
}

}  // namespace kemor::profiler_kit::options
