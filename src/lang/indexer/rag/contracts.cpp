#include "lang/indexer/rag/contracts.h"

#include "util/record_io.h"

namespace kemor::lang::indexer::rag {

void to_json(::nlohmann::ordered_json& j, const RetrieveChunk& v) {
  to_json(j, v.CodeChunk);
  j.erase("score");
  if (v.Score != 0) j["score"] = v.Score;
}

void from_json(const ::nlohmann::ordered_json& j, RetrieveChunk& v) {
  from_json(j, v.CodeChunk);
  v.CodeChunk.Score = 0;  // the key belongs to the outer score
  v.Score = 0;
  if (auto it = j.find("score"); it != j.end() && it->is_number()) v.Score = it->get<double>();
}

KEMOR_RECORD_JSON(FileIndexFile)

}  // namespace kemor::lang::indexer::rag
