#include "base/memory.h"

#include <malloc.h>

namespace kemor::base {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Setting either one also ends glibc's own adjustment of both, which starts at 128 KiB.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace kemor::base
