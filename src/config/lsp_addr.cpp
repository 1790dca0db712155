#include "config/lsp_addr.h"

#include <mutex>

namespace kemor::config {

namespace {
std::mutex g_lspAddrMu;
std::string g_lspAddr;
}  // namespace

std::string GetLspAddr() {
  std::lock_guard lock(g_lspAddrMu);
  if (g_lspAddr.empty()) g_lspAddr = "127.0.0.1:8008";
  return g_lspAddr;
}

void SetLspAddr(std::string hostPort) {
  std::lock_guard lock(g_lspAddrMu);
  g_lspAddr = std::move(hostPort);
}

}  // namespace kemor::config
