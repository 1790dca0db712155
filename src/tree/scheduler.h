#pragma once
// The process-wide tree operation scheduler: first initialisations and rebuilds of workspace tree managers
// wait on three bounded priority queues (initialise before active before inactive rebuilds, 100 each) and
// run in tasks of their own, never more at once than a limit of 1 to 7 set from the processor count and
// the engine's processor load (lowered at once, raised again only 60 s after the last reading that lowered
// it or kept it low), with a hard ceiling of 7.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::tree {

class MerkleTree;

// Closed once; wakes every waiter.
class DoneSignal {
 public:
  void Close();
  bool Closed() const;
  // True when closed within d.
  bool WaitFor(base::Duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

enum TreeOperationType : int { TreeOperationInitialize = 0, TreeOperationRebuild = 1 };

struct treeOperationRequest {
  TreeOperationType operationType = TreeOperationInitialize;
  std::shared_ptr<MerkleTree> mTree;  // the manager to rebuild; null for an initialisation
  std::string workspacePath;
  std::string eventType;
  std::string reason;
  std::shared_ptr<DoneSignal> doneChan;  // closed when the operation has ended, whatever the outcome
};
using RequestPtr = std::shared_ptr<treeOperationRequest>;

inline constexpr int kTreeOperationSemaphoreSize = 7;
inline constexpr double HighCPUUsageThreshold = 50.0;
inline constexpr double MediumCPUUsageThreshold = 35.0;
inline constexpr double LowCPUUsageThreshold = 25.0;
inline constexpr base::Duration ConcurrencyAdjustInterval = std::chrono::seconds(5);
inline constexpr base::Duration downwardAdjustCooldownPeriod = std::chrono::seconds(60);

class TreeOperationScheduler {
 public:
  struct Deps {
    // Logical processors.
    std::function<int()> cores;
    // The engine process's processor usage in percent (100 = one processor busy).
    std::function<base::Result<double>()> cpuUsage;
    // Runs one request (the engine's: executeTreeOperation).
    std::function<void(const RequestPtr&)> execute;
  };
  explicit TreeOperationScheduler(Deps deps);
  ~TreeOperationScheduler();

  // Starts the dispatch task (once).
  void Start();
  // Ends the dispatch task (tests); running operations finish on their own.
  void Stop();

  // Offers an initialisation, waiting at most `wait` for room.
  bool SubmitInitialize(const RequestPtr& req, base::Duration wait);
  // Offers a rebuild without waiting.
  bool SubmitRebuild(const RequestPtr& req, bool active);

  void adjustMaxConcurrentOperations();
  int32_t MaxConcurrentOperations() const { return maxConcurrentOperations_.load(); }
  int32_t CurrentRunningOperations() const { return currentRunningOperations_.load(); }

 private:
  void dispatchLoop();
  // One dispatch step; false when it found nothing to do and slept.
  void dispatchStep();
  void wakeDispatcher();
  void sleepFor(base::Duration d);

  Deps deps_;
  base::Chan<RequestPtr> initializeQueue_{100}, activeOperationQueue_{100}, inactiveOperationQueue_{100};
  std::atomic<int32_t> maxConcurrentOperations_{3};
  std::atomic<int32_t> currentRunningOperations_{0};
  std::atomic<int32_t> semaphoreTokens_{0};
  std::atomic<int64_t> lastDownwardAdjustTime_{0};  // Unix ns; 0: no cool-down
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool wake_ = false;
  bool stopping_ = false;
  bool started_ = false;
  std::shared_ptr<DoneSignal> loopDone_ = std::make_shared<DoneSignal>();
};

// The engine process's processor usage from /proc/self/stat; a reading less than 100 ms old is given again.
base::Result<double> ProcessCPUUsagePercent();

// Starts the process-wide scheduler, once (NewWorkspaceMerkleTree calls it; the "indexing" module too).
void globalMTreeInit();
TreeOperationScheduler& GlobalTreeScheduler();

// Runs one request: an initialisation (executeInitialization) or a manager's rebuild.
void executeTreeOperation(const RequestPtr& req);
void executeInitialization(const RequestPtr& req);
// Removes ended initialisation states older than an hour.
void cleanupExpiredInitStates();

// Replaces the manager's Initialize in executeInitialization (tests: a slow or counted build); null restores.
using InitializeFunc = std::function<base::Status(MerkleTree& manager, const std::string& workspacePath)>;
void SetInitializeFunc(InitializeFunc fn);

}  // namespace kemor::tree
