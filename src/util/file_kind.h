#pragma once
// What kind of file a path is: binary or text, small or large, front-end, document, known text.
// Answers for a path are cached (by its full path, least recently used dropped first) until its
// modification time changes; a cached entry answers only the flags that were actually computed for it.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util {

inline constexpr int64_t IndexSmallFileLimitSize = 10;
inline constexpr int64_t IndexLargeFileLimitSize = 1048576;
inline constexpr int64_t LargeFileLimitSize = 10485760;

struct IndexFileInfo {
  bool IsLarge = false;
  bool IsSmall = false;
  bool IsBinary = false;
  bool operator==(const IndexFileInfo&) const = default;
};

// fileInfo, when given, is the file's status (size, modification time, folder flag).
IndexFileInfo IsIndexFile(const std::string& path, const struct stat* fileInfo = nullptr);
// The same answer for a file of `size` bytes whose first bytes (up to 4096, or all) are `head`, without the cache.
IndexFileInfo ClassifyIndexFile(std::string_view path, int64_t size, std::string_view head);
base::Result<bool> IsBinaryFromPath(const std::string& path, const struct stat* fileInfo = nullptr);
bool IsLargeFileByPath(const std::string& filePath, const struct stat* fileInfo = nullptr);

bool IsBinaryFromBytes(std::string_view data);
// One of the first three lines is longer than 2048 bytes.
bool IsLargeFromBytes(std::string_view content);
bool IsNeedFilterContent(std::string_view content);
bool hasBinaryMagicBytes(std::string_view data);

bool IsKnownTextFile(std::string_view path);
bool isBinaryByExtension(std::string_view path);
bool isFrontendFile(std::string_view path);
bool IsDocumentOrArchiveFile(std::string_view filePath);
// The text from the last "." after the last "/", the dot included; empty when the last component has none.
std::string_view FileExtension(std::string_view path);
// ASCII lower case.
std::string LowerASCII(std::string_view s);
// Lower-cased last "."-separated part of the whole path, or empty.
std::string GetFileType(std::string_view path);
// The file name up to its first ".".
std::string GetFileNameWithoutExt(std::string_view filePath);

// The cache key of a path: its absolute, lexically cleaned form (the path as given when that fails).
std::string getPathCacheKey(const std::string& path);

// The classification cache keeps at most this many paths, dropping the least recently used.
inline constexpr size_t kFileIndexCacheLimit = 65536;
// Entries held now.
size_t FileIndexCacheSize();
// Stores a classification known from elsewhere (a stored tree's file bits for an unchanged file) for the
// file's current status, unless the cache already holds the path.
void RememberIndexFileInfo(const std::string& path, const struct stat& fileInfo, bool isLarge, bool isBinary);

}  // namespace kemor::util
