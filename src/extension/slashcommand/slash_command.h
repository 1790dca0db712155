#pragma once
// temporary: replaced by the real package (agent customisation). A slash command as the chat chains
// pass it, and the reading of the client's raw command objects.
#include <any>
#include <memory>
#include <string>
#include <vector>

namespace kemor::extension::slashcommand {

struct SlashCommand {
  std::string Name;
};

// One command per element that is a JSON object (held as nlohmann::ordered_json); other elements
// are skipped with a warning. Names lose their zero-width characters.
std::vector<std::shared_ptr<SlashCommand>> ParseSlashCommandFromInterface(const std::vector<std::any>& raw);

}  // namespace kemor::extension::slashcommand
