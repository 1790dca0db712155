#include "storage/blevesearch/mapping.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "util/record_io.h"

namespace kemor::storage::blevesearch {

KEMOR_RECORD_JSON_LOOSE(CustomAnalyzer)
KEMOR_RECORD_JSON_LOOSE(FieldMapping)
KEMOR_RECORD_JSON_LOOSE(IndexMapping)

const FieldMapping* IndexMapping::FindField(const std::string& name) const {
  for (const auto& f : MappedFields) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

base::Result<std::shared_ptr<const Analyzer>> BuildMappingAnalyzer(const IndexMapping& mapping,
                                                                  const std::string& name) {
  for (const auto& custom : mapping.Analyzers) {
    if (custom.Name != name) continue;
    auto tokenizer = NewTokenizer(custom.Tokenizer);
    if (!tokenizer) return std::unexpected(tokenizer.error().Wrap(fmt::format("analyzer {}", name)));
    std::vector<std::shared_ptr<const TokenFilter>> filters;
    for (const auto& f : custom.TokenFilters) {
      auto filter = NewTokenFilter(f);
      if (!filter) return std::unexpected(filter.error().Wrap(fmt::format("analyzer {}", name)));
      filters.push_back(std::move(*filter));
    }
    return std::make_shared<DefaultAnalyzer>(std::move(*tokenizer), std::move(filters));
  }
  return NewAnalyzer(name);
}

std::string MappingToText(const IndexMapping& mapping) {
  nlohmann::ordered_json j = mapping;
  return j.dump();
}

base::Result<IndexMapping> MappingFromText(const std::string& text) {
  try {
    return nlohmann::ordered_json::parse(text).get<IndexMapping>();
  } catch (const std::exception& e) {
    return base::Failf("read index mapping: {}", e.what());
  }
}

}  // namespace kemor::storage::blevesearch
