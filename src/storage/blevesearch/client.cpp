#include "storage/blevesearch/client.h"

#include "base/duration.h"
#include "base/error.h"
#include "core/log/log.h"

namespace kemor::storage::blevesearch {

base::Result<bool> RurirSearchClient::CreateIndex() {
  const auto start = base::Now();
  auto created = Index::New(IndexPath, indexMapping);
  if (!created && created.error().Is(ErrorIndexPathExists)) {
    core::log::Infof("open index: {} ......", IndexPath);
    created = Index::Open(IndexPath);
  }
  if (!created) {
    core::log::Errorf("create index: {} failed, error: {}", IndexPath, created.error().String());
    return std::unexpected(created.error());
  }
  index = std::move(*created);
  core::log::Infof("create index: {} success. cost {}", IndexPath, base::FormatDuration(base::Since(start)));
  return true;
}

RurirSearchClient& RurirSearchClient::ConfigIndexMapping(IndexMapping mapping) {
  indexMapping = std::move(mapping);
  return *this;
}

base::Status RurirSearchClient::AddDoc(const std::string& id, const Document& doc) {
  if (!index) return std::unexpected(ErrorIndexClosed);
  return index->IndexDoc(id, doc);
}

base::Status RurirSearchClient::AddBatchDoc(const std::map<std::string, Document>& docs) {
  if (!index) return std::unexpected(ErrorIndexClosed);
  const auto start = base::Now();
  Batch batch;
  for (const auto& [id, doc] : docs) {
    if (auto s = batch.Index(id, doc); !s) core::log::Errorf("Error adding doc:{} err:{}", id, s.error().String());
  }
  auto s = index->ApplyBatch(batch);
  core::log::Debugf("Batch index docs:{}, cost:{}", docs.size(), base::FormatDuration(base::Since(start)));
  return s;
}

base::Status RurirSearchClient::Delete(const std::string& id) {
  if (!index) return std::unexpected(ErrorIndexClosed);
  return index->Delete(id);
}

base::Status RurirSearchClient::BatchDelete(const std::vector<std::string>& ids) {
  if (ids.empty()) return base::Ok();
  const auto start = base::Now();
  base::Status s = base::Ok();
  if (!index) {
    s = std::unexpected(ErrorIndexClosed);
  } else {
    Batch batch;
    for (const auto& id : ids) batch.Delete(id);
    s = index->ApplyBatch(batch);
  }
  core::log::Debugf("Batch delete docs:{}, cost:{}", ids.size(), base::FormatDuration(base::Since(start)));
  return s;
}

SearchRequest RurirSearchClient::BuildSearchFiled(const std::vector<RurirSearchFiled>& fileds) const {
  std::vector<Query> must;
  must.reserve(fileds.size());
  for (const auto& f : fileds) must.push_back(Query::NewTerm(f.FiledName, f.FiledValue));
  SearchRequest req;
  req.query = Query::NewBoolean(std::move(must), {}, {});
  req.Size = 10;
  req.From = 0;
  req.Sort = {kSortByScoreDesc};
  req.Explain = false;
  return req;
}

std::optional<SearchResult> RurirSearchClient::Search(const SearchRequest& req) {
  auto r = index ? index->Search(req) : base::Result<SearchResult>(std::unexpected(ErrorIndexClosed));
  if (!r) {
    core::log::Errorf("Error searching:{}", r.error().String());
    return std::nullopt;
  }
  return std::move(*r);
}

std::optional<Document> RurirSearchClient::FindOne(const SearchRequest& req) {
  auto r = Search(req);
  if (!r || r->Total == 0 || r->Hits.empty()) return std::nullopt;
  return std::move(r->Hits.front().Fields);
}

std::vector<Document> RurirSearchClient::FindList(const SearchRequest& req) {
  std::vector<Document> out;
  auto r = Search(req);
  if (!r || r->Total == 0) return out;
  out.reserve(r->Hits.size());
  for (auto& h : r->Hits) out.push_back(std::move(h.Fields));
  return out;
}

uint64_t RurirSearchClient::DocCount() {
  if (!index) return 0;
  auto n = index->DocCount();
  return n ? *n : 0;
}

void RurirSearchClient::Close() {
  if (!index) return;
  try {
    (void)index->Close();
  } catch (const std::exception& e) {
    core::log::Errorf("close db error: {}", e.what());
  }
  index.reset();
}

std::shared_ptr<const blevesearch::Analyzer> RurirSearchClient::GetAnalyzer(const std::string& name) const {
  auto a = BuildMappingAnalyzer(indexMapping, name);
  return a ? *a : nullptr;
}

}  // namespace kemor::storage::blevesearch
