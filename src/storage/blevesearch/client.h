#pragma once
// The full-text index client the engine's text indexes go through: creates or reopens the index at
// its path, adds and deletes documents singly or in batches, searches, counts and closes. The owner
// sets the path, the analyzer name and the mapping, calls CreateIndex once, and keeps closing apart
// from other calls; the client itself holds no lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/blevesearch/index.h"

namespace kemor::storage::blevesearch {

// One condition of a simple search: the exact term FiledValue in the field FiledName.
struct RurirSearchFiled {
  std::string FiledName;
  std::string FiledValue;
};

class RurirSearchClient {
 public:
  std::string IndexPath;
  std::string Analyzer;  // the owner's default analyzer name; not read here

  // Creates the index at IndexPath with the mapping, or opens the index that is there already (its
  // stored mapping applies). True on success.
  base::Result<bool> CreateIndex();
  RurirSearchClient& ConfigIndexMapping(IndexMapping mapping);
  base::Status AddDoc(const std::string& id, const Document& doc);
  // One batch; a refused document is logged and left out.
  base::Status AddBatchDoc(const std::map<std::string, Document>& docs);
  base::Status Delete(const std::string& id);
  // One batch of the ids that are not empty.
  base::Status BatchDelete(const std::vector<std::string>& ids);
  // Every condition must hold; 10 hits, best first, no stored fields.
  SearchRequest BuildSearchFiled(const std::vector<RurirSearchFiled>& fileds) const;
  // None when the search fails (logged).
  std::optional<SearchResult> Search(const SearchRequest& req);
  // The stored fields of the first hit.
  std::optional<Document> FindOne(const SearchRequest& req);
  std::vector<Document> FindList(const SearchRequest& req);
  // 0 without an open index or when the count fails.
  uint64_t DocCount();
  // Never fails towards the caller.
  void Close();
  // The analyzer of that name in the mapping, or none.
  std::shared_ptr<const blevesearch::Analyzer> GetAnalyzer(const std::string& name) const;
  bool IsValid() const { return index != nullptr; }

 private:
  std::shared_ptr<Index> index;
  IndexMapping indexMapping;
};

}  // namespace kemor::storage::blevesearch
