#pragma once
// The diff apply of agents and the chat processor. With working-space tracking it prepares the file's
// version (snapshot of the chat record, a "GENERATING" item with an empty generating content) or hands a
// finished edit to the working space ("APPLY"), which applies it through the model service. Without
// tracking it applies alone: the model's answer streams to the caller's callbacks or client methods, and
// the file is written when asked, with no working-space operation.

#include <string>

#include "base/context.h"
#include "definition/working_space_records.h"

namespace kemor::chat::tools {

definition::DiffApplyResult DiffApply(const base::Context& ctx, definition::DiffApplyParams params);

// The applied content, or the original when it and the modification are both blank.
std::string checkValidContent(const std::string& afterContent, const std::string& originalContent,
                              const std::string& applyContent, const std::string& modificationCode);
// Drops the lines marked deleted with "删除:" (and the body of such a "/*" block).
std::string removeCommentLineBlock(const std::string& content);
// targetCode without elision comment lines and "删除:" deletions, one final line break cut.
std::string adjustApplyContent(const std::string& originalContent, const std::string& modificationCode,
                               const std::string& targetCode);

// One increment of the apply-alone answer, delivered to the caller.
void diffApplyAnswer(const base::Context& ctx, const definition::DiffApplyMsgAnswer& msg,
                     const definition::DiffApplyParams& params);
// The end of an apply alone: merge, the caller's finish, the file written when asked.
void diffApplyFinish(const base::Context& ctx, const definition::DiffApplyMsgFinish& msg,
                     definition::DiffApplyParams params);

}  // namespace kemor::chat::tools
