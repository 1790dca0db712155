#pragma once
// The inboxes of an agent team: one JSON file per member under <team folder>/inboxes, read and written
// under an advisory lock on "<file>.lock", since every member of the team uses them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/experts/team_storage.h"
#include "chat/experts/types/inbox_message.h"

namespace kemor::chat::experts::messaging {

using types::InboxMessage;

class InboxStore {
 public:
  // Every operation refuses an inbox name that is not one plain file name.
  explicit InboxStore(std::string teamDir) : teamDir_(std::move(teamDir)) {}
  // <team folder>/inboxes/<name>.json
  std::string InboxPath(const std::string& name) const;
  // The unread messages in stored order, now marked read (the file is written only when any was unread).
  base::Result<std::vector<InboxMessage>> ConsumeUnread(const std::string& name);
  base::Result<bool> HasUnread(const std::string& name);
  // Appends a message (the sending side).
  base::Status Append(const std::string& name, const InboxMessage& message);
  // Removes the first message with the id; false when there is none (a missing inbox included).
  base::Result<bool> DeleteMessage(const std::string& name, const std::string& messageId);

 private:
  std::string teamDir_;
};

struct InboxManager {
  TeamStorage storage;
  std::shared_ptr<InboxStore> inboxStore;
};

std::shared_ptr<InboxManager> NewInboxManager(const TeamStorage& storage);

// The team leader's inbox manager in the request context of an experts turn.
extern const base::ContextKey<std::shared_ptr<InboxManager>> CtxKeyExpertsInboxManager;

// "## Receive Message From ..." with the sender, title, RFC 3339 time and text.
std::string BuildContextFromMessages(const InboxMessage& message);

// Tells the client which of the messages from "user" were consumed; nothing when none is.
void NotifyUserMessagesConsumed(const base::Context& ctx, const std::string& sessionId,
                                const std::vector<InboxMessage>& messages);

// Unix seconds of an RFC 3339 time, 0 when it cannot be read.
int64_t UnixSecondsOf(const std::string& rfc3339);

}  // namespace kemor::chat::experts::messaging
