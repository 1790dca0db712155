#pragma once
// The one entry that turns a file into retrieval chunks: a splitter by language, oversized chunks cut
// again, every chunk stamped with its id, language and extension, and what is still too large dropped.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codesplitter/splitter/common/options.h"

namespace kemor::codesplitter::splitter {

// The Markdown splitter for "markdown" files, else the line splitter.
std::shared_ptr<common::Splitter> GetCodeSplitter(const std::string& workspacePath, const std::string& filePath,
                                                  const std::vector<common::Option>& opts);

base::Result<definition::SplitResult> SplitFile(const std::string& workspacePath, const std::string& filePath,
                                                std::string_view code, const std::vector<common::Option>& opts);

}  // namespace kemor::codesplitter::splitter
