#pragma once
// Remote A/B templates: the service publishes template texts in two groups, each with a version, and a
// checksum of the whole; a heartbeat that carries a new checksum makes the engine fetch and install them
// in the remote overlay, where they take precedence over the built-in texts.
#include <map>
#include <string>

#include "util/record.h"

namespace kemor::prompt {

struct PromptObject {
  std::string Prompt;
  KEMOR_FIELDS(io("prompt", s.Prompt);)
};
KEMOR_RECORD(PromptObject);

struct AgentConfig {
  std::string Version;
  std::map<std::string, PromptObject> Prompts;
  KEMOR_FIELDS(io("version", s.Version); io("prompts", s.Prompts);)
};
KEMOR_RECORD(AgentConfig);

struct RemoteABTestResponse {
  std::string Checksum;
  AgentConfig AskAgent;
  AgentConfig CommonAgent;
  KEMOR_FIELDS(io("checksum", s.Checksum); io("askAgent", s.AskAgent); io("commonAgent", s.CommonAgent);)
};
KEMOR_RECORD(RemoteABTestResponse);

// True when checksum differs from the installed configuration's (always before the first install).
bool IsUpdateRequired(const std::string& checksum);

// Fetches the configuration from the model service and installs it; every failure ends in a log line
// and leaves the overlay and the checksum as they were. A text that does not parse is skipped (named in
// the log), the others are installed, and the checksum is not stored, so a later heartbeat fetches again.
void UpdateRemoteTemplate();

// Installs each prompt of the group under its key with the group's version; false when a text did not
// parse (the others are installed).
bool registerAgentConfigs(const AgentConfig& config);

// The heartbeat's check: refreshes the templates when the checksum is new.
void CheckRemoteTemplates(const std::string& checksum);

}  // namespace kemor::prompt
