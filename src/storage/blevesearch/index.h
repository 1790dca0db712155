#pragma once
// A full-text index in one folder, on Xapian: documents are maps of fields under text ids, indexed
// through the analyzers of the index's mapping (each field's terms under a prefix of its own) with
// the stored fields kept as the document's data; batches apply as one transaction. The mapping is
// kept inside the index, so an index opened later analyses as it did when it was created. Thread-safe.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "storage/blevesearch/mapping.h"

namespace kemor::storage::blevesearch {

// "cannot create new index, path already exists": New on a path that exists (other than an empty
// folder); the caller may open it instead.
extern const base::Error ErrorIndexPathExists;
// "index is closed".
extern const base::Error ErrorIndexClosed;

// Stored numbers come back as doubles.
using FieldValue = std::variant<std::string, double>;
using Document = std::map<std::string, FieldValue>;

struct Query {
  enum class Kind { MatchAll, Term, Boolean };
  Kind kind = Kind::MatchAll;
  // Term: the exact term (not analysed) in the field.
  std::string Field;
  std::string Term;
  // Boolean: every must clause, and at least one should clause when there is no must clause (with
  // must clauses, should clauses only raise the score); no must-not clause.
  std::vector<Query> Must;
  std::vector<Query> Should;
  std::vector<Query> MustNot;

  static Query NewMatchAll() { return {}; }
  static Query NewTerm(std::string field, std::string term);
  static Query NewBoolean(std::vector<Query> must, std::vector<Query> should, std::vector<Query> mustNot);
};

inline constexpr const char* kSortByScoreDesc = "-_score";

struct SearchRequest {
  Query query;
  int Size = 10;
  int From = 0;
  std::vector<std::string> Sort{kSortByScoreDesc};  // only "-_score", best first
  std::vector<std::string> Fields;                  // stored fields to load; "*" for all
  bool Explain = false;
};

struct SearchHit {
  std::string ID;
  double Score = 0;
  Document Fields;
};

struct SearchResult {
  std::vector<SearchHit> Hits;
  uint64_t Total = 0;  // all matches, not only the page
};

// Operations applied together by Index::Batch.
class Batch {
 public:
  // Refuses an empty id and field names that are empty or hold ':'.
  base::Status Index(const std::string& id, const Document& doc);
  void Delete(const std::string& id);
  size_t Size() const { return ops_.size(); }

 private:
  friend class Index;
  struct Op {
    std::string id;
    std::optional<Document> doc;  // none: delete
  };
  std::vector<Op> ops_;
};

class Index {
 public:
  // Creates an index at path with the mapping; fails with ErrorIndexPathExists when the path exists.
  static base::Result<std::shared_ptr<Index>> New(const std::string& path, const IndexMapping& mapping);
  // Opens the index at path with the mapping kept in it.
  static base::Result<std::shared_ptr<Index>> Open(const std::string& path);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Replaces any document with that id.
  base::Status IndexDoc(const std::string& id, const Document& doc);
  base::Status Delete(const std::string& id);
  base::Status ApplyBatch(const Batch& batch);
  base::Result<SearchResult> Search(const SearchRequest& req);
  base::Result<uint64_t> DocCount();
  base::Status Close();
  const IndexMapping& Mapping() const;
  const std::string& Path() const;

  // The term a field's token is indexed as: "X<field>:<term>".
  static std::string FieldTerm(const std::string& field, const std::string& term);

 private:
  struct Impl;
  explicit Index(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemor::storage::blevesearch
