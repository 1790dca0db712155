#pragma once
// Files compiled into the program by the embedding build step.
#include <span>
#include <string_view>

namespace kemor::i18n {

struct EmbeddedText {
  std::string_view key;   // the file's name without extension
  std::string_view path;  // the path inside the file set ("resources/en_US.properties")
  std::string_view text;  // the file's bytes
};

// The module's catalogue files.
std::span<const EmbeddedText> ModuleResourceFiles();
// The engine's own small catalogue files.
std::span<const EmbeddedText> EngineLocaleFiles();

}  // namespace kemor::i18n
