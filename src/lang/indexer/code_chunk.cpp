#include "lang/indexer/code_chunk.h"

#include "util/record_io.h"

namespace kemor::lang::indexer {

KEMOR_RECORD_JSON(CodeChunk)

}  // namespace kemor::lang::indexer
