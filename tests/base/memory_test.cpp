#include "base/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace kemor::base {
namespace {

// After tuning, a large block comes from the heap (no mapping of its own), and freeing it keeps the
// memory for the next one.
TEST(TuneAllocator, LargeBlocksComeFromTheHeapAndStay) {
  TuneAllocator();
  constexpr size_t kBlock = 4 << 20;
  const size_t mappedBefore = mallinfo2().hblks;
  void* p = std::malloc(kBlock);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, kBlock);
  EXPECT_EQ(mallinfo2().hblks, mappedBefore) << "the block has a mapping of its own";
  const size_t heapWith = mallinfo2().arena;
  std::free(p);
  EXPECT_GE(mallinfo2().arena + kBlock / 2, heapWith) << "the freed block went back to the system";
}

}  // namespace
}  // namespace kemor::base
