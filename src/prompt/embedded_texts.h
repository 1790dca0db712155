#pragma once
// The template texts compiled into the program (generated at build time from src/prompt/templates).
#include <span>
#include <string_view>

namespace kemor::prompt {

struct EmbeddedText {
  std::string_view key;   // the template key: the file's name without ".txt"
  std::string_view path;  // the source path the store names it by ("prompt/coder_agent_system_prompt.txt")
  std::string_view text;  // the template text; for the agent store of a release build, sealed and base64
};

// The plain store's texts.
std::span<const EmbeddedText> PlainTexts();
// The agent store's texts.
std::span<const EmbeddedText> AgentTexts();
// The agent store's texts sealed as a release build carries them (built into the tests only).
std::span<const EmbeddedText> SealedAgentTexts();

}  // namespace kemor::prompt
