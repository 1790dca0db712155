#pragma once
// The field mapping of a full-text index: which fields are stored, which analyzer indexes each, the
// analyzers the mapping defines from registered tokenizers and filters, and the default analyzer
// for fields it does not list. An index keeps its mapping, so an index opened later uses the mapping
// it was created with.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/blevesearch/analysis.h"
#include "util/record.h"

namespace kemor::storage::blevesearch {

// An analyzer of the mapping: a registered tokenizer and registered token filters in order.
struct CustomAnalyzer {
  std::string Name;
  std::string Tokenizer;
  std::vector<std::string> TokenFilters;
  KEMOR_FIELDS(io("name", s.Name); io("tokenizer", s.Tokenizer); io.list("token_filters", s.TokenFilters);)
};
KEMOR_RECORD(CustomAnalyzer);

struct FieldMapping {
  std::string Name;
  std::string Analyzer;  // empty: the mapping's default analyzer
  bool Store = true;     // kept in the document's stored fields
  bool Index = true;     // searchable
  KEMOR_FIELDS(io("name", s.Name); io.opt("analyzer", s.Analyzer); io("store", s.Store); io("index", s.Index);)
};
KEMOR_RECORD(FieldMapping);

struct IndexMapping {
  std::string DefaultAnalyzer = kStandardAnalyzer;
  std::vector<FieldMapping> MappedFields;
  std::vector<CustomAnalyzer> Analyzers;
  // Fields the mapping does not list are indexed with the default analyzer and stored.
  bool IndexDynamic = true;
  bool StoreDynamic = true;
  KEMOR_FIELDS(io("default_analyzer", s.DefaultAnalyzer); io.list("fields", s.MappedFields);
               io.list("analyzers", s.Analyzers); io("index_dynamic", s.IndexDynamic);
               io("store_dynamic", s.StoreDynamic);)

  const FieldMapping* FindField(const std::string& name) const;
};
KEMOR_RECORD(IndexMapping);

// The analyzer of that name: one the mapping defines, else a registered one; fails for a name
// known to neither, or for a mapped analyzer whose tokenizer or filter is not registered.
base::Result<std::shared_ptr<const Analyzer>> BuildMappingAnalyzer(const IndexMapping& mapping,
                                                                  const std::string& name);

// The mapping as the text an index keeps, and back.
std::string MappingToText(const IndexMapping& mapping);
base::Result<IndexMapping> MappingFromText(const std::string& text);

}  // namespace kemor::storage::blevesearch
