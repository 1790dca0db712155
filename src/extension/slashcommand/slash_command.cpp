#include "extension/slashcommand/slash_command.h"

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"

namespace kemor::extension::slashcommand {

namespace {

std::string StripZeroWidth(std::string s) {
  for (const char* zw : {"\u200b", "\u200c", "\u200d", "\u2060", "\ufeff"}) {
    for (size_t at = s.find(zw); at != std::string::npos; at = s.find(zw)) s.erase(at, std::string_view(zw).size());
  }
  return s;
}

}  // namespace

std::vector<std::shared_ptr<SlashCommand>> ParseSlashCommandFromInterface(const std::vector<std::any>& raw) {
  std::vector<std::shared_ptr<SlashCommand>> out;
  for (const auto& v : raw) {
    const auto* j = std::any_cast<nlohmann::ordered_json>(&v);
    if (j == nullptr || !j->is_object()) {
      common::logging::Default().Warn("skip slash command that is not an object");
      continue;
    }
    auto cmd = std::make_shared<SlashCommand>();
    auto it = j->find("name");
    if (it != j->end() && it->is_string()) cmd->Name = StripZeroWidth(it->get<std::string>());
    out.push_back(std::move(cmd));
  }
  return out;
}

}  // namespace kemor::extension::slashcommand
