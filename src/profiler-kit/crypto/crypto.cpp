#include "profiler-kit/crypto/crypto.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "encrypt/encrypt.h"
#include "util/atomic_file.h"

namespace kemor::profiler_kit::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kKeySize = 32;

// A file descriptor as a reader and a writer.
class FdFile final : public WriteCloser, public ReadCloser {
 public:
  FdFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdFile() override { (void)Close(); }
  base::Result<size_t> Write(std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Failf("write {}: {}", path_, std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    return done;
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return base::Failf("read {}: {}", path_, std::strerror(errno));
      return static_cast<size_t>(got);
    }
  }
  base::Status Close() override {
    if (fd_ < 0) return base::Ok();
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return base::Failf("close {}: {}", path_, std::strerror(errno));
    return base::Ok();
  }
  std::string Name() const override { return path_; }
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// Reads exactly n bytes: "EOF" when none came, "unexpected EOF" when some did.
base::Status ReadFull(ReadCloser& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto k = r.Read(buf + got, n - got);
    if (!k) return base::Fail(k.error());
    if (*k == 0) return base::Fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *k;
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> ReadAll(ReadCloser& r) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

void IncrementNonce(std::string& nonce) {
  for (size_t i = nonce.size(); i-- > 0;) {
    auto& b = reinterpret_cast<unsigned char&>(nonce[i]);
    if (++b != 0) return;
  }
}

Writer::~Writer() = default;

base::Result<std::unique_ptr<Writer>> NewWriter(std::string_view key, std::unique_ptr<WriteCloser> under) {
  if (key.size() != kKeySize) return base::Fail("key must be 32 bytes for AES-256");
  std::unique_ptr<Writer> w(new Writer());
  w->under_ = std::move(under);
  w->key_ = std::string(key);
  w->nonce_.resize(kNonceSize);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(w->nonce_.data()), static_cast<int>(kNonceSize)) != 1) {
    return base::Fail("failed to generate nonce: random source failed");
  }
  w->buffer_.reserve(kChunkSize);
  std::string header(kMagic);
  header.push_back(static_cast<char>(kNonceSize));
  header += w->nonce_;
  if (auto n = w->under_->Write(header); !n) return base::Fail(n.error().Wrap("failed to write header"));
  return w;
}

base::Status Writer::WriteChunk(std::string_view plain) {
  auto sealed = encrypt::AesGcmSeal(plain, key_, nonce_);
  if (!sealed) return base::Fail(sealed.error());
  std::string_view body = std::string_view(*sealed).substr(kNonceSize);
  const auto len = static_cast<uint32_t>(body.size());
  const char head[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                        static_cast<char>(len)};
  if (auto n = under_->Write(std::string_view(head, 4)); !n) return base::Fail(n.error().Wrap("failed to write chunk header"));
  if (auto n = under_->Write(body); !n) return base::Fail(n.error().Wrap("failed to write encrypted data"));
  return base::Ok();
}

base::Result<size_t> Writer::Write(std::string_view data) {
  if (closed_) return base::Fail("crypto writer is closed");
  buffer_.append(data);
  size_t sealedUpTo = 0;
  while (buffer_.size() - sealedUpTo >= kChunkSize) {
    if (auto st = WriteChunk(std::string_view(buffer_).substr(sealedUpTo, kChunkSize)); !st) {
      buffer_.erase(0, sealedUpTo);
      return base::Fail(st.error());
    }
    sealedUpTo += kChunkSize;
    IncrementNonce(nonce_);
  }
  buffer_.erase(0, sealedUpTo);
  return data.size();
}

base::Status Writer::Close() {
  if (closed_) return base::Ok();
  if (!buffer_.empty()) {
    if (auto st = WriteChunk(buffer_); !st) return st;
    buffer_.clear();
    IncrementNonce(nonce_);
  }
  closed_ = true;
  return Abandon();
}

base::Status Writer::Abandon() {
  if (underClosed_) return base::Ok();
  underClosed_ = true;
  return under_->Close();
}

base::Result<std::unique_ptr<Reader>> NewReader(std::string_view key, std::unique_ptr<ReadCloser> under) {
  if (key.size() != kKeySize) return base::Fail("key must be 32 bytes for AES-256");
  std::unique_ptr<Reader> r(new Reader());
  r->under_ = std::move(under);
  r->key_ = std::string(key);
  char header[9];
  if (auto st = ReadFull(*r->under_, header, sizeof header); !st) return base::Fail(st.error().Wrap("failed to read header"));
  if (std::string_view(header, 8) != kMagic) return base::Fail("invalid file format or not encrypted");
  const auto nonceLen = static_cast<unsigned char>(header[8]);
  if (nonceLen != kNonceSize) return base::Failf("invalid nonce size: expected {}, got {}", kNonceSize, nonceLen);
  r->nonce_.resize(kNonceSize);
  if (auto st = ReadFull(*r->under_, r->nonce_.data(), kNonceSize); !st) return base::Fail(st.error().Wrap("failed to read nonce"));
  return r;
}

