#pragma once
// Ids under which the language indexers store symbols. The formats are stored by other parts of the
// engine: a change orphans every stored entry.

#include <string>
#include <string_view>

#include "lang/indexer/unified.h"

namespace kemor::util::symbol {

// The first 16 lower-case hex digits of the SHA-256 of the qualified name.
std::string HashQualifiedName(std::string_view input);
// "(a,b)": argument names ordered by where they first appear in the signature.
std::string ExtractMethodName(const lang::indexer::UnifiedMethod& method);
std::string ConvertMeta2Symbol(std::string_view language, std::string_view metaName);
std::string convertCppMeta2Symbol(std::string_view metaName);
std::string convertGoMeta2Symbol(std::string_view metaName);
std::string GetClassSimpleSymbol(std::string_view language, std::string_view metaName);

}  // namespace kemor::util::symbol
