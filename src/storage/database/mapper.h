#pragma once
// Binds row records to their tables by column name: whole-row inserts and updates, and reading
// query rows into records (columns a query does not select keep their zero value).
#include <string>
#include <vector>

#include "storage/database/records.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {

template <class R>
sqlite::Value FieldValue(const R& r, const Column<R>& c) {
  if (auto p = std::get_if<std::string R::*>(&c.field)) return r.**p;
  return r.*std::get<int64_t R::*>(c.field);
}

template <class R>
std::string InsertSql(const Table<R>& t) {
  std::string cols, marks;
  for (const auto& c : t.columns) {
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += "\"";
    cols += c.name;
    cols += "\"";
    marks += "?";
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", t.name, cols, marks);
}

template <class R>
sqlite::Args InsertArgs(const Table<R>& t, const R& r) {
  sqlite::Args a;
  for (const auto& c : t.columns) a.push_back(FieldValue(r, c));
  return a;
}

template <class R>
std::string UpdateSql(const Table<R>& t) {
  std::string set, where;
  for (const auto& c : t.columns) {
    if (!set.empty()) set += ",";
    set += fmt::format("\"{}\"=?", c.name);
  }
  for (const char* k : t.keys) {
    if (!where.empty()) where += " AND ";
    where += fmt::format("\"{}\"=?", k);
  }
  return fmt::format("UPDATE {} SET {} WHERE {}", t.name, set, where);
}

template <class R>
sqlite::Args UpdateArgs(const Table<R>& t, const R& r) {
  sqlite::Args a = InsertArgs(t, r);
  for (const char* k : t.keys) {
    for (const auto& c : t.columns) {
      if (std::string_view(c.name) == k) a.push_back(FieldValue(r, c));
    }
  }
  return a;
}

template <class R>
R ScanRow(const Table<R>& t, const sqlite::Stmt& s) {
  R r{};
  for (int i = 0, n = s.ColumnCount(); i < n; ++i) {
    const auto name = s.ColumnName(i);
    for (const auto& c : t.columns) {
      if (name != c.name) continue;
      if (auto p = std::get_if<std::string R::*>(&c.field)) {
        r.**p = s.Text(i);
      } else {
        r.*std::get<int64_t R::*>(c.field) = s.Int(i);
      }
      break;
    }
  }
  return r;
}

template <class R>
base::Status Insert(sqlite::Pool& p, const Table<R>& t, const R& r) {
  auto n = p.Exec(InsertSql(t), InsertArgs(t, r));
  if (!n) return std::unexpected(n.error());
  return base::Ok();
}

template <class R>
base::Status Update(sqlite::Pool& p, const Table<R>& t, const R& r) {
  auto n = p.Exec(UpdateSql(t), UpdateArgs(t, r));
  if (!n) return std::unexpected(n.error());
  return base::Ok();
}

template <class R>
base::Result<std::vector<R>> Select(sqlite::Pool& p, const Table<R>& t, std::string_view sql, const sqlite::Args& args) {
  std::vector<R> out;
  auto s = p.Query(sql, args, [&](const sqlite::Stmt& st) -> base::Status {
    out.push_back(ScanRow(t, st));
    return base::Ok();
  });
  if (!s) return std::unexpected(s.error());
  return out;
}

// One row; sqlite::ErrNoRows when there is none.
template <class R>
base::Result<R> SelectOne(sqlite::Pool& p, const Table<R>& t, std::string_view sql, const sqlite::Args& args) {
  auto rows = Select(p, t, sql, args);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(sqlite::ErrNoRows);
  return std::move(rows->front());
}

}  // namespace kemor::storage::database
