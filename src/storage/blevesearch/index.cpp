#include "storage/blevesearch/index.h"

#include <xapian.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "definition/records.h"

namespace kemor::storage::blevesearch {

namespace fs = std::filesystem;

const base::Error ErrorIndexPathExists = base::Error::Sentinel("cannot create new index, path already exists");
const base::Error ErrorIndexClosed = base::Error::Sentinel("index is closed");

namespace {

constexpr const char* kMappingKey = "kemor.index_mapping";
// Xapian's longest term; longer terms are not indexed.
constexpr size_t kMaxTermBytes = 245;

base::Error XapianFailure(const Xapian::Error& e) { return base::Error(e.get_description()); }

// The unique term of a document id; ids too long for a term go by their SHA-256.
std::string IdTerm(const std::string& id) {
  if (id.size() + 1 <= kMaxTermBytes) return "Q" + id;
  return "H" + definition::GetFileId(id);
}

bool ValidFieldName(const std::string& name) { return !name.empty() && name.find(':') == std::string::npos; }

nlohmann::json StoredValue(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::get<double>(v);
}

std::string NumberTerm(double d) { return fmt::format("{}", d); }

bool EmptyFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && fs::is_empty(p, ec) && !ec;
}

}  // namespace

Query Query::NewTerm(std::string field, std::string term) {
  Query q;
  q.kind = Kind::Term;
  q.Field = std::move(field);
  q.Term = std::move(term);
  return q;
}

Query Query::NewBoolean(std::vector<Query> must, std::vector<Query> should, std::vector<Query> mustNot) {
  Query q;
  q.kind = Kind::Boolean;
  q.Must = std::move(must);
  q.Should = std::move(should);
  q.MustNot = std::move(mustNot);
  return q;
}

base::Status Batch::Index(const std::string& id, const Document& doc) {
  if (id.empty()) return base::Fail("document ID cannot be empty");
  for (const auto& [name, value] : doc) {
    if (!ValidFieldName(name)) return base::Failf("invalid field name '{}'", name);
  }
  ops_.push_back({id, doc});
  return base::Ok();
}

void Batch::Delete(const std::string& id) {
  if (!id.empty()) ops_.push_back({id, std::nullopt});
}

struct Index::Impl {
  std::string path;
  IndexMapping mapping;
  std::shared_ptr<const Analyzer> defaultAnalyzer;
  std::map<std::string, std::shared_ptr<const Analyzer>> fieldAnalyzers;
  std::mutex mu;
  std::unique_ptr<Xapian::WritableDatabase> db;  // null once closed

  base::Status Resolve() {
    auto def = BuildMappingAnalyzer(mapping, mapping.DefaultAnalyzer);
    if (!def) return std::unexpected(def.error());
    defaultAnalyzer = *def;
    for (const auto& f : mapping.MappedFields) {
      if (f.Analyzer.empty() || f.Analyzer == mapping.DefaultAnalyzer) continue;
      auto a = BuildMappingAnalyzer(mapping, f.Analyzer);
      if (!a) return std::unexpected(a.error());
      fieldAnalyzers[f.Name] = *a;
    }
    return base::Ok();
  }

