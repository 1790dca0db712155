#include "definition/borrowed_records.h"

#include "util/record_io.h"

namespace kemor::definition {

KEMOR_RECORD_JSON_LOOSE(Document)

}  // namespace kemor::definition
