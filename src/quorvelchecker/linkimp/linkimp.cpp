#include "quorvelchecker/linkimp/linkimp.h"

#include <mutex>

namespace kemor::quorvelchecker::linkimp {

void Registry::Register(LinkerPtr linker) {
  std::unique_lock lock(mu_);
  linkers_.push_back(std::move(linker));
}

std::vector<LinkerPtr> Registry::Linkers() const {
  std::shared_lock lock(mu_);
  return linkers_;
}

Registry& LinkerRegistry() {
  static auto* r = new Registry();  // never destroyed: linkers may be told about steps during exit
  return *r;
}

}  // namespace kemor::quorvelchecker::linkimp