  Xapian::Document Build(const std::string& id, const Document& fields) const {
    Xapian::Document doc;
    const std::string idTerm = IdTerm(id);
    doc.add_boolean_term(idTerm);
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [name, value] : fields) {
      const FieldMapping* fm = mapping.FindField(name);
      const bool index = fm ? fm->Index : mapping.IndexDynamic;
      const bool store = fm ? fm->Store : mapping.StoreDynamic;
      if (store) stored[name] = StoredValue(value);
      if (!index) continue;
      auto add = [&](const std::string& term, Xapian::termpos pos) {
        if (term.empty()) return;
        std::string t = FieldTerm(name, term);
        if (t.size() > kMaxTermBytes) return;
        doc.add_posting(t, pos);
      };
      if (const auto* d = std::get_if<double>(&value)) {
        add(NumberTerm(*d), 1);
        continue;
      }
      auto it = fieldAnalyzers.find(name);
      const Analyzer& analyzer = it != fieldAnalyzers.end() ? *it->second : *defaultAnalyzer;
      for (const Token& t : analyzer.Analyze(std::get<std::string>(value))) {
        add(t.Term, static_cast<Xapian::termpos>(t.Position > 0 ? t.Position : 1));
      }
    }
    doc.set_data(nlohmann::json{{"id", id}, {"fields", std::move(stored)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return doc;
  }

  base::Result<Xapian::Query> Translate(const Query& q) const {
    switch (q.kind) {
      case Query::Kind::MatchAll:
        return Xapian::Query::MatchAll;
      case Query::Kind::Term:
        if (!ValidFieldName(q.Field)) return base::Failf("term query: invalid field name '{}'", q.Field);
        return Xapian::Query(FieldTerm(q.Field, q.Term));
      case Query::Kind::Boolean: {
        auto all = [&](const std::vector<Query>& qs) -> base::Result<std::vector<Xapian::Query>> {
          std::vector<Xapian::Query> out;
          for (const auto& sub : qs) {
            auto x = Translate(sub);
            if (!x) return std::unexpected(x.error());
            out.push_back(std::move(*x));
          }
          return out;
        };
        auto must = all(q.Must);
        if (!must) return std::unexpected(must.error());
        auto should = all(q.Should);
        if (!should) return std::unexpected(should.error());
        auto mustNot = all(q.MustNot);
        if (!mustNot) return std::unexpected(mustNot.error());
        Xapian::Query out;
        if (!must->empty()) {
          out = Xapian::Query(Xapian::Query::OP_AND, must->begin(), must->end());
          if (!should->empty()) {
            out = Xapian::Query(Xapian::Query::OP_AND_MAYBE, out,
                                Xapian::Query(Xapian::Query::OP_OR, should->begin(), should->end()));
          }
        } else if (!should->empty()) {
          out = Xapian::Query(Xapian::Query::OP_OR, should->begin(), should->end());
        } else {
          out = Xapian::Query::MatchAll;
        }
        if (!mustNot->empty()) {
          out = Xapian::Query(Xapian::Query::OP_AND_NOT, out,
                              Xapian::Query(Xapian::Query::OP_OR, mustNot->begin(), mustNot->end()));
        }
        return out;
      }
    }
    return base::Fail("unknown query kind");
  }

  static Document LoadFields(const nlohmann::json& stored, const std::vector<std::string>& wanted) {
    Document out;
    if (wanted.empty() || !stored.is_object()) return out;
    const bool all = std::find(wanted.begin(), wanted.end(), "*") != wanted.end();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
      if (!all && std::find(wanted.begin(), wanted.end(), it.key()) == wanted.end()) continue;
      if (it->is_string()) {
        out[it.key()] = it->get<std::string>();
      } else if (it->is_number()) {
        out[it.key()] = it->get<double>();
      }
    }
    return out;
  }
};

Index::Index(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Index::~Index() { (void)Close(); }

std::string Index::FieldTerm(const std::string& field, const std::string& term) { return "X" + field + ":" + term; }

base::Result<std::shared_ptr<Index>> Index::New(const std::string& path, const IndexMapping& mapping) {
  std::error_code ec;
  const fs::path p(path);
  if (fs::exists(p, ec) && !EmptyFolder(p)) return std::unexpected(ErrorIndexPathExists);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->mapping = mapping;
  if (auto s = impl->Resolve(); !s) return std::unexpected(s.error());
  // The first folder on the way that this call makes: removed again when creation fails.
  fs::path made = p;
  while (made.has_parent_path() && made.parent_path() != made && !fs::exists(made.parent_path(), ec)) {
    made = made.parent_path();
  }
  const bool existed = fs::exists(p, ec);
  fs::create_directories(p, ec);
  if (ec) return base::Failf("create index folder {}: {}", path, ec.message());
  try {
    impl->db = std::make_unique<Xapian::WritableDatabase>(path, Xapian::DB_CREATE);
    impl->db->set_metadata(kMappingKey, MappingToText(mapping));
    impl->db->commit();
  } catch (const Xapian::Error& e) {
    impl->db.reset();
    // Leave no half-made index behind, so a later create starts afresh.
    if (!existed) fs::remove_all(made, ec);
    return std::unexpected(XapianFailure(e));
  }
  return std::shared_ptr<Index>(new Index(std::move(impl)));
}

base::Result<std::shared_ptr<Index>> Index::Open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  try {
    impl->db = std::make_unique<Xapian::WritableDatabase>(path, Xapian::DB_OPEN);
    const std::string text = impl->db->get_metadata(kMappingKey);
    if (text.empty()) return base::Failf("no index mapping in {}", path);
    auto m = MappingFromText(text);
    if (!m) return std::unexpected(m.error());
    impl->mapping = std::move(*m);
  } catch (const Xapian::Error& e) {
    return std::unexpected(XapianFailure(e));
  }
  if (auto s = impl->Resolve(); !s) return std::unexpected(s.error());
  return std::shared_ptr<Index>(new Index(std::move(impl)));
}

base::Status Index::IndexDoc(const std::string& id, const Document& doc) {
  Batch b;
  if (auto s = b.Index(id, doc); !s) return s;
  return ApplyBatch(b);
}

base::Status Index::Delete(const std::string& id) {
  Batch b;
  b.Delete(id);
  return ApplyBatch(b);
}

base::Status Index::ApplyBatch(const Batch& batch) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return std::unexpected(ErrorIndexClosed);
  Xapian::WritableDatabase& db = *impl_->db;
  bool inTransaction = false;
  try {
    db.begin_transaction();
    inTransaction = true;
    for (const auto& op : batch.ops_) {
      if (op.doc) {
        db.replace_document(IdTerm(op.id), impl_->Build(op.id, *op.doc));
      } else {
        db.delete_document(IdTerm(op.id));
      }
    }
    inTransaction = false;
    db.commit_transaction();
  } catch (const Xapian::Error& e) {
    if (inTransaction) {
      try {
        db.cancel_transaction();
      } catch (const Xapian::Error&) {
      }
    }
    return std::unexpected(XapianFailure(e));
  }
  return base::Ok();
}

