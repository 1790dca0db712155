#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/chan.h"
#include "base/duration.h"
#include "base/task_pool.h"

extern char** environ;

namespace kemor::base {

const Error ErrNotFound = Error::Sentinel("executable file not found in $PATH");
const Error ErrProcessDone = Error::Sentinel("os: process already finished");

namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

bool IsExecutableFile(const std::string& path, int* err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if (access(path.c_str(), X_OK) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// Closes an fd once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

// A close-on-exec pipe whose ends are above 2, so dup2 onto 0-2 in the child always clears the flag.
Status MakePipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Failf("pipe: {}", ErrnoText(errno));
  for (int& f : p) {
    if (f <= 2) {
      int moved = fcntl(f, F_DUPFD_CLOEXEC, 3);
      int e = errno;
      ::close(f);
      if (moved < 0) return Failf("pipe: {}", ErrnoText(e));
      f = moved;
    }
  }
  r = Fd(p[0]);
  w = Fd(p[1]);
  return Ok();
}

// The environment: base (or ours), then extra entries replacing same-named ones, in first-seen order.
std::vector<std::string> BuildEnv(const ProcessOptions& opts) {
  std::vector<std::string> base;
  if (opts.env) {
    base = *opts.env;
  } else {
    for (char** e = environ; e && *e; e++) base.emplace_back(*e);
  }
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  auto put = [&](const std::string& kv) {
    std::string key = kv.substr(0, kv.find('='));
    auto it = index.find(key);
    if (it != index.end()) {
      out[it->second] = kv;
    } else {
      index.emplace(key, out.size());
      out.push_back(kv);
    }
  };
  for (const auto& kv : base) put(kv);
  for (const auto& kv : opts.extra_env) put(kv);
  return out;
}

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
}

constexpr size_t kChunk = 64 * 1024;

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.empty()) return Fail(ErrNotFound.Wrap("exec: \"\""));
  int err = 0;
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n, &err)) return n;
    return Failf("exec: \"{}\": {}", n, ErrnoText(err));
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  for (;;) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + n;
    if (IsExecutableFile(candidate, &err)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Fail(ErrNotFound.Wrap(fmt::format("exec: \"{}\"", n)));
}

std::string ProcessResult::State() const {
  if (signal != 0) {
    const char* name = strsignal(signal);
    std::string s = name ? name : fmt::format("{}", signal);
    if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    return "signal: " + s;
  }
  return fmt::format("exit status {}", exit_code);
}

Status ProcessResult::Check() const {
  if (Success()) return Ok();
  std::string_view e = err;
  while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.remove_suffix(1);
  auto nl = e.rfind('\n');
  if (nl != std::string_view::npos) e.remove_prefix(nl + 1);
  if (e.empty()) return Fail(State());
  return Failf("{}: {}", State(), e);
}

struct Process::Impl : std::enable_shared_from_this<Impl> {
  ProcessOptions opts;
  pid_t pid = -1;
  Context parent;
  Context run_ctx;  // ends with parent, on time-out, or on Kill()
  CancelFunc run_cancel;
  StopCallback kill_on_done;
  Chan<std::string> out{16};

  std::mutex in_mu;  // stdin writes; never held with mu
  Fd in;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  int status = 0;
  bool err_eof = false;
  bool finished = false;  // Wait returned: never signal the group again
  bool kill_requested = false;
  std::optional<Error> kill_reason;  // why the group was killed, when not by Kill()
  std::string err;
  bool err_truncated = false;

  void KillGroup(std::optional<Error> reason) {
    std::lock_guard lock(mu);
    if (finished) return;
    if (!kill_requested && !kill_reason) kill_reason = reason;
    ::kill(-pid, SIGKILL);
  }

  void OnRunCtxDone() {
    std::optional<Error> reason;
    {
      std::lock_guard lock(mu);
      if (finished || kill_requested) {
        reason = std::nullopt;
      } else if (auto e = parent.Err()) {
        reason = *e;
      } else {
        reason = ErrTimeout;
      }
    }
    KillGroup(reason);
  }

  void ReadStdout(Fd fd) {
    std::string buf(kChunk, '\0');
    for (;;) {
      ssize_t n = ::read(fd.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!out.Send(run_ctx, buf.substr(0, size_t(n)))) break;
    }
    out.Close();
  }

