#pragma once
// Lets util's helpers read the engine's flag centre.

namespace kemor::core::experiment {

// Makes ConfigService() the flag source of util (see util/flags.h). Called once at start-up; calling
// it again changes nothing.
void InstallUtilFlagSource();

}  // namespace kemor::core::experiment
