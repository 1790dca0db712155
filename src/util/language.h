#pragma once
// Languages by file name and the small per-language tables that go with a language name.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"

namespace kemor::util {

// The language name of a file (the key of per-language parsers, indexers and caches).
std::string GetLanguageByFilePath(std::string_view uri);
// The suffix chain used when the language table is not loaded.
std::string GetLanguageExtByFilePath(std::string_view uri, bool useOther);
std::string GetFileLanguageSuffix(std::string_view uri, bool useOther);
bool containsIgnoreCase(std::string_view fileName, std::string_view fileIdentifier);

// The language with its related languages.
std::unordered_set<std::string> GetRelateLanguage(const std::string& language);
// A compiled Java class path (inside an archive) as the path of its source file.
std::string GetNormFilePath(std::string_view filePath);
bool IsJavaCommonImport(std::string_view importContent);
bool IsGoCommonImport(std::string_view importContent);
std::unordered_set<std::string> GetIndexedImportSet(const base::Context& ctx, const std::string& lang,
                                                    const std::unordered_map<std::string, std::string>& importDefs);
// Index-queue priority by extension (80, 60 or 50) plus a random 0..9.
int GetFilePriority(std::string_view filePath);

// Built-in type names per language ("java", "go", "c/c++", "c-sharp", "python", "kotlin").
const std::unordered_map<std::string, std::unordered_set<std::string>>& LangDataTypes();
const std::unordered_map<std::string, std::vector<std::string>>& RelateLanguage();
const std::unordered_map<std::string, std::vector<std::string>>& LangCommonImportPrefixes();
const std::vector<std::string>& GoStdPackages();

}  // namespace kemor::util
