#include "profiler-kit/runtime/unwind.h"

#include <signal.h>
#include <ucontext.h>
#include <unwind.h>

#include <mutex>

namespace kemor::profiler_kit::runtime::detail {
namespace {

struct UnwindState {
  uintptr_t* pcs;
  int max;
  int n;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* ctx, void* arg) {
  auto* st = static_cast<UnwindState*>(arg);
  int beforeInsn = 0;
  uintptr_t ip = _Unwind_GetIPInfo(ctx, &beforeInsn);
  if (ip == 0) return _URC_END_OF_STACK;
  if (!beforeInsn && ip > 0) ip -= 1;
  if (st->n >= st->max) return _URC_END_OF_STACK;
  st->pcs[st->n++] = ip;
  return _URC_NO_REASON;
}

uintptr_t InterruptedPc(void* ucontext) {
  if (ucontext == nullptr) return 0;
  auto* uc = static_cast<ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

}  // namespace

int CaptureStack(void* ucontext, uintptr_t* pcs, int max) {
  uintptr_t raw[kMaxFrames + 16];
  UnwindState st{raw, static_cast<int>(sizeof raw / sizeof raw[0]), 0};
  _Unwind_Backtrace(CollectFrame, &st);
  int from = 0;
  if (const uintptr_t pc = InterruptedPc(ucontext); pc != 0) {
    // the handler's own frames and the signal trampoline come first: start at the interrupted pc
    from = -1;
    for (int i = 0; i < st.n; ++i) {
      if (raw[i] == pc) {
        from = i;
        break;
      }
    }
    if (from < 0) {
      pcs[0] = pc;
      return max > 0 ? 1 : 0;
    }
  } else {
    from = 1;  // CaptureStack itself
  }
  int n = 0;
  for (int i = from; i < st.n && n < max; ++i) pcs[n++] = raw[i];
  return n;
}

void InstallSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*)) {
  static std::mutex installedMu;
  static bool installed[_NSIG] = {};
  std::lock_guard lock(installedMu);
  if (sig <= 0 || sig >= _NSIG || installed[sig]) return;
  installed[sig] = true;
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

void WarmUpUnwinder() {
  static std::once_flag once;
  std::call_once(once, [] {
    uintptr_t pcs[4];
    (void)CaptureStack(nullptr, pcs, 4);
  });
}

}  // namespace kemor::profiler_kit::runtime::detail
