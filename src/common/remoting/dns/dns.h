#pragma once
// Seams between the HTTP client manager and HTTP DNS resolution.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::common::remoting::dns {

// Dials "host:port" over `network` ("tcp") and returns a connected socket the caller owns.
using DialContextFunc = std::function<base::Result<int>(const base::Context& ctx, std::string_view network, std::string_view address)>;

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Addresses of host; an empty list means "no answer, use the system resolver".
  virtual base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host) = 0;
};

// The HTTP DNS client as the manager sees it.
class Client {
 public:
  virtual ~Client() = default;
  virtual std::shared_ptr<Resolver> GetResolver() = 0;
  virtual bool IsEnabled() = 0;
  virtual bool IsHealthy() = 0;
  virtual void PrewarmDomain(std::string_view domain, bool async) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips) = 0;
};

// Connects with the system resolver and a time-out-free connect that honours ctx.
base::Result<int> SystemDial(const base::Context& ctx, std::string_view network, std::string_view address);

// Resolves through `resolver` first; falls back to the system resolver when it has no answer.
class CustomDialer {
 public:
  explicit CustomDialer(std::shared_ptr<Resolver> resolver, DialContextFunc dialer = SystemDial)
      : resolver_(std::move(resolver)), dialer_(std::move(dialer)) {}
  base::Result<int> DialContext(const base::Context& ctx, std::string_view network, std::string_view address) const;
  // The address actually dialled for `address` (resolver answer applied).
  std::string Target(const base::Context& ctx, std::string_view address) const;

 private:
  std::shared_ptr<Resolver> resolver_;
  DialContextFunc dialer_;
};

}  // namespace kemor::common::remoting::dns
