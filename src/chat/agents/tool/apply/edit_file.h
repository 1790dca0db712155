#pragma once
// edit_file: applies a sketch of a change ("// ... existing code ..." for unchanged stretches) to an
// existing file through the working space's model-based apply.

#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::apply {

struct EditFileRequest {
  std::string FilePath;
  std::string CodeEdit;
  std::string Language;
  std::string Explanation;
  EditCallContext Call;  // not serialised
  KEMOR_FIELDS(io("file_path", s.FilePath); io("code_edit", s.CodeEdit); io("language", s.Language);
               io("explanation", s.Explanation);)
};
KEMOR_RECORD(EditFileRequest);

struct EditFileConfig {
  std::string SessionId;
  std::string RequestId;
  std::string ExplanationDesc;
  std::vector<std::string> FilePathWhitelist;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewEditFileTool(const EditFileConfig& config);
// The same tool described by the caller's info; a null info gives NewEditFileTool.
base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomEditFileTool(const EditFileConfig& config,
                                                                        std::shared_ptr<kit::ToolInfo> info);

std::string EditFileOutputText(const EditFileResponse& resp);

}  // namespace kemor::chat::agents::tool::apply
