#include "global/product/branding.h"

#include <map>

namespace kemor::global::product {
namespace {

const std::map<std::string, std::string, std::less<>>& Messages() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"cmd.name", "kemor"},
      {"cmd.short", "Kemor is an intelligent code assistant which makes your coding easy"},
      {"cmd.long", "Kemor is an intelligent code assistant which makes your coding easy"},
      {"version.prefix", "Kemor"},
      {"about.message", "Kemor is an intelligent code assistant which makes your coding easy"},
      {"start.short", "Start Kemor and serve"},
      {"start.long", "Start Kemor and serve"},
      {"start.comment", "Start kemor server"},
      {"start.service.log", "===== Starting kemor service ====="},
      {"home.path", "Kemor home: {}"},
      {"cache.path", "Kemor cache path: {}"},
      {"server.running", "Kemor running on {}({}, {}), pid: {}"},
  };
  return m;
}

class BrandingSupporter : public BrandingHandler {
 public:
  std::string GetMessageText(std::string_view key, const std::vector<std::string>& args) const override {
    auto it = Messages().find(key);
    if (it == Messages().end()) return "";
    std::string msg = it->second;
    if (msg.empty()) return msg;
    for (const auto& a : args) {
      size_t pos = msg.find("{}");
      if (pos == std::string::npos) break;
      msg.replace(pos, 2, a);
    }
    return msg;
  }
};

}  // namespace

const BrandingHandler& GetBranding() {
  static const BrandingSupporter defaultBranding;
  return defaultBranding;
}

}  // namespace kemor::global::product
