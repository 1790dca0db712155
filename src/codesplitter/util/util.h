#pragma once
// Chunk ids and the language of a file by its path.
#include <string>
#include <string_view>

#include "util/language.h"

namespace kemor::codesplitter::util {

// 64 lowercase hex digits of SHA-256 over the path's bytes followed by the content's; the indexes store it.
std::string GetChunkId(std::string_view filePath, std::string_view content);

// The language named by the path's (lower-cased) suffix; else GetFileLanguageSuffix of the lower-cased path.
std::string GetLanguageByFilePath(std::string_view uri, bool useOther);

using ::kemor::util::containsIgnoreCase;
using ::kemor::util::GetFileLanguageSuffix;

// The extension after the last "." of the last path element, without the dot, as written.
std::string FileExtension(std::string_view filePath);
// The last element of a path, trailing separators ignored; "." for an empty path.
std::string BaseName(std::string_view filePath);

// text.find(needle, from), quicker where the needle's first byte is common in the text (line feeds,
// tabs): candidates must match its first two bytes.
size_t Find(std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace kemor::codesplitter::util
