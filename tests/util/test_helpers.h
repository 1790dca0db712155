#pragma once
// Small fixtures for the util tests: environment variables set for one scope, whole-file reads.

#include <string>

#include "support/test_util.h"

namespace kemor::util::testing {

using ::kemor::testing::ScopedEnv;

inline std::string ReadAll(const std::string& path) { return ::kemor::testing::ReadFile(path); }

}  // namespace kemor::util::testing
