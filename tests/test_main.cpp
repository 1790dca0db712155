// Test programs end as the engine's own programs do: once every test has run and the output is flushed,
// the process leaves without running static destructors, which background tasks started by finished
// tests may still be using. Sanitizer builds exit normally so that their leak and race checks still
// decide the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return rc;
#else
  std::fflush(nullptr);
  std::_Exit(rc);
#endif
}
