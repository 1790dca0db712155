#include "agent/types/model_config.h"

#include "util/record_io.h"

namespace kemor::agent::types {

KEMOR_RECORD_JSON_LOOSE(ModelConfig)

}  // namespace kemor::agent::types
