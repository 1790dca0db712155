#pragma once
// Random identifiers.

#include <string>

namespace kemor::util {

// A random version-4 UUID in its 36-character form, lower-case hex
// ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
std::string NewUUID();

}  // namespace kemor::util
