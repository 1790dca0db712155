#include "util/process_values.h"

namespace kemor::util::process {

std::string WorkDir;
std::string BuildFormType;
bool DebugMode = false;

}  // namespace kemor::util::process
