#pragma once
// Searches that lean on the editor's knowledge of the code: symbols by name and the relations of a symbol
// go to the editor through `tool/invoke`; a remote agent, which has no editor, asks the language server
// beside it instead. Symbol results are cached (symbol_cache.h).

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "ide/symbol_records.h"

namespace kemor::ide {

class IdeSearcher {
 public:
  // The symbols named by the query; a cached answer when the same workspace and query were answered
  // within the cache's lifetime. Editor road: waits 2.1 s ("search symbol timeout"), but an answer that
  // comes later is still cached. Every call is reported as telemetry.
  base::Result<std::vector<Symbol>> SearchSymbolByIde(const base::Context& ctx, IdeSearchSymbolRequest request) const;
  // The relations of the symbol at the given offsets (never cached). Editor road: waits 3.3 s.
  base::Result<IdeSearchRelationResponse> SearchRelationByIde(const base::Context& ctx,
                                                              const IdeSearchRelationRequest& request) const;
};

// Runs one operation of the editor's "lsp" tool and returns its result map; timeoutSeconds <= 0 means 3.
base::Result<definition::JsonMap> InvokeLsp(const base::Context& ctx, const LspRequest& request, int64_t timeoutSeconds);

}  // namespace kemor::ide
