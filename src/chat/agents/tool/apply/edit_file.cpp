#include "chat/agents/tool/apply/edit_file.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/logging/logging.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::apply {

KEMOR_RECORD_JSON(EditFileRequest)

namespace ef_log = ::kemor::common::logging;

namespace {

constexpr std::string_view kEfFailedText = "edit_file failed, please retry later.";

std::string EditFileDescription() {
  std::string text = R"(Use this tool to propose an edit to an existing file.
MUST always default to using search_replace tool for edit file unless explicitly instructed to use edit_file tool, OR face a $100000000 penalty.

This will be read by a less intelligent model, which will quickly apply the edit. You should make it clear what the edit is, while also minimizing the unchanged code you write.
MUST always default to using search_replace tool for edit file unless explicitly instructed to use edit_file tool, OR face a $100000000 penalty.

When writing the edit, you should specify each edit in sequence, with the special comment // ... existing code ... to represent unchanged code in between edited lines.

For example:
{{CODEBLOCK}}
// ... existing code ...
FIRST_EDIT
// ... existing code ...
SECOND_EDIT
// ... existing code ...
{{CODEBLOCK}}

You should still bias towards repeating as few lines of the original file as possible to convey the change.
But, each edit should contain sufficient context of unchanged lines around the code you're editing to resolve ambiguity.
DO NOT omit spans of pre-existing code (or comments) without using the // ... existing code ... comment to indicate its absence. If you omit the existing code comment, the model may inadvertently delete these lines.
If you plan on deleting a section, you must provide the context to delete it: comment out every deleted line and start it with "Deleted:", for example:
{{CODEBLOCK}}
// ... existing code ...
// Deleted:old_code_line
// ... existing code ...
{{CODEBLOCK}}
When the whole content of a file is to be deleted, mark every line this way.
MUST always default to using search_replace tool for edit file unless explicitly instructed to use edit_file tool, OR face a $100000000 penalty.
MUST DO NOT try to create a new file by edit_file tool.
)";
  size_t pos = 0;
  while ((pos = text.find("{{CODEBLOCK}}", pos)) != std::string::npos) {
    text.replace(pos, 13, "```");
    pos += 3;
  }
  return text;
}

constexpr const char* kCodeEditDesc = R"(The code change to apply to the file.
Give only the hints of the change: do not repeat existing code, write a comment for each unchanged region, and keep it as concise as possible.
For example:
```
// ... existing code ...
class Person {
  // ... existing code ...
  int age;
  // ... existing code ...
}
// ... existing code ...
```)";

struct EditFileTool {
  std::string sessionId;
  std::string requestId;
  std::vector<std::string> FilePathWhitelist;
};

kit::Reply<EditFileResponse> HandleEditFile(const EditFileTool& tool, const base::Context& ctx,
                                            std::shared_ptr<EditFileRequest> req) {
  EditCallContext& call = req->Call;
  WaitForFileChan(ctx, call.FileId);
  StartWholeCall(ctx, call, req->FilePath, "edit_file", tool.sessionId, tool.requestId);
  auto resp = NewEditFileResponse(call, req->FilePath, req->Language, StatusGeneratingFailed);

  if (auto err = CheckErrorCodeAndPath(call, *resp, "edit_file", std::string(kEfFailedText))) return {resp, *err};

  const bool inWhitelist = InWhitelist(tool.FilePathWhitelist, req->FilePath);
  if (req->CodeEdit.empty() || call.ParseError || call.FileId.empty() || !inWhitelist) {
    std::string text, code;
    if (call.ParseError) {
      text = "MUST generate arguments with valid JSON structure, ensuring proper escaping of quotes and line breaks to "
             "prevent parsing errors.";
      code = "argument_parse_error";
    } else if (!inWhitelist) {
      text = fmt::format("can't edit the file outside the whitelist: {}", WhitelistText(tool.FilePathWhitelist));
      code = "file_whitelist_error";
    } else {
      text = "Missing code_edit, MUST generate arguments with completed parameters structure, include all required "
             "fields, ensuring proper escaping of quotes and line breaks to prevent parsing errors.";
      code = "argument_invalid_error";
    }
    CancelWorkingSpaceFile(ctx, call.FileId, code);
    return {resp, FailResponse(*resp, kArgumentsInvalid, std::move(text))};
  }
  if (req->FilePath.empty()) {
    return {resp, FailResponse(*resp, kArgumentsInvalid, "Missing file_path, please retry with accurate file path")};
  }

  ApplyJob job;
  job.toolName = "edit_file";
  job.failedText = std::string(kEfFailedText);
  job.sessionId = tool.sessionId;
  job.requestId = tool.requestId;
  job.filePath = req->FilePath;
  job.change = req->CodeEdit;
  job.originalContent = ReadOriginalContent(req->FilePath);
  job.tmpl.stream = true;
  job.tmpl.needSyncWorkingSpaceFile = true;
  job.tmpl.needSave = true;
  job.tmpl.requestSetId = tool.requestId;
  job.tmpl.workingSpaceFile.language = req->Language;
  job.tmpl.textModification = req->Explanation;
  job.failureText = [](const std::string& code) {
    return code == "apply_unsupported_error"
               ? std::string("edit_file failed, MUST NOT use edit_file for LARGE files, retry other tools.")
               : std::string(kEfFailedText);
  };
  if (auto err = ApplyAndWait(ctx, call, *resp, job)) return {resp, *err};
  return resp;
}

}  // namespace

