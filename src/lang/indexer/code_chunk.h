#pragma once
// One retrieval chunk of code or wiki text: what the splitters make, the indexes store and the search
// tools hand out.
#include <cstdint>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::lang::indexer {

struct CodeChunk {
  std::string FilePath;
  std::string FileName;
  uint32_t StartLine = 0;  // 0-based
  uint32_t EndLine = 0;
  std::string Type;    // "file", "method", "code", "symbol", "wiki", ...
  std::string Source;  // "wiki" for wiki chunks
  std::string WikiId;
  std::string WikiTitle;
  std::string WikiSubtitle;
  std::string Id;
  std::string Content;
  uint32_t StartOffset = 0;  // bytes from the start of the file, end excluded
  uint32_t EndOffset = 0;
  std::string IndexContent;
  std::string IndexFocus;
  std::string DocType;
  std::string CodeCategory;
  std::string Language;
  std::string FileExtension;
  int32_t CommentStartLine = 0;
  double Score = 0;
  std::vector<std::string> Sources;
  KEMOR_FIELDS(io.opt("id", s.Id); io("content", s.Content); io.opt("file_path", s.FilePath); io.opt("file_name", s.FileName);
               io.opt("start_offset", s.StartOffset); io.opt("end_offset", s.EndOffset); io.opt("start_line", s.StartLine);
               io.opt("end_line", s.EndLine); io("type", s.Type); io.opt("index_content", s.IndexContent);
               io.opt("index_focus", s.IndexFocus); io.opt("doc_type", s.DocType); io.opt("code_category", s.CodeCategory);
               io.opt("language", s.Language); io.opt("file_extension", s.FileExtension);
               io.opt("comment_start_line", s.CommentStartLine); io.opt("score", s.Score); io.opt("source", s.Source);
               io("sources", s.Sources); io.opt("wiki_id", s.WikiId); io.opt("wiki_title", s.WikiTitle);
               io.opt("wiki_subtitle", s.WikiSubtitle);)
};
KEMOR_RECORD(CodeChunk);

}  // namespace kemor::lang::indexer
