#pragma once
// The pool of HTTP DNS service addresses: the service's list, a sticky current address and failure
// marks that age out after five minutes.

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::httpdns::pool {

// How long a failure mark keeps an address out of use.
inline constexpr base::Duration kFailedIPRetention = std::chrono::seconds(300);

class ServiceIPManager {
 public:
  // Takes a copy of the list; the current address is dropped when the list no longer has it.
  void UpdateServiceIPs(const std::vector<std::string>& ips);
  // The current address while usable, else the first usable one, else the first of the list.
  base::Result<std::string> GetAvailableIP();
  void MarkIPFailed(const std::string& ip);
  std::vector<std::string> GetServiceIPs() const;
  base::TimePoint GetUpdatedAt() const;
  bool IsEmpty() const;

 private:
  bool UsableLocked(const std::string& ip, base::TimePoint now) const;

  mutable std::shared_mutex mutex_;
  std::vector<std::string> service_ips_;
  std::string current_ip_;
  std::map<std::string, base::TimePoint> failed_ips_;
  base::TimePoint updated_at_{};
};

}  // namespace kemor::httpdns::pool
