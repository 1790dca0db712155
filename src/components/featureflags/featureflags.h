#pragma once
// Which client features are switched on: one process-wide provider, made on first use.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::components::featureflags {

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::vector<std::string> DefaultFeatureKeys() const = 0;
  virtual base::Result<std::map<std::string, bool>> GetFeatureFlags(const base::Context& ctx, const std::vector<std::string>& keys) = 0;
  // The provider's type name, for logs.
  virtual std::string TypeName() const = 0;
};

// The engine's provider: "wiki" follows the remote flag "wiki.global.enabled" (scope "client", default
// on, environment override allowed); every other key is off. Never fails.
class KemorProvider final : public Provider {
 public:
  std::vector<std::string> DefaultFeatureKeys() const override { return {"wiki"}; }
  base::Result<std::map<std::string, bool>> GetFeatureFlags(const base::Context& ctx, const std::vector<std::string>& keys) override;
  std::string TypeName() const override { return "*featureflags.KemorProvider"; }
};

// Every key off.
class DefaultProvider final : public Provider {
 public:
  std::vector<std::string> DefaultFeatureKeys() const override { return {"wiki"}; }
  base::Result<std::map<std::string, bool>> GetFeatureFlags(const base::Context& ctx, const std::vector<std::string>& keys) override;
  std::string TypeName() const override { return "*featureflags.DefaultProvider"; }
};

std::shared_ptr<Provider> GetProvider();

}  // namespace kemor::components::featureflags
