#include "util/mutex/named_mutex.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kemor::util::mutex {
namespace {

struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  int waiters = 0;  // callers between asking for the name and leaving the wait
};

// One waiter's time-out flag, set by its timer.
struct Deadline {
  bool expired = false;
};

}  // namespace

struct NamedMutex::Shared {
  mutable std::mutex localMutex;
  std::unordered_map<std::string, std::shared_ptr<Slot>> mutexMap;
  std::unordered_map<std::string, base::TimePoint> timestampMap;
  base::Duration defaultExpiration{};
  base::Duration interval{};
  std::shared_ptr<base::Timer> clearTimer;
  bool stopped = false;

  // Registers a request for name; the caller is counted as a waiter until it leaves.
  std::shared_ptr<Slot> Ask(const std::string& name) {
    std::lock_guard lock(localMutex);
    auto& slot = mutexMap[name];
    if (!slot) slot = std::make_shared<Slot>();
    timestampMap[name] = base::Now();
    std::lock_guard slotLock(slot->mu);
    slot->waiters++;
    return slot;
  }

  void CleanExpired() {
    std::lock_guard lock(localMutex);
    base::TimePoint now = base::Now();
    std::vector<std::string> expired;
    for (const auto& [name, ts] : timestampMap) {
      if (now - ts <= defaultExpiration) continue;
      auto it = mutexMap.find(name);
      if (it == mutexMap.end()) {
        expired.push_back(name);
        continue;
      }
      std::lock_guard slotLock(it->second->mu);
      if (it->second->held || it->second->waiters > 0) continue;  // still in use: keep it
      expired.push_back(name);
    }
    for (const auto& name : expired) {
      mutexMap.erase(name);
      timestampMap.erase(name);
    }
  }

  static void Schedule(const std::shared_ptr<Shared>& self) {
    std::weak_ptr<Shared> weak = self;
    std::lock_guard lock(self->localMutex);
    if (self->stopped) return;
    self->clearTimer = base::GetClock().AfterFunc(self->interval, [weak] {
      auto s = weak.lock();
      if (!s) return;
      s->CleanExpired();
      Schedule(s);
    });
  }
};

NamedMutex::NamedMutex(base::Duration expiration, base::Duration cleanupInterval)
    : shared_(std::make_shared<Shared>()) {
  shared_->defaultExpiration = expiration;
  shared_->interval = cleanupInterval;
  Shared::Schedule(shared_);
}

NamedMutex::~NamedMutex() { stopClearTimer(); }

void NamedMutex::stopClearTimer() {
  std::shared_ptr<base::Timer> timer;
  {
    std::lock_guard lock(shared_->localMutex);
    shared_->stopped = true;
    timer = std::move(shared_->clearTimer);
  }
  if (timer) timer->Stop();
}

void NamedMutex::Lock(const std::string& name) {
  auto slot = shared_->Ask(name);
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return !slot->held; });
  slot->held = true;
  slot->waiters--;
}

bool NamedMutex::TryLock(const std::string& name) {
  auto slot = shared_->Ask(name);
  std::lock_guard lock(slot->mu);
  slot->waiters--;
  if (slot->held) return false;
  slot->held = true;
  return true;
}

bool NamedMutex::TryLockTimeout(const std::string& name, base::Duration limit) {
  auto slot = shared_->Ask(name);
  {
    std::lock_guard lock(slot->mu);
    if (!slot->held) {
      slot->held = true;
      slot->waiters--;
      return true;
    }
  }
  auto deadline = std::make_shared<Deadline>();
  auto timer = base::GetClock().AfterFunc(limit, [slot, deadline] {
    std::lock_guard lock(slot->mu);
    deadline->expired = true;
    slot->cv.notify_all();
  });
  bool got;
  {
    std::unique_lock lock(slot->mu);
    slot->cv.wait(lock, [&] { return !slot->held || deadline->expired; });
    got = !slot->held;
    if (got) slot->held = true;
    slot->waiters--;
  }
  timer->Stop();
  return got;
}

bool NamedMutex::Unlock(const std::string& name) {
  std::lock_guard lock(shared_->localMutex);
  auto it = shared_->mutexMap.find(name);
  if (it == shared_->mutexMap.end()) return false;
  Slot& slot = *it->second;
  std::lock_guard slotLock(slot.mu);
  if (!slot.held) return false;
  slot.held = false;
  slot.cv.notify_all();
  return true;
}

bool NamedMutex::Known(const std::string& name) const {
  std::lock_guard lock(shared_->localMutex);
  return shared_->mutexMap.count(name) != 0;
}

}  // namespace kemor::util::mutex
