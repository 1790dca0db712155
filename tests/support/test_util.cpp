#include "support/test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

namespace kemor::testing {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned FileMode(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return 0;
  return static_cast<unsigned>(st.permissions()) & 0777;
}

std::vector<std::string> ListDir(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(p, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string KemorBinary() {
  const char* b = std::getenv("KEMOR_BIN");
  return b ? b : std::filesystem::absolute("bin/kemor").string();
}

namespace {

// Sends a request the link holds until every module has started (one not answered at once) over the unix
// socket named in .info.json, and waits for its answer. False when there is no socket or no answer in time.
bool AwaitWholeStart(const std::filesystem::path& work, std::chrono::steady_clock::time_point end) {
  std::string path;
  try {
    path = nlohmann::json::parse(ReadFile(work / ".info.json")).value("ipcServerPath", "");
  } catch (const std::exception&) {
    return false;
  }
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string body = R"({"jsonrpc":"2.0","id":"whole-start","method":"config/getGlobal"})";
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
      std::string got;
      char buf[4096];
      while (!answered && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        answered = got.find(R"("id":"whole-start")") != std::string::npos;
      }
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace

base::Result<std::unique_ptr<base::Process>> StartEngine(const std::filesystem::path& work, EngineLaunch launch) {
  base::ProcessOptions opts;
  opts.argv = {KemorBinary(), "start", "--workDir", work.string()};
  opts.argv.insert(opts.argv.end(), launch.extraArgs.begin(), launch.extraArgs.end());
  opts.extra_env = std::move(launch.extraEnv);
  opts.timeout = launch.limit;
  auto p = base::Process::Start(base::Background(), std::move(opts));
  if (!p) return std::unexpected(p.error());
  auto end = std::chrono::steady_clock::now() + launch.ready;
  while (!std::filesystem::exists(work / ".info.json")) {
    if (std::chrono::steady_clock::now() > end) {
      (*p)->Kill();
      return base::Failf("the engine wrote no .info.json in {} within {} s", work.string(), launch.ready.count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The link answers before the modules it does not need have started: wait for them too.
  if (!AwaitWholeStart(work, end)) {
    (*p)->Kill();
    return base::Failf("the engine in {} did not finish starting within {} s", work.string(), launch.ready.count());
  }
  return std::move(*p);
}

TempDir::TempDir(std::string_view prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
  }
  // The canonical path, so that paths the code under test resolves compare equal to ours.
  path_ = std::filesystem::canonical(templ);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::filesystem::path p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("failed to write " + p.string());
  return p.string();
}

std::string GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 + 16: zlib window with a gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

base::Result<std::string> GzipDecompress(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return base::Fail(base::Error("inflateInit2 failed"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg ? zs.msg : "truncated input";
      inflateEnd(&zs);
      return base::Failf("gzip: {}", msg);
    }
    out.append(buf, sizeof(buf) - zs.avail_out);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return base::Fail(base::Error("gzip: truncated input"));
    }
  }
  inflateEnd(&zs);
  return out;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace kemor::testing

namespace kemor::testing {

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

void UseBuildResDir(std::string_view file) {
  namespace fs = std::filesystem;
  std::string dir;
  if (const char* d = std::getenv("KEMOR_RES_DIR"); d && *d) {
    dir = d;
  } else {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dir = (exe.parent_path().parent_path() / "bin" / "res").string();
  }
  const fs::path want = fs::path(dir) / file;
  std::error_code ec;
  if (dir.empty() || !fs::exists(want, ec)) {
    std::fprintf(stderr, "%s not found: build the engine (build/bin/res) or set KEMOR_RES_DIR to the folder holding it\n",
                 want.string().c_str());
    std::exit(2);
  }
  ::setenv("KEMOR_RES_DIR", dir.c_str(), 1);
}

}  // namespace kemor::testing
