#pragma once
// Everyday file helpers: reading as UTF-8 whatever the encoding, bounded reads, writes and
// appends, copies, line ranges, log shortening, line-numbered text, existence tests, gzip and
// JSON files.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::util {

// The whole file; a folder gives the error "is dir".
base::Result<std::string> GetFileContent(const std::string& filePath);

struct BOMInfo {
  bool found = false;
  std::string name;  // "UTF-32 LE", "UTF-32 BE", "UTF-8", "UTF-16 LE", "UTF-16 BE"
  size_t length = 0;
};
BOMInfo DetectBOM(std::string_view data);

struct Utf8FileContent {
  std::string data;
  std::optional<base::Error> err;  // the read error, if any
  std::string encoding;            // the encoding converted from; empty when none was needed
  bool converted = true;           // false only when no decoding gave acceptable text
};
// Reads a file as UTF-8: byte order mark dropped, then (for the share of reads set by the flag
// "file.operate.utf8.rate") a declared or sniffed charset, then GBK, GB18030 and Big5 in turn.
Utf8FileContent GetUtf8FileContent(const std::string& filePath);

// Decodes data from `encoding` (an iconv name) to UTF-8.
base::Result<std::string> tryConvertEncoding(std::string_view data, const std::string& encoding);

struct CharsetGuess {
  std::string name;  // "utf-8", "utf-16le", "windows-1252", a declared label...
  bool certain = false;
};
// The HTML encoding sniff over the first 1024 bytes: byte order mark (certain), a meta charset
// declaration, UTF-8 when high bytes form valid UTF-8, else windows-1252.
CharsetGuess DetermineCharset(std::string_view data);

// One read of at most maxReadSize bytes (16384 when <= 0).
base::Result<std::string> ReadFileContentByFilePath(const std::string& filePath, int64_t maxReadSize);
// At most charLimit characters; invalid bytes become U+FFFD.
base::Result<std::string> ReadLimitedChars(const std::string& filePath, int charLimit);

base::Status CopyDir(const std::string& srcDir, const std::string& dstDir);
// Copies and flushes to disk; copying a file onto itself leaves it untouched.
base::Status CopyFile(const std::string& src, const std::string& dst);
// Creates missing parent folders, then creates or truncates the file with content.
base::Status NewFile(const std::string& filePath, std::string_view content);
// Whether a file could be created at filePath; leaves no folder behind.
bool CanNewFile(const std::string& filePath);
base::Status mkdirAllWithRecord(const std::string& path, unsigned perm, std::vector<std::string>& createdDirs);
void clearDirs(const std::vector<std::string>& createdDirs);
base::Status AppendToFileBuffered(const std::string& filename, std::string_view content);

// Lines startLine..endLine (0-based, inclusive) joined by line feeds, clamped to the text.
std::string GetCodeRange(std::string_view content, int startLine, int endLine);
std::string GetCodeRangeFromLines(const std::vector<std::string>& lines, int startLine, int endLine);
std::string ReplaceFileWithSpecificLines(std::string_view fileContent, int startLine, int endLine,
                                         std::string_view replaceCode);
// Keeps the newest lines of a file within targetSize bytes (never empties a file whose last line
// alone is too long: that line is kept). Rewrites through a temporary file and a rename.
base::Status TailTruncateFileByLines(const std::string& file, int64_t targetSize);

// "%6d→text\n" per line, numbered from startLine; the content unchanged when its line count is not
// endLine - startLine + 1.
std::string FormatContentWithLineNumbers(std::string_view fileContent, int64_t startLine, int64_t endLine);
std::string FormatContentWithSimpleLineNumbers(std::string_view fileContent);

bool FileExists(const std::string& filename);
bool IsDir(const std::string& filename);
bool DirExists(const std::string& filename);
base::Result<bool> Exists(const std::string& filename);

base::Result<std::string> CompressGzip(std::string_view data);

template <class T>
base::Result<T> ReadJsonFile(const std::string& filePath) {
  auto content = GetFileContent(filePath);
  if (!content) return base::Fail(content.error());
  try {
    return nlohmann::json::parse(*content).get<T>();
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

// Splits at every line feed (a final line feed gives a final empty piece).
std::vector<std::string> SplitLines(std::string_view s);

}  // namespace kemor::util
