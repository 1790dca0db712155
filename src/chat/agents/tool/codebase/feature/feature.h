#pragma once
// Feature switches of the codebase tools.

namespace kemor::chat::agents::tool::codebase::feature {

// True when the second read_file variant (and the ripgrep grep_code) is chosen: never in the plug-in
// build; otherwise when the client flag "codebase.grep.code.v3.enabled" (default "v1", environment
// override allowed) is exactly "v2".
bool IsEnableGrepCodeV2();

}  // namespace kemor::chat::agents::tool::codebase::feature