base::Result<SearchResult> Index::Search(const SearchRequest& req) {
  for (const auto& s : req.Sort) {
    if (s != kSortByScoreDesc) return base::Failf("unsupported sort '{}'", s);
  }
  if (req.Size < 0 || req.From < 0) return base::Fail("size and from must not be negative");
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return std::unexpected(ErrorIndexClosed);
  auto query = impl_->Translate(req.query);
  if (!query) return std::unexpected(query.error());
  try {
    Xapian::Enquire enquire(*impl_->db);
    enquire.set_query(*query);
    const Xapian::doccount all = impl_->db->get_doccount();
    Xapian::MSet mset = enquire.get_mset(static_cast<Xapian::doccount>(req.From),
                                         static_cast<Xapian::doccount>(req.Size), all);
    SearchResult out;
    out.Total = mset.get_matches_estimated();
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      SearchHit hit;
      hit.Score = it.get_weight();
      const auto data = nlohmann::json::parse(it.get_document().get_data(), nullptr, false);
      if (data.is_object()) {
        if (auto id = data.find("id"); id != data.end() && id->is_string()) hit.ID = id->get<std::string>();
        if (auto f = data.find("fields"); f != data.end()) hit.Fields = Impl::LoadFields(*f, req.Fields);
      }
      out.Hits.push_back(std::move(hit));
    }
    return out;
  } catch (const Xapian::Error& e) {
    return std::unexpected(XapianFailure(e));
  }
}

base::Result<uint64_t> Index::DocCount() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return std::unexpected(ErrorIndexClosed);
  try {
    return static_cast<uint64_t>(impl_->db->get_doccount());
  } catch (const Xapian::Error& e) {
    return std::unexpected(XapianFailure(e));
  }
}

base::Status Index::Close() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return base::Ok();
  base::Status out = base::Ok();
  try {
    impl_->db->close();
  } catch (const Xapian::Error& e) {
    out = std::unexpected(XapianFailure(e));
  }
  impl_->db.reset();
  return out;
}

const IndexMapping& Index::Mapping() const { return impl_->mapping; }
const std::string& Index::Path() const { return impl_->path; }

}  // namespace kemor::storage::blevesearch
