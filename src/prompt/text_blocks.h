#pragma once
// Text blocks that several prompt inputs and context layouts share.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::prompt {

// One line per entry: four spaces and the entry in double quotes, a comma after all but the last; the
// lines joined with "\n" (a JSON list between "[" and "]" lines).
std::string DependencyLines(const std::vector<std::string>& items);

// "<file_content path="p" start_line=s end_line=e>\n" (without the range when end is 0), the content and
// "\n</file_content>\n".
std::string FileContentBlock(std::string_view path, uint32_t startLine, uint32_t endLine, std::string_view content);

// "<片段n name=path#Ls-Le>\ncontent\n</片段n>" blocks numbered from 1 (without the range when the end line is
// 0), joined by blank lines.
template <class Chunk, class PathOf>
std::string FragmentBlocks(const std::vector<Chunk>& chunks, PathOf pathOf) {
  std::string out;
  int n = 0;
  for (const auto& c : chunks) {
    ++n;
    if (n > 1) out += "\n\n";
    if (c.EndLine != 0) {
      out += fmt::format("<片段{} name={}#L{}-L{}>\n", n, pathOf(c), c.StartLine, c.EndLine);
    } else {
      out += fmt::format("<片段{} name={}>\n", n, pathOf(c));
    }
    out += c.Content;
    out += '\n';
    out += fmt::format("</片段{}>", n);
  }
  return out;
}

}  // namespace kemor::prompt
