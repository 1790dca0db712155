#pragma once
// Process-wide settings of the C allocator.

namespace kemor::base {

// Keeps memory the process frees for its next allocations instead of giving it back at once: blocks
// up to 32 MiB come from the heap rather than a mapping of their own, and up to 64 MiB of free space
// at a heap's top stays mapped. Without it every large buffer (a streamed answer block, a repaired
// tool call) and every burst of small ones from many threads (telemetry) is paid again in page faults.
// Called once at program start, before other threads exist.
void TuneAllocator();

}  // namespace kemor::base
