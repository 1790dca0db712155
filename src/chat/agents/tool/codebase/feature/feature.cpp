#include "chat/agents/tool/codebase/feature/feature.h"

#include <string>

#include "global/global.h"
#include "util/flags.h"

namespace kemor::chat::agents::tool::codebase::feature {

bool IsEnableGrepCodeV2() {
  if (global::IsBuildForPlugin()) return false;
  return ::kemor::util::Flags().GetStringConfigWithEnv("codebase.grep.code.v3.enabled", "client", "v1") == "v2";
}

}  // namespace kemor::chat::agents::tool::codebase::feature
