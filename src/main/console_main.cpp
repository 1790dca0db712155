#include <cstdio>
#include <cstdlib>

#include "console/cmd/cmd.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the signal task alone takes them.
  kemor::console::cmd::BlockConsoleSignals();
  int code = kemor::console::cmd::Main(argc, argv);
  // The engine runs in threads of its own until the process ends; leave without tearing globals down under it.
  std::fflush(nullptr);
  std::_Exit(code);
}
