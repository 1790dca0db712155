#include "service/tarvel/tarvel.h"

#include <mutex>

namespace kemor::service::tarvel {
namespace {

// Holds the providers; the status polling is not built yet, so there is nothing to fetch or poll.
class idleTarvelService final : public TarvelService {
 public:
  explicit idleTarvelService(Providers p) : providers_(std::move(p)) {}
  base::Status Start(const base::Context&) override { return base::Ok(); }
  void Reset() override {}
  void RemoveWorkspace(const std::string&) override {}
  void CheckWorkspaceStatus(const std::string&) override {}
  void AddStatusHeaders(const std::string&, std::vector<std::pair<std::string, std::string>>&) override {}
  CodebaseStatus GetCodebaseStatus(const std::string&) override { return {}; }

 private:
  Providers providers_;
};

std::mutex g_tarvelMu;
std::shared_ptr<TarvelService> g_tarvel;

}  // namespace

std::shared_ptr<TarvelService> Init(Providers providers) {
  std::lock_guard lock(g_tarvelMu);
  if (!g_tarvel) g_tarvel = std::make_shared<idleTarvelService>(std::move(providers));
  return g_tarvel;
}

std::shared_ptr<TarvelService> Instance() {
  std::lock_guard lock(g_tarvelMu);
  return g_tarvel;
}

}  // namespace kemor::service::tarvel
