#pragma once
// The host:port of the language server that runs beside a remote agent, a process-wide setting.

#include <string>

namespace kemor::config {

// "127.0.0.1:8008" unless set.
std::string GetLspAddr();
void SetLspAddr(std::string hostPort);

}  // namespace kemor::config
