#pragma once
// Lets the packages below the flag centre (util's helpers, telemetry) read it.

namespace kemor::core::experiment {

// Makes ConfigService() the flag source of util (see util/flags.h). Called once at start-up; calling
// it again changes nothing.
void InstallUtilFlagSource();

}  // namespace kemor::core::experiment
