#include "dizuvedu/wiki_guide.h"

namespace kemor::dizuvedu {

void WikiGuideManager::OnTurnFinish(const base::Context&, const std::string&, const std::string&) {}

WikiGuideManager& GetWikiGuideManager() {
  static WikiGuideManager manager;
  return manager;
}

}  // namespace kemor::dizuvedu
