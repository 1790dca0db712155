#pragma once
// Registers every method of the engine, once at start-up.
namespace kemor::core::api {

// Runs the registrars; a second call does nothing.
void Initialize();

}  // namespace kemor::core::api
