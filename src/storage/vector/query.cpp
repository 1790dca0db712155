#include <algorithm>
#include <cfloat>
#include <set>

#include "base/strings.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "storage/vector/internal.h"
#include "util/rag/rag.h"

namespace kemor::storage::vector {

using namespace detail;

namespace {

constexpr int kMaxTopK = 100;

int EffectiveTopK(int topK) { return topK >= 1 && topK <= kMaxTopK ? topK : kMaxTopK; }

std::mutex& wikiMu() {
  static auto* m = new std::mutex();
  return *m;
}
WikiItemContentFn& wikiSource() {
  static auto* f = new WikiItemContentFn();
  return *f;
}

}  // namespace

void SetWikiItemSource(WikiItemContentFn fn) {
  std::lock_guard lock(wikiMu());
  wikiSource() = std::move(fn);
}

base::Result<std::string> readMemoryByLine(const std::string& filePath, uint32_t startLine, uint32_t endLine) {
  std::string id = filePath;
  if (id.size() >= 3 && id.compare(id.size() - 3, 3, ".md") == 0) id.resize(id.size() - 3);
  WikiItemContentFn source;
  {
    std::lock_guard lock(wikiMu());
    source = wikiSource();
  }
  base::Result<std::optional<std::string>> page =
      source ? source(id) : base::Result<std::optional<std::string>>(base::Fail("dizuvedu storage: db not initialized"));
  if (!page) return base::Failf("failed to get wiki item by id {}: {}", filePath, page.error().String());
  if (!*page) return base::Failf("wiki item not found with id {}", filePath);
  std::vector<std::string_view> lines;
  std::string_view content = **page;
  for (size_t start = 0;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  if (startLine >= lines.size()) return base::Failf("start line {} exceeds total lines {}", startLine, lines.size());
  const size_t last = std::min<size_t>(endLine, lines.size() - 1);
  std::string out;
  // An end line before the start line gives the start line alone.
  for (size_t i = startLine; i <= std::max<size_t>(last, startLine); ++i) {
    if (i > startLine) out += '\n';
    out += lines[i];
  }
  return out;
}

base::Result<std::string> ReadContent(const std::string& filePath, uint32_t startLine, uint32_t endLine,
                                      const std::string& mode) {
  if (mode == "wiki") return readMemoryByLine(filePath, startLine, endLine);
  return util::rag::GetFileContentByLine(filePath, startLine, endLine);
}

base::Result<std::string> SqliteVecClient::queryChunkIntoTempTable(sqlite::Conn& conn, const QueryCondition& condition) {
  using R = base::Result<std::string>;
  return guarded("[query chunk temp table]", "queryChunkIntoTempTable", ErrorResult<R>, [&]() -> R {
    std::string where;
    std::string value;
    if (std::string exact(base::TrimSpace(condition.ExactFilePath)); !exact.empty()) {
      where = "WHERE file_path = ?;";
      value = exact;
    } else if (std::string pattern(base::TrimSpace(condition.FilePathPattern)); !pattern.empty()) {
      where = "WHERE file_path LIKE ? ESCAPE '\\';";
      value = ContainsPattern(pattern);
    } else {
      return std::string();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(base::Now().time_since_epoch()).count();
    static std::atomic<uint64_t> seq{0};
    // The nanosecond stamp alone may repeat under a coarse clock; the sequence keeps names apart.
    const std::string name =
        fmt::format("{}_{:010d}", "temp_query_", static_cast<int64_t>((ns + seq.fetch_add(1)) % 10000000000LL));
    const std::string sql =
        fmt::format("CREATE TEMPORARY TABLE {} AS SELECT chunk_id FROM {} {}", name, getFullTableName(kChunkTable), where);
    if (auto r = conn.Exec(sql, {value}); !r) {
      lg::Errorf("[codebase]-[storage] [query chunk temp table] error: {}", r.error().String());
      return std::unexpected(r.error());
    }
    return name;
  });
}

std::string SqliteVecClient::buildEmbeddingQuerySql(const QueryCondition& condition, const std::string& tempTable) const {
  std::string sql = fmt::format("SELECT chunk_id, distance FROM {} WHERE embedding MATCH ? ",
                                getFullTableName(kEmbeddingTable));
  if (!tempTable.empty()) sql += fmt::format("AND chunk_id in (SELECT chunk_id FROM {}) ", tempTable);
  sql += fmt::format("AND k = {} ORDER BY distance;", 2 * EffectiveTopK(condition.TopK));
  return sql;
}

base::Result<SqliteVecRetrieveResult> SqliteVecClient::queryEmbeddingTable(sqlite::Conn& conn,
                                                                           const QueryCondition& condition,
                                                                           const std::string& tempTable) {
  using R = base::Result<SqliteVecRetrieveResult>;
  return guarded("[query embedding]", "queryEmbeddingTable", ErrorResult<R>, [&]() -> R {
    struct Row {
      std::string id;
      double distance;
    };
    std::vector<Row> rows;
    auto s = conn.Query(buildEmbeddingQuerySql(condition, tempTable),
                        {sqlite::Blob{SerializeFloat32(condition.QueryEmbedding)}},
                        [&](const sqlite::Stmt& st) -> base::Status {
                          rows.push_back({st.Text(0), st.Double(1)});
                          return base::Ok();
                        });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [query embedding] error: {}", s.error().String());
      return std::unexpected(s.error());
    }
    double lo = DBL_MAX, hi = 0;
    for (const auto& r : rows) {
      lo = std::min(lo, r.distance);
      hi = std::max(hi, r.distance);
    }
    const bool spread = !rows.empty() && hi - lo > 0.00001;
    SqliteVecRetrieveResult out;
    for (const auto& r : rows) {
      const double score = spread ? 1 - (r.distance - lo) / (hi - lo) : 1;
      if (condition.ScoreThreshold > 0.00001 && score < condition.ScoreThreshold) continue;
      SqliteVecRetrieveChunk c;
      c.ChunkId = r.id;
      c.Score = score;
      out.Chunks.push_back(std::move(c));
    }
    return out;
  });
}

base::Result<std::vector<StorageChunk>> SqliteVecClient::queryChunkTableByChunkIds(sqlite::Conn& conn,
                                                                                   const std::vector<std::string>& ids) {
  using R = base::Result<std::vector<StorageChunk>>;
  return guarded("[query chunk]", "queryChunkTableByChunkIds", ErrorResult<R>, [&]() -> R {
    sqlite::Args args;
    std::string marks;
    for (const auto& id : ids) {
      if (id.empty()) continue;
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(id);
    }
    // No ids: nothing to look up (never the whole table).
    if (args.empty()) return std::vector<StorageChunk>{};
    const std::string sql =
        fmt::format("SELECT {} FROM {} WHERE chunk_id IN ({})", kChunkColumns, getFullTableName(kChunkTable), marks);
    std::vector<StorageChunk> out;
    auto s = conn.Query(sql, args, [&](const sqlite::Stmt& st) -> base::Status {
      out.push_back(ReadChunkRow(st));
      return base::Ok();
    });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [query chunk] error: {}", s.error().String());
      return std::unexpected(s.error());
    }
    return out;
  });
}

void SqliteVecClient::deleteUnreadable(std::vector<std::string> paths) {
  if (paths.empty()) return;
  std::weak_ptr<SqliteVecClient> weak = weak_from_this();
  base::Go([weak, paths = std::move(paths)] {
    auto self = weak.lock();
    if (!self) return;
    if (auto s = self->BatchDelete(paths); !s) self->recoverDatabase(s.error());
  });
}

base::Result<SqliteVecRetrieveResult> SqliteVecClient::Query(QueryCondition condition) {
  using R = base::Result<SqliteVecRetrieveResult>;
  std::vector<std::string> unreadable;
  R out = guarded("[query]", "Query", ErrorResult<R>, [&]() -> R {
    if (static_cast<int>(condition.QueryEmbedding.size()) != Dim) {
      lg::Errorf("[codebase]-[storage] vector dimension mismatch, query dim: {}, database dim: {}, database path: {}",
                 condition.QueryEmbedding.size(), Dim, DatabasePath);
      return base::Fail("vector dimension mismatch");
    }
    // The filter table, the neighbour statement naming it and its drop share one connection.
    auto lease = conn_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    sqlite::Conn& conn = **lease;
    auto temp = queryChunkIntoTempTable(conn, condition);
    if (!temp) {
      lg::Errorf("[codebase]-[storage] [query chunk] failed, database path: {}, err: {}", DatabasePath,
                 temp.error().String());
      recoverAsync(temp.error());
      return std::unexpected(temp.error());
    }
    struct Drop {
      SqliteVecClient* self;
      sqlite::Conn& conn;
      std::string name;
      ~Drop() {
        if (name.empty()) return;
        if (auto r = conn.Exec(fmt::format("DROP TABLE IF EXISTS {}", name)); !r) {
          lg::Errorf("[codebase]-[storage] [query chunk] drop temp table failed, database path: {}, err: {}",
                     self->DatabasePath, r.error().String());
          self->recoverAsync(r.error());
        }
      }
    } drop{this, conn, *temp};

    condition.TopK = EffectiveTopK(condition.TopK);
    auto neighbours = queryEmbeddingTable(conn, condition, *temp);
    if (!neighbours) {
      lg::Errorf("[codebase]-[storage] [query embedding] failed, database path: {}, err: {}", DatabasePath,
                 neighbours.error().String());
      recoverAsync(neighbours.error());
      return std::unexpected(neighbours.error());
    }
    SqliteVecRetrieveResult result;
    if (neighbours->Chunks.empty()) return result;
    std::vector<std::string> ids;
    for (const auto& n : neighbours->Chunks) ids.push_back(n.ChunkId);
    auto rows = queryChunkTableByChunkIds(conn, ids);
    if (!rows) {
      lg::Errorf("[codebase]-[storage] [query chunk back] failed, database path: {}, err: {}", DatabasePath,
                 rows.error().String());
      recoverAsync(rows.error());
      return std::unexpected(rows.error());
    }
    std::unordered_map<std::string, const StorageChunk*> byId;
    for (const auto& r : *rows) byId[r.ChunkId] = &r;
    std::vector<SqliteVecRetrieveChunk> joined;
    for (const auto& n : neighbours->Chunks) {
      auto it = byId.find(n.ChunkId);
      if (it == byId.end()) continue;
      joined.push_back({*it->second, n.Score});
    }
    std::sort(joined.begin(), joined.end(), [](const auto& a, const auto& b) { return a.Score > b.Score; });
    std::set<std::string> collected;
    for (auto& c : joined) {
      auto text = ReadContent(c.FilePath, c.StartLine, c.EndLine, Mode);
      if (!text || text->empty()) {
        if (!text) {
          lg::Errorf("[codebase]-[storage] query read file error: {}", text.error().String());
        } else {
          lg::Errorf("[codebase]-[storage] [content empty] filepath: {}, fetch file content is empty", c.FilePath);
        }
        if (!c.FilePath.empty() && collected.insert(c.FilePath).second) {
          unreadable.push_back(c.FilePath);
        }
        continue;
      }
      if (static_cast<int>(result.Chunks.size()) >= condition.TopK) break;
      c.Content = std::move(*text);
      result.Chunks.push_back(std::move(c));
    }
    return result;
  });
  // Started after the read hold is released.
  deleteUnreadable(std::move(unreadable));
  return out;
}

}  // namespace kemor::storage::vector
