#pragma once
// The engine's 28 bootstrap modules, registered in a fixed order. A module whose service is not built yet
// only waits for the modules it depends on.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"

namespace kemor::bootstrap::modules {

// One registered module: its name and the modules its Start waits for.
struct ModuleSpec {
  const char* name;
  std::vector<const char*> waitsFor;
};
// The registration table, in order.
const std::vector<ModuleSpec>& RegistrationTable();
// The modules the local link needs before it opens: the method table, the transport's listeners and the
// database, whose failure keeps the link closed. The others go on starting behind it.
const std::vector<const char*>& LinkWaitsFor();

// A module whose Start waits for its dependencies (failing with "wait for <dep> module failed: <cause>")
// and then runs `start`; Stop runs `stop`.
class WaitingModule : public Module {
 public:
  using Fn = std::function<base::Status(const base::Context&)>;
  WaitingModule(std::string name, std::vector<std::string> waitsFor, Fn start = nullptr, Fn stop = nullptr)
      : name_(std::move(name)), waitsFor_(std::move(waitsFor)), start_(std::move(start)), stop_(std::move(stop)) {}
  ModuleName Name() const override { return name_; }
  base::Status Start(const base::Context& ctx) override;
  base::Status Stop(const base::Context& ctx) override;

 private:
  std::string name_;
  std::vector<std::string> waitsFor_;
  Fn start_;
  Fn stop_;
};

// Registers the 28 modules with the manager, in order.
void RegisterModules(const std::shared_ptr<BootstrapManager>& manager, bool remoteAgentMode);

}  // namespace kemor::bootstrap::modules
