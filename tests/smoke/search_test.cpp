// Xapian index with terms and values, queried with boolean operators.
#include <gtest/gtest.h>
#include <xapian.h>

#include <set>
#include <string>
#include <vector>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

constexpr Xapian::valueno kYear = 0;

struct Doc {
  std::vector<std::string> terms;
  std::string year;
  std::string text;
};

// Document ids in rank (or sort) order.
std::vector<Xapian::docid> Search(Xapian::Database& db, const Xapian::Query& q, bool by_year = false) {
  Xapian::Enquire enquire(db);
  enquire.set_query(q);
  if (by_year) enquire.set_sort_by_value(kYear, false);
  std::vector<Xapian::docid> ids;
  Xapian::MSet hits = enquire.get_mset(0, 10);
  for (auto it = hits.begin(); it != hits.end(); ++it) ids.push_back(*it);
  return ids;
}

std::set<Xapian::docid> AsSet(const std::vector<Xapian::docid>& v) { return {v.begin(), v.end()}; }

TEST(Xapian, BooleanQueriesOverTermsAndValues) {
  TempDir dir;
  const std::string path = (dir.Path() / "index").string();
  const std::vector<Doc> docs = {
      {{"rust", "parser", "fast"}, "2024", "A fast parser written in Rust"},
      {{"go", "parser"}, "2021", "Parsers for Go source files"},
      {{"rust", "server"}, "2023", "An HTTP server in Rust"},
      {{"python", "script"}, "2022", "Small Python scripts"},
  };
  {
    Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OPEN);
    Xapian::TermGenerator gen;
    gen.set_stemmer(Xapian::Stem("en"));
    for (const Doc& d : docs) {
      Xapian::Document doc;
      for (const std::string& t : d.terms) doc.add_boolean_term("K" + t);
      doc.add_value(kYear, d.year);
      doc.set_data(d.text);
      gen.set_document(doc);
      gen.index_text(d.text);
      db.add_document(doc);
    }
    db.commit();
  }

  Xapian::Database db(path);
  ASSERT_EQ(db.get_doccount(), 4u);
  EXPECT_EQ(db.get_document(3).get_value(kYear), "2023");
  EXPECT_EQ(db.get_document(3).get_data(), "An HTTP server in Rust");

  auto K = [](const char* t) { return Xapian::Query(std::string("K") + t); };
  struct Case {
    const char* name;
    Xapian::Query query;
    std::set<Xapian::docid> want;
  };
  const Case cases[] = {
      {"and", Xapian::Query(Xapian::Query::OP_AND, K("rust"), K("parser")), {1}},
      {"or", Xapian::Query(Xapian::Query::OP_OR, K("go"), K("python")), {2, 4}},
      {"and_not", Xapian::Query(Xapian::Query::OP_AND_NOT, K("parser"), K("go")), {1}},
      {"nested",
       Xapian::Query(Xapian::Query::OP_AND_NOT, Xapian::Query(Xapian::Query::OP_OR, K("rust"), K("go")),
                     K("server")),
       {1, 2}},
      {"no_match", Xapian::Query(Xapian::Query::OP_AND, K("go"), K("python")), {}},
      {"value_range", Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kYear, "2022", "2023"), {3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(AsSet(Search(db, c.query)), c.want) << c.name;

  // Sorted by the year value, oldest first.
  EXPECT_EQ(Search(db, Xapian::Query(Xapian::Query::OP_OR, K("rust"), K("parser")), true),
            (std::vector<Xapian::docid>{2, 3, 1}));

  // Free text through the query parser, stemmed ("parsers" matches "parser").
  Xapian::QueryParser qp;
  qp.set_database(db);
  qp.set_stemmer(Xapian::Stem("en"));
  qp.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
  Xapian::Query parsed = qp.parse_query("parsers AND NOT go", Xapian::QueryParser::FLAG_BOOLEAN);
  EXPECT_EQ(AsSet(Search(db, parsed)), (std::set<Xapian::docid>{1}));
  EXPECT_THROW(qp.parse_query("rust AND (", Xapian::QueryParser::FLAG_BOOLEAN), Xapian::QueryParserError);
}

}  // namespace
}  // namespace kemor::smoke
