#pragma once
// The AI-change tracker: records the changes agents make to workspace files so that their lines can be
// attributed to the AI in later commits. Until the tracker service runs, every record is refused.

#include <string>

#include "base/result.h"

namespace kemor::tracker {

// Queues one agent change of filePath without waiting; "tracker service not initialized" while the
// tracker has not started.
base::Status RecordAgentModification(const std::string& workspacePath, const std::string& filePath,
                                     const std::string& originalContent, const std::string& modifiedContent,
                                     const std::string& sessionId, const std::string& scenario,
                                     const std::string& businessId);

}  // namespace kemor::tracker
