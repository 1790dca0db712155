#include "remoting/standin_deps.h"

#include <mutex>

namespace kemor::remoting::standin {
namespace {
std::mutex g_mu;
std::string g_token, g_type, g_sign;
}  // namespace

std::pair<std::string, std::string> fetchToken(bool) {
  std::lock_guard lock(g_mu);
  return {g_token, g_type};
}
void SetDeviceToken(std::string token, std::string type) {
  std::lock_guard lock(g_mu);
  g_token = std::move(token);
  g_type = std::move(type);
}
std::string GetSignStatus() {
  std::lock_guard lock(g_mu);
  return g_sign;
}
void SetSignStatus(std::string status) {
  std::lock_guard lock(g_mu);
  g_sign = std::move(status);
}
void SetCodebaseStatusHeaders(const std::string&, std::vector<std::pair<std::string, std::string>>&) {}

}  // namespace kemor::remoting::standin
