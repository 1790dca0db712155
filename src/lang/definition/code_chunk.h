#pragma once
// A retrieved chunk of source code.
#include <cstdint>
#include <string>

#include "util/record.h"
#include "util/texttemplate/template.h"

namespace kemor::lang::definition {

struct CodeChunk {
  std::string Content;
  std::string FilePath;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;  // 0: no line range
  std::string Id;        // the index's chunk id; empty for chunks built on the fly
  KEMOR_FIELDS(io.opt("Id", s.Id); io("Content", s.Content); io("FilePath", s.FilePath); io("StartLine", s.StartLine);
               io("EndLine", s.EndLine);)
  KEMOR_TEMPLATE_FIELDS(f("Content", s.Content); f("FilePath", s.FilePath); f("StartLine", s.StartLine);
                        f("EndLine", s.EndLine);)
};
KEMOR_RECORD(CodeChunk);
KEMOR_TEMPLATE_RECORD(CodeChunk);

}  // namespace kemor::lang::definition
