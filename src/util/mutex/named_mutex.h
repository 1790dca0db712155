#pragma once
// NamedMutex: locks addressed by name, created on first use and forgotten when a free name has not
// been asked for during the expiration time. Locks have no owner: whoever unlocks frees the name.
// A name that is held or waited for is never forgotten.

#include <memory>
#include <string>

#include "base/clock.h"

namespace kemor::util::mutex {

class NamedMutex {
 public:
  // Starts the sweeper, which runs every cleanupInterval on the process clock.
  NamedMutex(base::Duration expiration, base::Duration cleanupInterval);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  void Lock(const std::string& name);
  bool TryLock(const std::string& name);
  // Waits for the name at most limit (on the process clock).
  bool TryLockTimeout(const std::string& name, base::Duration limit);
  // True when the name was held and is now free.
  bool Unlock(const std::string& name);
  // Whether the name is in the table.
  bool Known(const std::string& name) const;
  // Stops the sweeper (also done on destruction).
  void stopClearTimer();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

inline std::unique_ptr<NamedMutex> NewNamedMutex(base::Duration expiration, base::Duration cleanupInterval) {
  return std::make_unique<NamedMutex>(expiration, cleanupInterval);
}

}  // namespace kemor::util::mutex