  void ReadStderr(Fd fd) {
    std::string buf(kChunk, '\0');
    std::string line;
    bool line_failed = false;  // a line passed max_stderr_line: no more lines are handed out
    for (;;) {
      ssize_t n = ::read(fd.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view chunk(buf.data(), size_t(n));
      {
        std::lock_guard lock(mu);
        size_t room = opts.max_output == 0 ? chunk.size() : opts.max_output - std::min(opts.max_output, err.size());
        err.append(chunk.substr(0, room));
        if (room < chunk.size()) err_truncated = true;
      }
      if (opts.on_stderr_line && !line_failed) {
        line.append(chunk);
        auto too_long = [&] {
          line_failed = true;
          line.clear();
          if (opts.on_stderr_error) opts.on_stderr_error(Errorf("stderr line longer than {} bytes", opts.max_stderr_line));
        };
        size_t start = 0;
        for (size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1) {
          if (opts.max_stderr_line > 0 && nl - start > opts.max_stderr_line) break;
          opts.on_stderr_line(std::string_view(line).substr(start, nl - start));
        }
        line.erase(0, start);
        if (opts.max_stderr_line > 0 && std::min(line.find('\n'), line.size()) > opts.max_stderr_line) too_long();
      }
    }
    if (opts.on_stderr_line && !line_failed && !line.empty()) opts.on_stderr_line(line);
    std::lock_guard lock(mu);
    err_eof = true;
    cv.notify_all();
  }

  void Reap() {
    // Wait for the end without reaping, then reap under mu: while `exited` is false the pid is ours.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int st = 0;
    std::lock_guard lock(mu);
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    exited = true;
    status = st;
    cv.notify_all();
  }

  Result<ProcessResult> Wait(const Context& ctx) {
    auto wake = [w = weak_from_this()] {
      if (auto s = w.lock()) {
        std::lock_guard l(s->mu);
        s->cv.notify_all();
      }
    };
    auto on_ctx = ctx.OnDone(wake);
    auto on_run = run_ctx.OnDone(wake);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return exited || ctx.Done(); });
    if (!exited) {
      lock.unlock();
      KillGroup(ctx.Err());
      lock.lock();
      cv.wait(lock, [&] { return exited; });
    }
    // The output may still be held open by what the child started: wait while the run lasts.
    cv.wait(lock, [&] { return err_eof || ctx.Done() || run_ctx.Done(); });
    finished = true;
    ProcessResult r;
    r.pid = pid;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = err;
    r.err_truncated = err_truncated;
    std::optional<Error> reason = r.signal == SIGKILL ? kill_reason : std::nullopt;
    lock.unlock();
    run_cancel();  // releases the time-out timer
    if (reason) {
      std::string prog = opts.argv.empty() ? "" : opts.argv[0];
      if (reason->Is(ErrTimeout)) {
        return Fail(ErrTimeout.Wrap(fmt::format("{} killed after {}", prog, FormatDuration(opts.timeout)), r));
      }
      return Fail(reason->Wrap(fmt::format("{} killed", prog), r));
    }
    return r;
  }
};

