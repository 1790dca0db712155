#pragma once
// delete_file: deletes one file as a reviewable change of the working space. The maker's editor deletes
// the file itself on the engine's file-edit event; with any other editor the engine removes it.

#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::apply {

struct DeleteFileRequest {
  std::string FilePath;
  std::string Explanation;
  EditCallContext Call;  // not serialised
  KEMOR_FIELDS(io("file_path", s.FilePath); io("explanation", s.Explanation);)
};
KEMOR_RECORD(DeleteFileRequest);

struct DeleteFileConfig {
  std::string SessionId;
  std::string RequestId;
  std::string ExplanationDesc;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewDeleteFileTool(const DeleteFileConfig& config);

std::string DeleteFileOutputText(const EditFileResponse& resp);

}  // namespace kemor::chat::agents::tool::apply
