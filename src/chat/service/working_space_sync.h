#pragma once
// Helpers of the working space's pushes to the editor: the snapshot status that follows its file
// versions, the error-code text a file push carries, and the quest task session of a request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "chat/service/working_space_types.h"
#include "definition/chat_ask_records.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

// A snapshot's status from the statuses of its file versions: "INIT" with none, else the first rule
// that holds of generating, applying, applied, all generation stopped, all stopped, all accepted, some
// accepted, and "REJECTED" otherwise.
STATUS DeriveSnapshotStatus(const std::vector<std::string>& versionStatuses);

// A push's error code "code::message": the code and the message after "::"; without text after "::" the
// whole text is the code.
struct SplitCode {
  std::string code;
  std::string message;
};
SplitCode SplitErrorCode(std::string_view errorCode);

// An operation option: the value under key when it has the type, else none.
std::optional<bool> BoolParam(const definition::JsonMap& params, std::string_view key);
std::optional<std::string> StringParam(const definition::JsonMap& params, std::string_view key);
// A record's extra text as a JSON object (empty text as {}); none when it is not one.
std::optional<definition::Json> ParseObject(const std::string& text);

// The quest task session the request runs in ("context_key_quest_task_session_info"), if any.
std::optional<definition::TaskSessionInfo> QuestTaskSession(const base::Context& ctx);

}  // namespace kemor::chat::service