Result<std::unique_ptr<Process>> Process::Start(const Context& ctx, ProcessOptions opts) {
  if (opts.argv.empty()) return Fail("exec: no command");
  auto path = LookPath(opts.argv[0]);
  if (!path) return Fail(path.error());
  if (!opts.dir.empty()) {
    struct stat st {};
    if (stat(opts.dir.c_str(), &st) != 0) return Failf("chdir {}: {}", opts.dir, ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Failf("chdir {}: {}", opts.dir, ErrnoText(ENOTDIR));
  }
  if (auto e = ctx.Err()) return Fail(e->Wrap(fmt::format("start {}", opts.argv[0])));
  IgnoreSigpipeOnce();

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  KEMOR_TRY(MakePipe(in_r, in_w));
  KEMOR_TRY(MakePipe(out_r, out_w));
  if (!opts.merge_stderr) KEMOR_TRY(MakePipe(err_r, err_w));

  std::vector<std::string> env = BuildEnv(opts);
  std::vector<char*> envp, argv;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = opts.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (opts.stdin_null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, opts.merge_stderr ? out_w.fd : err_w.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Failf("fork/exec {}: {}", *path, ErrnoText(rc));
  in_r.Close();
  out_w.Close();
  err_w.Close();

  auto impl = std::make_shared<Impl>();
  impl->opts = std::move(opts);
  impl->pid = pid;
  impl->parent = ctx;
  impl->in = std::move(in_w);
  if (impl->opts.timeout > Duration(0)) {
    std::tie(impl->run_ctx, impl->run_cancel) = WithTimeout(ctx, impl->opts.timeout);
  } else {
    std::tie(impl->run_ctx, impl->run_cancel) = WithCancel(ctx);
  }
  if (impl->opts.merge_stderr) impl->err_eof = true;
  Go([impl] { impl->Reap(); });
  Go([impl, fd = std::make_shared<Fd>(std::move(out_r))] { impl->ReadStdout(std::move(*fd)); });
  if (!impl->opts.merge_stderr) {
    Go([impl, fd = std::make_shared<Fd>(std::move(err_r))] { impl->ReadStderr(std::move(*fd)); });
  }
  // Registered last: it may run at once when ctx is already done.
  impl->kill_on_done = impl->run_ctx.OnDone([w = std::weak_ptr<Impl>(impl)] {
    if (auto s = w.lock()) s->OnRunCtxDone();
  });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::~Process() {
  bool finished;
  {
    std::lock_guard lock(impl_->mu);
    finished = impl_->finished;
  }
  if (!finished) {
    Kill();
    (void)impl_->Wait(Background());
  }
  impl_->run_cancel();
}

int Process::Pid() const { return impl_->pid; }

Status Process::Write(std::string_view data) {
  std::lock_guard lock(impl_->in_mu);
  if (impl_->in.fd < 0) return Fail("write to stdin: closed");
  int fd = impl_->in.fd;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failf("write to stdin: {}", ErrnoText(errno));
    data.remove_prefix(size_t(n));
  }
  return Ok();
}

void Process::CloseStdin() {
  std::lock_guard lock(impl_->in_mu);
  impl_->in.Close();
}

Result<std::string> Process::Read(const Context& ctx) {
  if (!pending_.empty()) return std::exchange(pending_, {});
  return impl_->out.Recv(ctx);
}

Result<std::string> Process::ReadLine(const Context& ctx) {
  size_t scanned = 0;
  for (;;) {
    auto nl = pending_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    scanned = pending_.size();
    auto chunk = impl_->out.Recv(ctx);
    if (!chunk) {
      if (chunk.error().Is(ErrClosed) && !pending_.empty()) return std::exchange(pending_, {});
      return Fail(chunk.error());
    }
    pending_ += *chunk;
  }
}

Result<std::string> Process::ReadN(const Context& ctx, size_t n) {
  while (pending_.size() < n) {
    auto chunk = impl_->out.Recv(ctx);
    if (!chunk) return Fail(chunk.error());
    pending_ += *chunk;
  }
  std::string head = pending_.substr(0, n);
  pending_.erase(0, n);
  return head;
}

void Process::Kill() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->kill_requested = true;
  }
  impl_->KillGroup(std::nullopt);
  impl_->run_cancel();  // stops the output readers' hand-off and any wait on leftover pipes
}

Result<ProcessResult> Process::Wait(const Context& ctx) { return impl_->Wait(ctx); }

bool Process::Exited() const {
  std::lock_guard lock(impl_->mu);
  return impl_->exited;
}

Status Process::Probe() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->exited) return Fail(ErrProcessDone);
  if (::kill(impl_->pid, 0) != 0) return Failf("os: {}", ErrnoText(errno));
  return Ok();
}

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts) {
  auto started = Process::Start(ctx, opts);
  if (!started) return Fail(started.error());
  auto& p = **started;
  auto impl = p.impl_;
  if (opts.stdin_data.empty()) {
    p.CloseStdin();
  } else {
    // Written by a pool task so that a child that talks before reading cannot block us.
    Go([impl, data = opts.stdin_data] {
      int fd;
      {
        std::lock_guard lock(impl->in_mu);
        fd = std::exchange(impl->in.fd, -1);  // owned here from now on
      }
      if (fd < 0) return;
      std::string_view rest = data;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EPIPE: the child stopped reading
        rest.remove_prefix(size_t(n));
      }
      ::close(fd);
    });
  }
  std::string out;
  bool truncated = false;
  auto keep = [&](const std::string& chunk) {
    size_t room = opts.max_output == 0 ? chunk.size() : opts.max_output - std::min(opts.max_output, out.size());
    out.append(chunk, 0, std::min(room, chunk.size()));
    if (room < chunk.size()) truncated = true;
  };
  for (;;) {
    auto chunk = impl->out.Recv(impl->run_ctx);
    if (!chunk) break;
    keep(*chunk);
  }
  // Killed: what the child wrote before is still in the pipe. Collect it for a short while (a
  // descendant that left the group could hold the pipe open for ever).
  auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!(impl->out.Closed() && impl->out.Len() == 0) && std::chrono::steady_clock::now() < grace) {
    if (auto chunk = impl->out.TryRecv()) {
      keep(*chunk);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  auto r = p.Wait(Background());
  if (!r) {
    if (const ProcessResult* partial = r.error().As<ProcessResult>()) {
      ProcessResult pr = *partial;
      pr.out = std::move(out);
      pr.out_truncated = truncated;
      // Same error, with the stdout read so far in its payload.
      return Fail(r.error().Cause()->Wrap(r.error().Message(), std::move(pr)));
    }
    return r;
  }
  r->out = std::move(out);
  r->out_truncated = truncated;
  return r;
}

}  // namespace kemor::base
