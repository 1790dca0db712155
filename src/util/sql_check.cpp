#include "util/sql_check.h"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"

namespace kemor::util {

namespace {

const RE2& PlainIdentifier() {
  static const RE2 re("^[a-zA-Z_][a-zA-Z0-9_$]*$");
  return re;
}
const RE2& ForbiddenKeyword() {
  static const RE2 re(R"((?i)\b(DROP|ALTER|TRUNCATE|CREATE|INSERT|UPDATE|DELETE|GRANT|REVOKE|COPY)\b)");
  return re;
}
const RE2& ForbiddenFunction() {
  static const RE2 re(
      R"(((?i)\b(pg_sleep|pg_terminate_backend|pg_cancel_backend|lo_import|lo_export|pg_read_file|pg_write_file|pg_read_binary_file)\s*\())");
  return re;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string stripStringLiterals(std::string_view s) {
  std::string out;
  bool in = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in) {
      out += c;
      if (c == '\'') in = true;
      continue;
    }
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        ++i;
        continue;
      }
      out += c;
      in = false;
    }
  }
  return out;
}

bool hasMultipleStatements(std::string_view sql) {
  std::string_view s = base::TrimSpace(sql);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  s = base::TrimSpace(s);
  bool in = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      if (in && i + 1 < s.size() && s[i + 1] == '\'') {
        ++i;
        continue;
      }
      in = !in;
    } else if (c == ';' && !in) {
      return true;
    }
  }
  return false;
}

std::string extractFirstKeyword(std::string_view sql) {
  std::string_view s = base::TrimSpace(sql);
  size_t e = s.find_first_of(" \t\n\r(");
  return std::string(e == std::string_view::npos ? s : s.substr(0, e));
}

// The first forbidden keyword (upper case) or call (trimmed), after literals are removed.
std::pair<std::string, std::string> FindForbidden(std::string_view cleaned) {
  std::string noLiterals = stripStringLiterals(cleaned);
  std::string kw;
  if (RE2::PartialMatch(noLiterals, ForbiddenKeyword(), &kw)) return {Upper(kw), ""};
  std::string call;
  if (RE2::PartialMatch(noLiterals, ForbiddenFunction(), &call)) return {"", std::string(base::TrimSpace(call))};
  return {"", ""};
}

base::Result<std::string> sanitizeIdentifierPart(std::string_view part) {
  if (part.empty()) return base::Fail("identifier part cannot be empty");
  if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
    std::string inner;
    std::string_view body = part.substr(1, part.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      inner += body[i];
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
    if (inner.empty()) return base::Fail("quoted identifier cannot be empty");
    if (inner.size() > kMaxIdentifierLength) {
      return base::Failf("identifier exceeds maximum length of {} characters", kMaxIdentifierLength);
    }
    std::string out = "\"";
    for (char c : inner) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  if (part.size() > kMaxIdentifierLength) {
    return base::Failf("identifier exceeds maximum length of {} characters", kMaxIdentifierLength);
  }
  if (RE2::FullMatch(part, PlainIdentifier())) return "\"" + std::string(part) + "\"";
  return base::Failf("identifier contains invalid characters: {:?}", part);
}

}  // namespace

std::string StripSQLComments(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\'') {
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out.append(s.substr(i, j - i));
      i = j;
    } else if (s.compare(i, 2, "--") == 0) {
      size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

base::Status ValidateReadOnlySQL(std::string_view sql) {
  std::string_view s = base::TrimSpace(sql);
  if (s.empty()) return base::Fail("SQL statement cannot be empty");
  if (s.size() > kMaxSQLLength) return base::Failf("SQL statement exceeds maximum length of {} bytes", kMaxSQLLength);
  std::string cleaned(base::TrimSpace(StripSQLComments(s)));
  if (cleaned.empty()) return base::Fail("SQL statement is empty after removing comments");
  if (hasMultipleStatements(cleaned)) return base::Fail("multiple SQL statements are not allowed");
  std::string first = extractFirstKeyword(cleaned);
  if (first.empty()) return base::Fail("unable to determine SQL statement type");
  std::string up = Upper(first);
  if (up != "SELECT" && up != "WITH" && up != "EXPLAIN" && up != "SHOW") {
    return base::Failf("SQL statement type {:?} is not allowed, only SELECT/WITH/EXPLAIN/SHOW are permitted", first);
  }
  auto [kw, call] = FindForbidden(cleaned);
  if (!kw.empty()) return base::Fail("SQL contains disallowed keyword: " + kw);
  if (!call.empty()) return base::Fail("SQL contains disallowed function call: " + call);
  return base::Ok();
}

std::pair<bool, std::string> IsDangerousSQL(std::string_view sql) {
  std::string cleaned(base::TrimSpace(StripSQLComments(base::TrimSpace(sql))));
  if (hasMultipleStatements(cleaned)) return {true, "multiple SQL statements detected"};
  auto [kw, call] = FindForbidden(cleaned);
  if (!kw.empty()) return {true, "dangerous keyword detected: " + kw};
  if (!call.empty()) return {true, "dangerous function call detected: " + call};
  return {false, ""};
}

base::Result<std::string> SanitizeIdentifier(std::string_view name) {
  std::string_view n = base::TrimSpace(name);
  if (n.empty()) return base::Fail("identifier cannot be empty");
  std::vector<std::string_view> parts;
  size_t dot = n.find('.');
  if (dot == std::string_view::npos) {
    parts.push_back(n);
  } else {
    parts.push_back(n.substr(0, dot));
    parts.push_back(n.substr(dot + 1));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto q = sanitizeIdentifierPart(base::TrimSpace(parts[i]));
    if (!q) return base::Fail(q.error().Wrap(fmt::format("invalid identifier {:?}", n)));
    out += (i ? "." : "") + *q;
  }
  return out;
}

base::Result<std::pair<std::string, std::string>> ParseSchemaTable(std::string_view tableName) {
  std::string_view n = base::TrimSpace(tableName);
  if (n.empty()) return base::Fail("table name cannot be empty");
  std::string schema = "public", table;
  if (size_t dot = n.find('.'); dot != std::string_view::npos) {
    schema = std::string(base::TrimSpace(n.substr(0, dot)));
    table = std::string(base::TrimSpace(n.substr(dot + 1)));
    if (schema.empty() || table.empty()) return base::Failf("invalid schema.table format: {:?}", n);
  } else {
    table = std::string(n);
  }
  if (!RE2::FullMatch(schema, PlainIdentifier())) return base::Failf("schema name contains invalid characters: {:?}", schema);
  if (!RE2::FullMatch(table, PlainIdentifier())) return base::Failf("table name contains invalid characters: {:?}", table);
  if (schema.size() > kMaxIdentifierLength) {
    return base::Failf("schema name exceeds maximum length of {} characters", kMaxIdentifierLength);
  }
  if (table.size() > kMaxIdentifierLength) {
    return base::Failf("table name exceeds maximum length of {} characters", kMaxIdentifierLength);
  }
  return std::pair{schema, table};
}

std::vector<std::string> ExtractTableNames(std::string_view sql) {
  RE2 re(R"((?i)(FROM|JOIN|UPDATE|INTO)\s+([\w_${}]+(\s*,\s*[\w_${}]+)*))");
  std::vector<std::string> out;
  re2::StringPiece in(sql.data(), sql.size());
  std::string verb, list, last;
  while (RE2::FindAndConsume(&in, re, &verb, &list, &last)) {
    size_t start = 0;
    while (true) {
      size_t comma = list.find(',', start);
      std::string_view piece = base::TrimSpace(std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      out.emplace_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

}  // namespace kemor::util
