#pragma once
// The client of the remote embedding service. Texts are cut to a size the service accepts, sent in
// parallel batches, and their vectors come back in input order. "query" texts use an endpoint of
// their own and give up sooner when the service throttles.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::common::remoting::client {
class Client;
}

namespace kemor::components {

using Embedding = std::vector<float>;

// The model asked for when the embedder names none.
inline constexpr const char* DefaultEmbeddingModel = "kemor-embedding-v2";
inline constexpr int DefaultEmbeddingDims = 512;
inline constexpr int EmbeddingTextLimit = 8000;
inline constexpr const char* EmbeddingTypeQuery = "query";
inline constexpr const char* EmbeddingTypeDocument = "document";

// Texts per request; 1 unless changed.
extern std::atomic<int32_t> EmbeddingBatchSize;

class TavishEmbedder {
 public:
  std::shared_ptr<common::remoting::client::Client> HttpClient;  // null: the "doc_embedding" client
  std::string Model;                                             // empty: DefaultEmbeddingModel
  int Dims = 0;                                                  // 0: 512
  bool StripNewLines = false;
  std::string EmbedderType;

  // One vector per text in input order; a text the service gave no vector for has an empty one.
  base::Result<std::vector<Embedding>> CreateEmbedding(const base::Context& ctx, const std::vector<std::string>& texts,
                                                       const std::string& textType) const;
  base::Result<std::vector<Embedding>> _fitBatchSizeAndExecuteEmbeddingRequest(const base::Context& ctx,
                                                                              const std::vector<std::string>& texts,
                                                                              const std::string& textType) const;
  // Documents one at a time, in order; the first failure ends the call.
  base::Result<std::vector<Embedding>> EmbedDocuments(const base::Context& ctx, std::vector<std::string> texts) const;
  base::Result<Embedding> EmbedQuery(const base::Context& ctx, std::string text) const;
};

// An embedder on the named client "doc_embedding" with the default model and 512 dimensions.
std::shared_ptr<TavishEmbedder> NewTavishEmbedder();

// Long texts shortened (at a line end or space past half the window when there is one).
std::vector<std::string> CutTextLimit(const std::vector<std::string>& texts, int limit);
// "/api/v2/service/codebase/embedding_k2" for "query", "/api/v2/service/codebase/embedding" otherwise.
std::string _getEndPoint(const std::string& textType);

}  // namespace kemor::components
