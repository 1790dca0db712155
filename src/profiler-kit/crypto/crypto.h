#pragma once
// Profile files, plain or encrypted. The encrypted form is a stream of AES-256-GCM chunks:
//
//   "ZARNENC1" | nonce length (1 byte, 12) | initial nonce (12 bytes) | chunk...
//   chunk = sealed length L (4 bytes, big-endian, 1..1,048,576) | L bytes: cipher text and 16-byte tag
//
// Chunk i (from 0) is sealed with the initial nonce plus i (the nonce read as one big-endian number that
// wraps), no additional data. Writers seal 4096-byte chunks and a shorter last one. There is no end
// marker: a file cut after a whole chunk reads as a shorter stream. A plain file is the bytes alone.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::profiler_kit::crypto {

inline constexpr std::string_view kMagic = "ZARNENC1";
inline constexpr size_t kChunkSize = 4096;
inline constexpr size_t kMaxSealedChunk = 1 << 20;

struct EncryptionConfig {
  bool Enabled = false;
  std::string Key;  // 32 bytes
};

// Where profile bytes go.
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual base::Result<size_t> Write(std::string_view data) = 0;
  virtual base::Status Close() = 0;
  // The file's path; empty for a sink that is not a file.
  virtual std::string Name() const { return {}; }
};

// Where profile bytes come from. Read gives 0 at the end of the stream.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual base::Status Close() { return base::Ok(); }
};

// Reads the whole stream.
base::Result<std::string> ReadAll(ReadCloser& r);

// The sealing writer over another writer, which it closes when it closes.
class Writer final : public WriteCloser {
 public:
  ~Writer() override;
  base::Result<size_t> Write(std::string_view data) override;
  // Seals what is buffered as the last chunk, then closes the underlying writer. A failed last chunk
  // is returned and leaves the writer open; a closed writer does nothing.
  base::Status Close() override;
  std::string Name() const override { return under_->Name(); }
  bool Closed() const { return closed_; }
  // Closes the underlying writer without sealing (after a failed Close).
  base::Status Abandon();

 private:
  friend base::Result<std::unique_ptr<Writer>> NewWriter(std::string_view key, std::unique_ptr<WriteCloser> under);
  Writer() = default;
  base::Status WriteChunk(std::string_view plain);

  std::unique_ptr<WriteCloser> under_;
  std::string key_;
  std::string nonce_;
  std::string buffer_;
  bool closed_ = false;
  bool underClosed_ = false;
};

base::Result<std::unique_ptr<Writer>> NewWriter(std::string_view key, std::unique_ptr<WriteCloser> under);

// The opening reader over another reader.
class Reader final : public ReadCloser {
 public:
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Status Close() override { return under_->Close(); }

 private:
  friend base::Result<std::unique_ptr<Reader>> NewReader(std::string_view key, std::unique_ptr<ReadCloser> under);
  Reader() = default;
  // False at the end of the stream.
  base::Result<bool> ReadChunk();

  std::unique_ptr<ReadCloser> under_;
  std::string key_;
  std::string nonce_;
  std::string buffer_;
  size_t offset_ = 0;
  std::string sealed_;  // the chunk being opened, kept for its room
  bool eof_ = false;
};

base::Result<std::unique_ptr<Reader>> NewReader(std::string_view key, std::unique_ptr<ReadCloser> under);

// Creates (or truncates) the file, owner-only in an owner-only folder; encrypted when cfg is enabled.
base::Result<std::unique_ptr<WriteCloser>> CreateWriter(const std::optional<EncryptionConfig>& cfg, const std::string& path);
// Opens a file: encrypted ones (by their magic) with the key, others as they are.
base::Result<std::unique_ptr<ReadCloser>> CreateReader(const std::optional<std::string>& key, const std::string& path);
// True when the file starts with the magic.
base::Result<bool> IsEncryptedFile(const std::string& path);

// Adds one to the nonce as a big-endian number; a carry out of the first byte is dropped.
void IncrementNonce(std::string& nonce);

}  // namespace kemor::profiler_kit::crypto
