#pragma once
// What the profiling kit needs of the process, on Linux:
//   - CPU: a SIGPROF sampler (setitimer, 100 Hz) that records the interrupted thread's stack in the
//     signal handler (libgcc's unwinder, no allocation) into a fixed ring, drained by a thread of its own;
//     at the stop the stacks are symbolised from the loaded objects' ELF symbol tables and written as a
//     gzip-compressed profile.proto with the values samples/count and cpu/nanoseconds, period 10 ms.
//   - task stacks: every thread of the process is asked in turn, by a real-time signal, for its stack;
//     one sample per distinct stack, valued by the number of threads on it.
//   - heap: the allocator's totals (mallinfo2) as a profile with the values alloc_objects, alloc_space,
//     inuse_objects, inuse_space. There is no per-call-site attribution: the two samples stand for the
//     arena chunks and the separately mapped chunks.
//   - trace: a line-per-event stream of guarded-task starts and ends (see trace.h).
// The CPU sampler is process-wide: one recording at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "profiler-kit/crypto/crypto.h"

namespace kemor::profiler_kit::runtime {

inline constexpr int kCpuHz = 100;
inline constexpr int64_t kCpuPeriodNanos = 1'000'000'000 / kCpuHz;

// Starts the sampler; at the stop the profile is written into w, which must outlive the recording and
// which the caller keeps (and closes).
base::Status StartCPUProfile(crypto::WriteCloser* w);
// Stops the sampler and writes the profile; "cpu profiling is not running" when none runs.
base::Status StopCPUProfile();
// The samples recorded so far in the current recording and those dropped for want of room.
struct CpuCounters {
  int64_t samples = 0;
  int64_t dropped = 0;
};
CpuCounters CurrentCpuCounters();

// The task-stack profile of this moment, gzip-compressed profile.proto bytes.
base::Result<std::string> ThreadStackProfile();

// The allocator's totals.
struct HeapStats {
  uint64_t InUseBytes = 0;   // bytes in allocated chunks (arena and mapped)
  uint64_t SystemBytes = 0;  // bytes the allocator holds from the system (arena and mapped)
  uint64_t ArenaInUse = 0;
  uint64_t MappedBytes = 0;
  uint64_t MappedChunks = 0;
};
HeapStats ReadHeapStats();
// The heap profile of this moment, gzip-compressed profile.proto bytes.
std::string HeapProfile();
// Gives the allocator's free pages back to the system (stands for a full collection).
void ReleaseFreeMemory();

// Symbol name of a code address ("0x..." when none is known); C++ names demangled.
std::string SymbolName(uintptr_t pc);

}  // namespace kemor::profiler_kit::runtime
