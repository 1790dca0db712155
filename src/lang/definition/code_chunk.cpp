#include "lang/definition/code_chunk.h"

#include "util/record_io.h"
#include "util/texttemplate/reflect.h"

namespace kemor::lang::definition {

KEMOR_RECORD_JSON(CodeChunk)
KEMOR_TEMPLATE_RECORD_DEFINE(CodeChunk, "definition.CodeChunk")

}  // namespace kemor::lang::definition
