#pragma once
// Applying working-space items: the model's edit becomes the file's new content through the remote diff
// apply, and a final content completes the item ("APPLIED" or "DELETED"). In the apply mode "AGENT" the
// engine writes the file; in "IDE" the editor writes it and reports its progress ("START_APPLIED",
// "COMPLETE_APPLIED"), which completion waits for.

#include <string>
#include <tuple>

#include "base/context.h"
#include "chat/service/working_space_types.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

class ChatWorkingSpaceServiceManager;

// params: the caller's apply parameters; empty (no chatRecordId) rebuilds them from the item.
OpError applyWorkingSpaceFile(ChatWorkingSpaceServiceManager& manager, const base::Context& ctx,
                              const definition::WorkingSpaceFile& file, const definition::DiffApplyParams& params);
OpError completeApplyWorkingSpaceFile(ChatWorkingSpaceServiceManager& manager, const base::Context& ctx,
                                      const definition::WorkingSpaceFile& file);

struct AppliedWait {
  int64_t startCost = 4000;     // ms until the editor began writing; 4000: not seen
  int64_t completeCost = 4000;  // ms until it finished or failed; 4000: not seen
  bool result = true;
  std::string reason;
};
// The editor's apply mark of the item at poll i (-1: before the first tick).
AppliedWait waitApplied(int i, const definition::WorkingSpaceFile& file);
// CR LF to LF and leading byte order marks dropped, for comparisons only.
std::string formatContent(const std::string& content);

// Registers "APPLY", "COMPLETE_APPLY", "START_APPLIED" and "COMPLETE_APPLIED" with the file operations.
void InstallWorkingSpaceApplyOperations();

// The pause of "COMPLETE_APPLIED" before it marks the item (100 ms) and the poll tick of completion in
// the mode "IDE" (1 s); tests shorten them.
void SetApplyMarkTimingForTest(int64_t markDelayMs, int64_t tickMs);

}  // namespace kemor::chat::service
