#include <cstring>

#include "storage/vector/internal.h"

namespace kemor::storage::vector::detail {

std::string SerializeFloat32(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    out[i * 4] = static_cast<char>(bits & 0xff);
    out[i * 4 + 1] = static_cast<char>((bits >> 8) & 0xff);
    out[i * 4 + 2] = static_cast<char>((bits >> 16) & 0xff);
    out[i * 4 + 3] = static_cast<char>((bits >> 24) & 0xff);
  }
  return out;
}

std::vector<float> DeserializeFloat32(std::string_view b) {
  std::vector<float> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + i * 4);
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

StorageChunk ReadChunkRow(const sqlite::Stmt& s) {
  StorageChunk c;
  c.ChunkId = s.Text(0);
  c.FilePath = s.Text(1);
  c.FileName = s.Text(2);
  c.StartLine = static_cast<uint32_t>(s.Int(3));
  c.EndLine = static_cast<uint32_t>(s.Int(4));
  c.StartOffset = static_cast<uint32_t>(s.Int(5));
  c.EndOffset = static_cast<uint32_t>(s.Int(6));
  return c;
}

PathMatch FileOrFolderMatch(const std::string& path) {
  std::string folder = path;
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Every text that starts with `folder` sorts at or after it and before folder + 0xFF (never a
  // byte of UTF-8 text), under the BINARY collation of file_path.
  std::string upper = folder + '\xff';
  return {"(file_path = ? OR (file_path >= ? AND file_path < ?))", {path, folder, upper}};
}

std::string ContainsPattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

base::Result<bool> TableExists(sqlite::Pool& pool, const std::string& table) {
  bool found = false;
  auto s = pool.Query("SELECT name FROM sqlite_master WHERE type='table' AND name=?;", {table},
                      [&](const sqlite::Stmt&) -> base::Status {
                        found = true;
                        return base::Ok();
                      });
  if (!s) return std::unexpected(s.error());
  return found;
}

void ForgiveOneRecovery(std::atomic<int32_t>& recoverTimes) {
  int32_t cur = recoverTimes.load();
  while (cur > 0 && !recoverTimes.compare_exchange_weak(cur, cur - 1)) {
  }
}

bool IsCorruption(const base::Error& err) {
  const int code = sqlite::ErrorCode(err);
  return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

bool IsBusy(const base::Error& err) { return sqlite::ErrorCode(err) == 5; }

std::optional<TxFailure> RunTx(sqlite::Pool& pool, const std::function<base::Status(sqlite::Conn&)>& body,
                               std::string_view rollbackLog) {
  auto lease = pool.Acquire();
  if (!lease) return TxFailure{TxStage::Begin, lease.error()};
  sqlite::Conn& c = **lease;
  if (auto s = c.ExecScript("BEGIN IMMEDIATE"); !s) return TxFailure{TxStage::Begin, s.error()};
  auto rollback = [&] {
    if (auto r = c.ExecScript("ROLLBACK"); !r) lg::Error(fmt::format(fmt::runtime(rollbackLog), r.error().String()));
  };
  base::Status s;
  try {
    s = body(c);
  } catch (...) {
    rollback();
    throw;
  }
  if (!s) {
    rollback();
    return TxFailure{TxStage::Body, s.error()};
  }
  if (auto cm = c.ExecScript("COMMIT"); !cm) {
    rollback();
    return TxFailure{TxStage::Commit, cm.error()};
  }
  return std::nullopt;
}

std::string ExceptionText(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace kemor::storage::vector::detail
