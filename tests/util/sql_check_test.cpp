#include "util/sql_check.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(SqlCheck, ValidateReadOnly) {
  struct Case {
    std::string sql;
    std::string err;  // "" when accepted
  } cases[] = {
      {"select 1;", ""},
      {"SELECT 1 ;;", ""},
      {"SELECT 1; ;", "multiple SQL statements are not allowed"},
      {"SELECT 1; SELECT 2", "multiple SQL statements are not allowed"},
      {"SELECT ';' AS a", ""},
      {"SELECT 'it''s; fine'", ""},
      {"SELECT 'DROP TABLE x'", ""},
      {"SELECT \"drop\" FROM t", "SQL contains disallowed keyword: DROP"},
      {"SELECT 1 -- DROP TABLE x", ""},
      {"SELECT 1 /* DROP TABLE x", ""},
      {"(SELECT 1)", "unable to determine SQL statement type"},
      {"with a as (select 1) select * from a", ""},
      {"WITH a AS (DELETE FROM t RETURNING *) SELECT * FROM a", "SQL contains disallowed keyword: DELETE"},
      {"SELECT pg_sleep (5)", "SQL contains disallowed function call: pg_sleep ("},
      {"SELECT PG_READ_FILE('/etc/passwd')", "SQL contains disallowed function call: PG_READ_FILE("},
      {"SELECT dropped FROM t", ""},
      {"", "SQL statement cannot be empty"},
      {"  \n ", "SQL statement cannot be empty"},
      {"-- only a comment", "SQL statement is empty after removing comments"},
      {"DELETE FROM t", "SQL statement type \"DELETE\" is not allowed, only SELECT/WITH/EXPLAIN/SHOW are permitted"},
      {"explain select 1", ""},
      {"SHOW search_path", ""},
      {"SELECT " + std::string(102400, 'x'), "SQL statement exceeds maximum length of 102400 bytes"},
  };
  for (const auto& c : cases) {
    auto st = ValidateReadOnlySQL(c.sql);
    if (c.err.empty()) {
      EXPECT_TRUE(st.has_value()) << c.sql.substr(0, 80) << ": " << st.error().String();
    } else {
      ASSERT_FALSE(st.has_value()) << c.sql.substr(0, 80);
      EXPECT_EQ(st.error().String(), c.err);
    }
  }
}

TEST(SqlCheck, DangerAndComments) {
  struct Case {
    std::string sql;
    bool bad;
    std::string reason;
  } cases[] = {
      {"select 1", false, ""},
      {"update t set a=1", true, "dangerous keyword detected: UPDATE"},
      {"select 1; select 2", true, "multiple SQL statements detected"},
      {"select lo_export(1, '/tmp/x')", true, "dangerous function call detected: lo_export("},
      {"INSERT INTO t VALUES (1)", true, "dangerous keyword detected: INSERT"},
  };
  for (const auto& c : cases) {
    auto [bad, reason] = IsDangerousSQL(c.sql);
    EXPECT_EQ(bad, c.bad) << c.sql;
    EXPECT_EQ(reason, c.reason) << c.sql;
  }
  EXPECT_EQ(StripSQLComments("a -- x\nb /* y */ c '--z' /* open"), "a \nb  c '--z' ");
  EXPECT_EQ(StripSQLComments("'unclosed -- x"), "'unclosed -- x");
  EXPECT_EQ(StripSQLComments("/* a /* b */ c */"), " c */");
}

TEST(SqlCheck, Identifiers) {
  std::string id63(63, 'a'), id64(64, 'a');
  struct Case {
    std::string in, out, err;
  } cases[] = {
      {"my_table", "\"my_table\"", ""},
      {"public.users", "\"public\".\"users\"", ""},
      {" a . b ", "\"a\".\"b\"", ""},
      {"\"we\"\"ird\"", "\"we\"\"ird\"", ""},
      {"\"x\" . \"y\"\"\"", "\"x\".\"y\"\"\"", ""},
      {id63, "\"" + id63 + "\"", ""},
      {id64, "", "invalid identifier \"" + id64 + "\": identifier exceeds maximum length of 63 characters"},
      {"", "", "identifier cannot be empty"},
      {"a.", "", "invalid identifier \"a.\": identifier part cannot be empty"},
      {"\"\"", "", "invalid identifier \"\\\"\\\"\": quoted identifier cannot be empty"},
      {"a;drop", "", "invalid identifier \"a;drop\": identifier contains invalid characters: \"a;drop\""},
  };
  for (const auto& c : cases) {
    auto r = SanitizeIdentifier(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().String();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().String(), c.err);
    }
  }
}

TEST(SqlCheck, SchemaTableAndTableNames) {
  EXPECT_EQ(ParseSchemaTable("users").value(), (std::pair<std::string, std::string>{"public", "users"}));
  EXPECT_EQ(ParseSchemaTable(" s . t ").value(), (std::pair<std::string, std::string>{"s", "t"}));
  struct Case {
    std::string in, err;
  } bad[] = {
      {"", "table name cannot be empty"},
      {".users", "invalid schema.table format: \".users\""},
      {"s.", "invalid schema.table format: \"s.\""},
      {"1s.t", "schema name contains invalid characters: \"1s\""},
      {"s.t-x", "table name contains invalid characters: \"t-x\""},
      {std::string(64, 's') + ".t", "schema name exceeds maximum length of 63 characters"},
      {std::string(64, 't'), "table name exceeds maximum length of 63 characters"},
  };
  for (const auto& c : bad) EXPECT_EQ(ParseSchemaTable(c.in).error().String(), c.err) << c.in;

  EXPECT_EQ(ExtractTableNames("SELECT * FROM a, b JOIN c ON 1=1"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ExtractTableNames("insert into ${tbl} select * from s.t"), (std::vector<std::string>{"${tbl}", "s"}));
  EXPECT_EQ(ExtractTableNames("update x set a = 1; update x set b = 2"), (std::vector<std::string>{"x", "x"}));
  EXPECT_TRUE(ExtractTableNames("select 1").empty());
}

}  // namespace
}  // namespace kemor::util
