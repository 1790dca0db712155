#include "util/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kemor::util::cmd {
namespace {

std::string Which(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string d = p.substr(i, j - i);
    if (d.empty()) d = ".";
    std::string full = d + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
    i = j + 1;
  }
  return "";
}

struct Spawned {
  pid_t pid = -1;
  int err = 0;
};

Spawned SpawnWith(const std::vector<std::string>& argv, const std::string& dir, int outFd, int errFd, bool detachIo,
                  const std::vector<std::string>& extraEnv = {}) {
  Spawned s;
  std::string exe = Which(argv.empty() ? "" : argv[0]);
  if (exe.empty()) {
    s.err = ENOENT;
    return s;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (detachIo) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  }
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string k = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& x : extraEnv) replaced = replaced || x.substr(0, x.find('=')) == k;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& x : extraEnv) envStore.push_back(x);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&s.pid, exe.c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    s.err = rc;
    s.pid = -1;
  }
  return s;
}

}  // namespace

Output Run(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& extraEnv) {
  Output o;
  int outp[2], errp[2];
  if (::pipe2(outp, O_CLOEXEC) != 0) return o;
  if (::pipe2(errp, O_CLOEXEC) != 0) {
    ::close(outp[0]);
    ::close(outp[1]);
    return o;
  }
  Spawned s = SpawnWith(argv, dir, outp[1], errp[1], false, extraEnv);
  ::close(outp[1]);
  ::close(errp[1]);
  if (s.pid < 0) {
    ::close(outp[0]);
    ::close(errp[0]);
    o.Stderr = std::strerror(s.err);
    return o;
  }
  o.Started = true;
  struct pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? o.Stdout : o.Stderr).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

base::Status Start(const std::vector<std::string>& argv) {
  Spawned s = SpawnWith(argv, "", -1, -1, true);
  if (s.pid < 0) return base::Failf("exec: {:?}: {}", argv.empty() ? "" : argv[0], std::strerror(s.err));
  // Reap in the background so no zombie is left.
  std::thread([pid = s.pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Ok();
}

base::Status AsStatus(const Output& o) {
  if (!o.Started) return base::Failf("exec: {}", o.Stderr);
  if (o.ExitCode == 0) return base::Ok();
  if (o.ExitCode < 0) return base::Fail(std::string("signal: killed"));
  return base::Failf("exit status {}", o.ExitCode);
}

}  // namespace kemor::util::cmd
