#include "chat/standin_deps.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/logging/logging.h"

namespace kemor::chat {

base::Status ApplyAskCodeChanges(const base::Context& ctx, const definition::CodeChangeApplyParams& params) {
  std::ifstream in(params.filePath, std::ios::binary);
  std::error_code ec;
  if (!in || !std::filesystem::is_regular_file(params.filePath, ec)) {
    base::Error err(fmt::format("read {}: {}", params.filePath, in ? "not a regular file" : std::strerror(errno)));
    common::logging::FromContext(ctx).Errorf("apply ask code change failed, read file {} error: {}", params.filePath, err);
    return base::Fail(err);
  }
  return base::Ok();
}

}  // namespace kemor::chat
