#pragma once
// The chunk a file splitter makes, with its place in the file.
#include <cstdint>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::codesplitter::definition {

// Byte offsets from the start of the file (end excluded) and lines counted from 0.
struct ChunkPosition {
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  bool operator==(const ChunkPosition&) const = default;
};

// The position's keys stand in the chunk's own object.
struct Chunk : ChunkPosition {
  std::string Id;
  std::string FileName;
  std::string FilePath;
  std::string Content;
  std::string Language;
  std::string FileExtension;
  std::string Focus;  // Markdown: the headings above the chunk, one per line
  KEMOR_FIELDS(io("id", s.Id); io("file_name", s.FileName); io("file_path", s.FilePath); io("content", s.Content);
               io("language", s.Language); io("file_extension", s.FileExtension); io("focus", s.Focus);
               io("start_offset", s.StartOffset); io("end_offset", s.EndOffset); io("start_line", s.StartLine);
               io("end_line", s.EndLine);)
};
KEMOR_RECORD(Chunk);

struct SplitResult {
  std::vector<Chunk> Chunks;
};

}  // namespace kemor::codesplitter::definition
