#pragma once
// Parts of the working space's pushes to the editor that stand alone: the snapshot status that follows
// its file versions, and the error-code text a file push carries.

#include <string>
#include <string_view>
#include <vector>

#include "chat/service/working_space_types.h"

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

}  // namespace kemor::chat::service
