#pragma once
// The engine's message localisation: a key and a language in, the text out. Two catalogues answer: the
// engine's own built-in one and the module catalogue kept in <cache>/i18n, which starts as the module's
// built-in copy and is refreshed from the download host every five minutes; the refreshed one wins.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "i18n/types/types.h"

namespace kemor::i18n::manager {
class Manager;
}

namespace kemor::core::locale {

using Arg = i18n::types::Arg;

inline constexpr std::string_view kResourcePath = "/release/public/resources/i18n";

// Creates both managers and starts the refresh task; a manager that exists stays as it is.
void Initialize();
// The text of key in language ("en..." -> English, anything else Chinese), or the key itself.
std::string Localize(const std::string& key, const std::string& language, std::span<const Arg> args = {});

// "en_US" for a language beginning with "en", else "zh_CN".
std::string MapLanguage(std::string_view language);
// The catalogue's base address on the download host (a host without scheme is reached over https).
std::string BaseURL();
// The base address joined with "metadata.json".
std::string MetadataURL(const std::string& base);

// For tests: the managers (null when absent), a callback after each dump of the refreshed catalogue,
// and a reset that drops both managers and stops the refresh task.
std::shared_ptr<i18n::manager::Manager> OldManagerForTest();
std::shared_ptr<i18n::manager::Manager> NewManagerForTest();
void SetDumpObserverForTest(std::function<void(const base::Status&)> observer);
void ResetForTest();

}  // namespace kemor::core::locale
