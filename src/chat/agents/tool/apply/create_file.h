#pragma once
// create_file: writes a whole file through the working space. A call whose arguments were cut at the
// model's length limit writes what arrived and tells the model how to continue; with the append switch on,
// a later call with `append` adds the rest after checking that the file still ends where the model thinks.

#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::apply {

struct CreateFileRequest {
  std::string FilePath;
  std::string FileContent;
  std::string Explanation;
  bool Append = false;
  std::string ContinuationContext;
  bool LengthLimit = false;  // not serialised: the extra value "length_limit"
  EditCallContext Call;      // not serialised
  KEMOR_FIELDS(io("file_path", s.FilePath); io("file_content", s.FileContent); io("explanation", s.Explanation);
               io("append", s.Append); io("continuation_context", s.ContinuationContext);)
};
KEMOR_RECORD(CreateFileRequest);

struct CreateFileConfig {
  std::string SessionId;
  std::string RequestId;
  std::string ExplanationDesc;
  std::vector<std::string> FilePathWhitelist;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateFileTool(const CreateFileConfig& config);
// The same tool described by the caller's info; a null info gives NewCreateFileTool.
base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomCreateFileTool(const CreateFileConfig& config,
                                                                          std::shared_ptr<kit::ToolInfo> info);

// The model's text of a finished call; appendEnabled is the append switch.
std::string CreateFileOutputText(const EditFileResponse& resp, bool appendEnabled);

}  // namespace kemor::chat::agents::tool::apply
