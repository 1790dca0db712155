#include "chat/experts/types/inbox_message.h"

#include "util/record_io.h"

namespace kemor::chat::experts::types {
KEMOR_RECORD_JSON_LOOSE(InboxMessage)
}
