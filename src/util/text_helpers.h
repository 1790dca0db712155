#pragma once
// Small text utilities shared by the language parsers and prompt builders, and the Java keyword and
// primitive-type tables. Offsets and line lengths count code points; a line feed counts as one.

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util {

bool IsJavaKeyword(std::string_view word);
bool IsJavaPrimitiveType(std::string_view name);
// The boxed class of a primitive ("java.lang.Integer" for "int"); "" for anything else.
std::string JavaPrimitiveObject(std::string_view name);

bool ContainsEnglishOrChinese(std::string_view content);
std::string GetLineHeadString(std::string_view line, std::string_view cutChars);
std::vector<std::string> GetModuleSuffixPath(const std::string& moduleFullName);
std::string GetReverseFilePath(std::string_view filePath);
// (the part of target that source already ends with, the rest of target, whether there was one)
std::tuple<std::string, std::string, bool> CommonPrefixSuffix(std::string_view source, std::string_view target);
bool IsFirstRuneLowerCase(std::string_view s);
std::string TrimLeadingSpaces(std::string_view s);
std::string Indent(std::string_view s, std::string_view indentChar, int numIndents);
std::string ToCamelCase(const std::vector<std::string>& parts);
std::pair<std::string, std::string> GetFirstAndLastLine(std::string_view s);
base::Result<std::string> GetLineByOffset(std::string_view code, int offset, int lineOffset);
// (code without the line, that line's index, the removed line)
base::Result<std::tuple<std::string, int, std::string>> RemoveLineByOffset(std::string_view code, int offset);
std::string GetLineableFileContent(std::string_view content, int startNum, bool withEmptyLines);
std::set<std::string> InitPrimitiveType(const std::vector<std::string>& paths);

// Shared splitting helpers.
std::vector<std::string> SplitString(std::string_view s, std::string_view sep);
std::u32string ToRunes(std::string_view s);
std::string FromRunes(std::u32string_view r);

}  // namespace kemor::util
