#pragma once
// Stack capture usable inside a signal handler: libgcc's unwinder over the interrupted context, no
// allocation and no locks (glibc's _dl_find_object serves the frame look-ups).

#include <cstddef>
#include <cstdint>

#include <signal.h>

namespace kemor::profiler_kit::runtime::detail {

inline constexpr int kMaxFrames = 64;

// Fills pcs with the stack of the interrupted code, the interrupted instruction first (return addresses
// of the callers less one, so that each names its call). ucontext may be null (the caller's own stack).
int CaptureStack(void* ucontext, uintptr_t* pcs, int max);
// Installs handler for sig for good (restarting interrupted calls), once per signal number.
void InstallSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*));
// Runs the unwinder once outside a handler, so that its one-time set-up never happens inside one.
void WarmUpUnwinder();

}  // namespace kemor::profiler_kit::runtime::detail
