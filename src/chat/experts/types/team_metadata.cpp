#include "chat/experts/types/team_metadata.h"

#include "util/record_io.h"

namespace kemor::chat::experts::types {
KEMOR_RECORD_JSON_LOOSE(TeamMember)
KEMOR_RECORD_JSON_LOOSE(TeamMetadata)
}
