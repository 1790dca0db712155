#include "cmd/cmd.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and one thread routes the signals.
  kemor::cmd::BlockRoutedSignals();
  return kemor::cmd::Execute(argc, argv);
}
