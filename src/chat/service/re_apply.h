#pragma once
// The re-apply: a first apply whose result failed its checks is asked again, in a fresh conversation, as
// SEARCH/REPLACE blocks against the file's original text, which are applied locally. Once every method
// was tried the item completes with the first apply's result (or its original text).

#include <string>
#include <string_view>

#include "base/context.h"
#include "definition/chat_records.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

inline constexpr std::string_view kReApplyBySearchReplace = "re_apply_method_by_search_replace";
inline constexpr std::string_view kTaskReApplyFailed = "diff_apply_reapply_failed";

definition::DiffApplyResult ReApply(const base::Context& ctx, definition::DiffApplyParams params);

// The four-message model request of the search/replace re-apply; its request id is new.
definition::RemoteChatAsk buildRemoteApplyBySearchReplaceQuest(const definition::DiffApplyParams& params);
// The end of one re-apply: the item completes, tries the next method or falls back.
void reApplyFinish(const base::Context& ctx, const definition::DiffApplyMsgFinish& msg,
                   definition::DiffApplyParams params);

}  // namespace kemor::chat::service