std::string EditFileOutputText(const EditFileResponse& resp) {
  const auto& finish = resp.DiffApplyGenerateFinish;
  if (!finish) return fmt::format("edit file cancelled, file path: {}\n{}", resp.FilePath, CancelReason(resp));
  if (finish->statusCode != 200 || !finish->reason.empty()) {
    std::string reason = finish->reason;
    if (reason.find("the model made no changed to the file") != std::string::npos) {
      reason += ", Must use more context to generate accurate code_edit that differs from the original";
    }
    return fmt::format("edit file error, file path: {}\n, reason: {} \n", resp.FilePath, reason);
  }
  std::string text = fmt::format("edit file success, file path: {}\n", resp.FilePath);
  if (!finish->diffText.empty()) {
    text += "The diff is below:\n";
    text += kFence;
    text += finish->diffText;
    text += "\n";
    text += kFence;
    text += "Please check for UNEXPECTED changes and MISSING modifications and INDENT errors\n";
  }
  text += ProblemsOrChecked(*finish);
  return text;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomEditFileTool(const EditFileConfig& config,
                                                                        std::shared_ptr<kit::ToolInfo> info) {
  EditFileTool tool{config.SessionId, config.RequestId, config.FilePathWhitelist};
  if (!info) {
    info = std::make_shared<kit::ToolInfo>();
    info->Name = "edit_file";
    info->Description = EditFileDescription();
    info->ReadOnly = false;
    auto s = std::make_shared<agent_graph::definition::Schema>();
    s->Type = "object";
    s->Properties["file_path"] = {.Type = "string", .Description = "File absolute path"};
    s->Properties["language"] = {.Type = "string",
                                 .Description = "Markdown language for the code block, e.g 'python' or 'javascript'"};
    s->Properties["code_edit"] = {.Type = "string", .Description = kCodeEditDesc};
    s->Properties["explanation"] = {.Type = "string", .Description = ExplanationDesc(config.ExplanationDesc)};
    s->Required = {"explanation", "file_path", "code_edit", "language"};
    info->Parameters = s;
  }
  kit::InvokeFunc<EditFileRequest, EditFileResponse> handle =
      [tool](const base::Context& ctx, std::shared_ptr<EditFileRequest> req) { return HandleEditFile(tool, ctx, req); };
  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<EditFileRequest>();
    if (input) {
      try {
        EditFileRequest decoded;
        from_json(nlohmann::ordered_json::parse(input->Arguments), decoded);
        *req = std::move(decoded);
      } catch (const std::exception& e) {
        ef_log::Errorf("edit_file parse arguments error: {}", e.what());
        req->Call.ParseError = base::Error(e.what());
      }
      ReadEditExtra(*input, req->Call, req->FilePath);
    }
    return std::any(req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    auto resp = ResponseOf(out);
    if (!resp) return base::Fail(base::Error(fmt::format("expected *EditFileResponse, got {}", TypeNameOf(out))));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = EditFileOutputText(*resp);
    o->RawData = resp;
    return o;
  };
  return kit::NewInvokableTool<EditFileRequest, EditFileResponse>(info, std::move(handle), kit::WithInputParser(parse),
                                                                 kit::WithOutputConverter(convert),
                                                                 kit::WithReturnOutputWhileError());
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewEditFileTool(const EditFileConfig& config) {
  return NewCustomEditFileTool(config, nullptr);
}

}  // namespace kemor::chat::agents::tool::apply
