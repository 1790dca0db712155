#pragma once
// What a request context tells about the client: its editor, its workspace and the features of a
// chat ask.

#include <string>

#include "base/context.h"

namespace kemor::definition {
struct IdeConfig;
struct RemoteChatAsk;
}  // namespace kemor::definition

namespace kemor::chat::chains::common {

// True without an editor identity, for "Tavish IDE", and for plug-ins from 2.5.0 on (also when the
// plug-in version does not compare, with a warning).
bool IsIncludeAgentRecord(const base::Context& ctx);
bool IsIncludeAgentRecord(const definition::IdeConfig* ide);
// True without an editor identity; "Tavish IDE" from 0.1.6 on; "Kemor IDE" with a comparable version.
bool IsFromIde(const base::Context& ctx);
bool IsFromIde(const definition::IdeConfig* ide);
// The "ide" value when set (even empty), else the editor identity's series, else "".
std::string GetIdeSeries(const base::Context& ctx);
// The task's worktree folder when set, else the local path of the first workspace folder, else "".
std::string GetWorkspaceUriFromCtx(const base::Context& ctx);
// True when the ask's chat context lists a feature with id "WORKSPACE".
bool IsWorkspaceRagFeatureEnabled(const definition::RemoteChatAsk& ask);

}  // namespace kemor::chat::chains::common
