#pragma once
// The machine's local address sent with requests.

#include <string>

namespace kemor::common::util {

// The first non-loopback IPv4 address of the machine's interfaces, cached once found; empty when
// there is none (the interfaces are walked again on the next call).
std::string GetMachineIp();

}  // namespace kemor::common::util
