#pragma once
// The process-wide list of chain linkers: observers that a chain runner tells about each step it runs
// (the step's name, its input values when it starts, its output values when it ends).
#include <any>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"

namespace kemor::quorvelchecker::linkimp {

// The chain value map (the type of util/chain's Values, which runs the linkers).
using Values = std::map<std::string, std::any>;

class Linker {
 public:
  virtual ~Linker() = default;
  virtual void HandleChainEnd(const base::Context& ctx, const Values& outputs) = 0;
  virtual void HandleChainStart(const base::Context& ctx, const Values& inputs) = 0;
  virtual void SetName(const std::string& name) = 0;
};
using LinkerPtr = std::shared_ptr<Linker>;

class Registry {
 public:
  // Appends the linker; the list keeps registration order.
  void Register(LinkerPtr linker);
  // A copy of the list, in registration order.
  std::vector<LinkerPtr> Linkers() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<LinkerPtr> linkers_;
};

// The process-wide registry, empty at start.
Registry& LinkerRegistry();

}  // namespace kemor::quorvelchecker::linkimp
