#include <cstdio>
#include <cstdlib>

#include "auth/device_token/device_token.h"
#include "base/memory.h"
#include "cmd/cmd.h"
#include "common/logging/batch_writer.h"

int main(int argc, char** argv) {
  kemor::base::TuneAllocator();
  // Before any thread exists, so that every thread inherits the mask and one thread routes the signals.
  kemor::cmd::BlockRoutedSignals();
  kemor::auth::device_token::UseOwnExecutable();
  int rc = kemor::cmd::Execute(argc, argv);
  // The program ends with its command, as background work (region election, pings, telemetry) may still
  // be running: no static object is torn down under it, and no exit handler runs: the queued log lines are
  // written here.
  kemor::common::logging::FlushLogFiles();
  std::fflush(nullptr);
  std::_Exit(rc);
}