base::Result<bool> Reader::ReadChunk() {
  unsigned char head[4];
  if (auto st = ReadFull(*under_, reinterpret_cast<char*>(head), 4); !st) {
    if (st.error().String() == "EOF") return false;
    return base::Fail(st.error());
  }
  const uint32_t len = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  if (len < 1 || len > kMaxSealedChunk) return base::Failf("invalid chunk size: {}", len);
  sealed_.assign(nonce_);
  sealed_.resize(kNonceSize + len);
  if (auto st = ReadFull(*under_, sealed_.data() + kNonceSize, len); !st) {
    return base::Fail(st.error().Wrap("failed to read encrypted data"));
  }
  auto plain = encrypt::AesGcmOpen(sealed_, key_);
  if (!plain) return base::Fail(plain.error().Wrap("failed to decrypt data"));
  // called only once the buffer is used up
  buffer_ = std::move(*plain);
  offset_ = 0;
  IncrementNonce(nonce_);
  return true;
}

base::Result<size_t> Reader::Read(char* buf, size_t n) {
  if (eof_) return size_t{0};
  while (offset_ >= buffer_.size()) {
    auto more = ReadChunk();
    if (!more) return base::Fail(more.error());
    if (!*more) {
      eof_ = true;
      return size_t{0};
    }
  }
  const size_t k = std::min(n, buffer_.size() - offset_);
  std::memcpy(buf, buffer_.data() + offset_, k);
  offset_ += k;
  return k;
}

namespace {

// Binds a Writer to its file: the file is closed exactly once, also when the last chunk fails.
class WriterCloser final : public WriteCloser {
 public:
  explicit WriterCloser(std::unique_ptr<Writer> w) : writer_(std::move(w)) {}
  ~WriterCloser() override { (void)Close(); }
  base::Result<size_t> Write(std::string_view data) override { return writer_->Write(data); }
  base::Status Close() override {
    if (std::exchange(done_, true)) return base::Ok();
    auto st = writer_->Close();
    if (!st) (void)writer_->Abandon();
    return st;
  }
  std::string Name() const override { return writer_->Name(); }

 private:
  std::unique_ptr<Writer> writer_;
  bool done_ = false;
};

}  // namespace

base::Result<std::unique_ptr<WriteCloser>> CreateWriter(const std::optional<EncryptionConfig>& cfg, const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (auto st = util::MakePrivateDirs(dir); !st) return base::Fail(st.error().Wrap("failed to create directory"));
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Failf("failed to create file: open {}: {}", path, std::strerror(errno));
  ::fchmod(fd, 0600);  // an older file keeps its mode through O_CREAT
  auto file = std::make_unique<FdFile>(fd, path);
  if (!cfg || !cfg->Enabled) return std::unique_ptr<WriteCloser>(std::move(file));
  auto w = NewWriter(cfg->Key, std::move(file));
  if (!w) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return base::Fail(w.error().Wrap("failed to create crypto writer"));
  }
  return std::unique_ptr<WriteCloser>(std::make_unique<WriterCloser>(std::move(*w)));
}

base::Result<std::unique_ptr<ReadCloser>> CreateReader(const std::optional<std::string>& key, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Failf("failed to open file: open {}: {}", path, std::strerror(errno));
  auto file = std::make_unique<FdFile>(fd, path);
  char head[8];
  ssize_t got;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return base::Failf("failed to read file header: {}", std::strerror(errno));
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::Failf("failed to seek file: {}", std::strerror(errno));
  if (got < 8 || std::string_view(head, 8) != kMagic) return std::unique_ptr<ReadCloser>(std::move(file));
  if (!key || key->size() != kKeySize) return base::Fail("encrypted file requires 32-byte key");
  auto r = NewReader(*key, std::move(file));
  if (!r) return base::Fail(r.error().Wrap("failed to create crypto reader"));
  return std::unique_ptr<ReadCloser>(std::move(*r));
}

base::Result<bool> IsEncryptedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Failf("open {}: {}", path, std::strerror(errno));
  char head[8];
  ssize_t got;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (got < 0) return base::Failf("read {}: {}", path, std::strerror(err));
  return got == 8 && std::string_view(head, 8) == kMagic;
}

}  // namespace kemor::profiler_kit::crypto
