#pragma once
// Read-only SQL checks for text that agents or clients ask to run against a user's database,
// identifier quoting, and table names pulled out of SQL fragments.
//
// The checks are lexical (comments and string literals removed, keywords searched); there is no SQL
// parser, so they are a first filter only. Callers must also run accepted SQL inside a read-only
// transaction (for PostgreSQL: BEGIN READ ONLY / SET TRANSACTION READ ONLY) so that anything the
// filter misses still cannot write.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util {

inline constexpr size_t kMaxSQLLength = 102400;
inline constexpr size_t kMaxIdentifierLength = 63;

// Ok when the text is one SELECT/WITH/EXPLAIN/SHOW statement without forbidden keywords or calls.
base::Status ValidateReadOnlySQL(std::string_view sql);
// (dangerous, reason)
std::pair<bool, std::string> IsDangerousSQL(std::string_view sql);
std::string StripSQLComments(std::string_view sql);
// "name" or "schema"."name", with embedded double quotes doubled.
base::Result<std::string> SanitizeIdentifier(std::string_view name);
// (schema, table); the schema is "public" when none is given.
base::Result<std::pair<std::string, std::string>> ParseSchemaTable(std::string_view tableName);
std::vector<std::string> ExtractTableNames(std::string_view sql);

}  // namespace kemor::util
