#include "prompt/text_blocks.h"

namespace kemor::prompt {

std::string DependencyLines(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += "    \"";
    out += items[i];
    out += '"';
    if (i + 1 < items.size()) out += ',';
  }
  return out;
}

std::string FileContentBlock(std::string_view path, uint32_t startLine, uint32_t endLine, std::string_view content) {
  std::string out = endLine != 0
                        ? fmt::format("<file_content path=\"{}\" start_line={} end_line={}>\n", path, startLine, endLine)
                        : fmt::format("<file_content path=\"{}\">\n", path);
  out += content;
  out += "\n</file_content>\n";
  return out;
}

}  // namespace kemor::prompt
