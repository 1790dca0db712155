#pragma once
// Settings operations of the settings handlers, the agents and the network code, all on the
// process-wide settings store.

#include <string>
#include <string_view>

#include "definition/settings_records.h"
#include "config/user_config.h"

namespace kemor::config {

// On failure `reason` (when given) receives the store's message.
definition::ConfigUpdateResult UpdateGlobalConfig(const definition::GlobalConfigParam& p, std::string* reason = nullptr);
definition::ConfigUpdateResult AppendCommandAllowListConfig(const definition::ConfigCommandListParam& p, std::string* reason = nullptr);
definition::ConfigUpdateResult RemoveCommandAllowListConfig(const definition::ConfigCommandListParam& p, std::string* reason = nullptr);
definition::ConfigUpdateResult AppendCommandDenyListConfig(const definition::ConfigCommandListParam& p, std::string* reason = nullptr);
definition::ConfigUpdateResult RemoveCommandDenyListConfig(const definition::ConfigCommandListParam& p, std::string* reason = nullptr);
definition::ConfigUpdateResult UpdateEndpointConfig(const definition::ConfigEndpointParam& p);

bool GetAskModeUseTools();
bool GetEditFileTool();
std::string GetShortLanguage(const Config& c);
definition::GlobalConfigParam ToGlobalConfigParam(const Config& c);
std::string GetProxyUrl();
bool CheckHttpProxyValid(std::string_view url);

// Command lists. The allow list keeps whole commands (blanks collapsed); the deny list keeps first
// words. Removing entries leaves the others as they are.
std::string mergeAllowList(const std::string& current, const std::vector<std::string>& commands);
std::string removeAllowList(const std::string& current, const std::vector<std::string>& commands);
std::string mergeDenyList(const std::string& current, const std::vector<std::string>& commands);
std::string removeDenyList(const std::string& current, const std::vector<std::string>& commands);
// Whether a command line is covered by an allow-list entry: the entry's words are the first words
// of the command ("npm install" covers "npm install x", not "npm run x").
bool CommandListMatches(const std::string& list, std::string_view command);

}  // namespace kemor::config
