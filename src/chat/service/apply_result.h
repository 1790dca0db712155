#pragma once
// What a local apply hands back: the new file text, its parts, an error and the error's text.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kemor::chat::service {

struct ApplyResult {
  std::string content;
  // The pieces the content was stitched from (unchanged stretches and applied snippets, or the content
  // alone).
  std::vector<std::string> parts;
  std::optional<base::Error> err;
  // Messages for the model; may be set while err is not (some blocks failed, others applied).
  std::string errorMsg;
};

}  // namespace kemor::chat::service
