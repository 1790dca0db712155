#pragma once
// One message in an agent team member's inbox file.
#include <string>

#include "util/record.h"

namespace kemor::chat::experts::types {

struct InboxMessage {
  std::string MessageId;
  std::string From;
  std::string Text;
  std::string Summary;
  std::string Timestamp;  // RFC 3339
  bool Read = false;
  std::string Type;
  KEMOR_FIELDS(io("messageId", s.MessageId); io("from", s.From); io("text", s.Text); io.opt("summary", s.Summary);
               io("timestamp", s.Timestamp); io("read", s.Read); io.opt("type", s.Type);)
};
KEMOR_RECORD(InboxMessage);

}  // namespace kemor::chat::experts::types
