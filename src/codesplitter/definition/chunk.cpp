#include "codesplitter/definition/chunk.h"

#include "util/record_io.h"

namespace kemor::codesplitter::definition {

KEMOR_RECORD_JSON(Chunk)

}  // namespace kemor::codesplitter::definition
