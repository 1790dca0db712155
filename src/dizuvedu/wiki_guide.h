#pragma once
// The wiki guide of chat: reacts to the end of a chat turn. The guide is not built yet, so a turn's end
// changes nothing.
#include <string>

#include "base/context.h"

namespace kemor::dizuvedu {

class WikiGuideManager {
 public:
  void OnTurnFinish(const base::Context& ctx, const std::string& sessionId, const std::string& requestId);
};

WikiGuideManager& GetWikiGuideManager();

}  // namespace kemor::dizuvedu
