#include "httpdns/pool/service_ip_manager.h"

#include <algorithm>
#include <mutex>

namespace kemor::httpdns::pool {

void ServiceIPManager::UpdateServiceIPs(const std::vector<std::string>& ips) {
  std::unique_lock lock(mutex_);
  service_ips_ = ips;
  updated_at_ = base::Now();
  if (std::find(service_ips_.begin(), service_ips_.end(), current_ip_) == service_ips_.end()) current_ip_.clear();
}

bool ServiceIPManager::UsableLocked(const std::string& ip, base::TimePoint now) const {
  auto it = failed_ips_.find(ip);
  return it == failed_ips_.end() || now - it->second > kFailedIPRetention;
}

base::Result<std::string> ServiceIPManager::GetAvailableIP() {
  std::unique_lock lock(mutex_);
  if (service_ips_.empty()) return base::Fail("no service IPs available");
  const base::TimePoint now = base::Now();
  if (!current_ip_.empty() && UsableLocked(current_ip_, now)) return current_ip_;
  for (const auto& ip : service_ips_) {
    if (UsableLocked(ip, now)) {
      current_ip_ = ip;
      return ip;
    }
  }
  current_ip_ = service_ips_.front();
  return current_ip_;
}

void ServiceIPManager::MarkIPFailed(const std::string& ip) {
  std::unique_lock lock(mutex_);
  failed_ips_[ip] = base::Now();
  if (current_ip_ == ip) current_ip_.clear();
}

std::vector<std::string> ServiceIPManager::GetServiceIPs() const {
  std::shared_lock lock(mutex_);
  return service_ips_;
}

base::TimePoint ServiceIPManager::GetUpdatedAt() const {
  std::shared_lock lock(mutex_);
  return updated_at_;
}

bool ServiceIPManager::IsEmpty() const {
  std::shared_lock lock(mutex_);
  return service_ips_.empty();
}

}  // namespace kemor::httpdns::pool
