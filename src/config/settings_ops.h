#pragma once
// Settings operations of the settings handlers, the agents and the network code, all on the
// process-wide settings store.

#include <string>
#include <string_view>

#include "config/records/settings_records.h"
#include "config/user_config.h"

namespace kemor::config {

records::ConfigUpdateResult UpdateGlobalConfig(const records::GlobalConfigParam& p);
records::ConfigUpdateResult AppendCommandAllowListConfig(const records::ConfigCommandListParam& p);
records::ConfigUpdateResult RemoveCommandAllowListConfig(const records::ConfigCommandListParam& p);
records::ConfigUpdateResult AppendCommandDenyListConfig(const records::ConfigCommandListParam& p);
records::ConfigUpdateResult RemoveCommandDenyListConfig(const records::ConfigCommandListParam& p);
records::ConfigUpdateResult UpdateEndpointConfig(const records::ConfigEndpointParam& p);

bool GetAskModeUseTools();
bool GetEditFileTool();
std::string GetShortLanguage(const Config& c);
records::GlobalConfigParam ToGlobalConfigParam(const Config& c);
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
