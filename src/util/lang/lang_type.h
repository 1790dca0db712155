#pragma once
// The language type table: file names to language names, filled from the built-in language
// document when the program starts and only read afterwards.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace kemor::util::lang {

class LangTypeSet {
 public:
  // Fills the maps from a language document; a decoding error leaves the table untouched.
  base::Status ReadJson(std::string_view jsonStr);
  // The language of a file name.
  std::string GetLanguages(std::string_view fileName) const;
  bool IsValid() const { return !ExtToLang.empty() && !PrefixToLang.empty(); }
  void AddExtension(const std::string& lang, const std::string& ext);
  void AddPrefix(const std::string& lang, const std::string& prefix);

  std::unordered_map<std::string, std::string> ExtToLang;
  std::unordered_map<std::string, std::vector<std::string>> LangToExts;
  std::unordered_map<std::string, std::string> PrefixToLang;
};

inline LangTypeSet NewLangTypeSet() { return LangTypeSet(); }
// A table filled from the built-in document (a parse failure is logged; the table stays empty).
LangTypeSet BuildLangTypeSet();
// The process-wide table.
const LangTypeSet& LangTypeMapping();

bool isVscodeUntitled(std::string_view uri);

}  // namespace kemor::util::lang
