#pragma once
// The agent method groups: chat methods first, then the tool-call methods.
namespace kemor::core::api::agent {

// Registers the agent methods, once at start-up.
void InitHandlers();

}  // namespace kemor::core::api::agent
