#pragma once
// Child processes run by argv (no shell), each in its own process group (session) so that a
// time-out, a cancelled context or Kill() ends the child together with everything it started.
// The first start sets SIGPIPE to ignored in this process, so writes to a dead child fail with EPIPE.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::base {

// "executable file not found in $PATH"
extern const Error ErrNotFound;
// "os: process already finished": the child has ended and been reaped.
extern const Error ErrProcessDone;

// Full path of a program: searched on PATH unless the name holds a slash.
Result<std::string> LookPath(std::string_view name);

struct ProcessOptions {
  std::vector<std::string> argv;                // argv[0]: the program (looked up with LookPath)
  std::optional<std::vector<std::string>> env;  // "KEY=value"; nullopt: this process's environment
  std::vector<std::string> extra_env;           // "KEY=value" set on top of env; later entries win
  std::string dir;                              // working folder; empty: ours
  std::string stdin_data;                       // RunProcess: written to stdin, which is then closed
  size_t max_output = 0;                        // RunProcess: bytes kept of stdout and of stderr each; 0: all
  Duration timeout{0};                          // > 0: the group is killed when it passes
  bool merge_stderr = false;                    // stderr goes to the stdout pipe
  bool stdin_null = false;                      // Start: the child's stdin is /dev/null, not a pipe
  std::function<void(std::string_view)> on_stderr_line;  // each stderr line (without "\n"), as it comes
  // > 0: a stderr line longer than this stops on_stderr_line (the rest is still drained) and is handed
  // to on_stderr_error as an error.
  size_t max_stderr_line = 0;
  std::function<void(const Error&)> on_stderr_error;
};

struct ProcessResult {
  int pid = 0;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the ending signal, else 0
  std::string out;     // RunProcess only; Start/Wait leaves it empty (read it with Read/ReadLine)
  std::string err;     // stderr (unless merged), at most max_output bytes when set
  bool out_truncated = false;
  bool err_truncated = false;

  bool Success() const { return exit_code == 0; }
  // "exit status 2" or "signal: killed".
  std::string State() const;
  // Ok on exit status 0; else an error "<State()>", followed by stderr's last line when there is one.
  Status Check() const;
};

// Runs to the end. A non-zero exit is not an error (see Check()). Errors: the program could not be
// started; the time-out passed (Is(ErrTimeout)); ctx ended (Is its error). The partial result of a
// killed run is the error's As<ProcessResult>().
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts);

// A running child with pipes to its stdin and stdout, for long-running conversations.
// Read stdout until ErrClosed before Wait(), or the child may block on a full pipe.
class Process {
 public:
  // Starts the child. Its group is killed when ctx ends or opts.timeout passes.
  static Result<std::unique_ptr<Process>> Start(const Context& ctx, ProcessOptions opts);
  // Kills the group if it still runs, and reaps the child.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Pid() const;
  // Writes all of data to the child's stdin (blocks while the pipe is full).
  Status Write(std::string_view data);
  void CloseStdin();
  // The next bytes of stdout, as they come; ErrClosed at the end of output; ctx's error.
  Result<std::string> Read(const Context& ctx);
  // The next stdout line without "\n" (the last may lack one); ErrClosed at the end.
  Result<std::string> ReadLine(const Context& ctx);
  // Exactly n bytes of stdout; ErrClosed when the output ends first.
  Result<std::string> ReadN(const Context& ctx, size_t n);
  // Kills the whole group with SIGKILL.
  void Kill();
  // True once the child has ended and been reaped (its pid may then belong to another process).
  bool Exited() const;
  // Signal 0 to the child: Ok while it runs or waits to be reaped; ErrProcessDone once reaped (never a
  // probe of a reused pid); the kill error otherwise.
  Status Probe() const;
  // Waits for the child to end (ctx ending first kills it). Errors as for RunProcess.
  Result<ProcessResult> Wait(const Context& ctx);

  struct Impl;

 private:
  friend Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts);
  explicit Process(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
  std::string pending_;  // stdout read but not yet returned by ReadLine/ReadN
};

}  // namespace kemor::base
