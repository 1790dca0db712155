#include "chat/agents/tool/apply/create_file.h"

#include <fmt/format.h>

#include "chat/agents/tool/apply/create_file_append.h"
#include "chat/service/diff_apply.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "util/file_io.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::apply {

KEMOR_RECORD_JSON(CreateFileRequest)

namespace cf_log = ::kemor::common::logging;

namespace {

constexpr std::string_view kCfFailedText = "create_file failed, please retry later.";

constexpr const char* kCreateOverwriteIntro = "Use this tool to create a new file with content or modify existing files.";
constexpr const char* kCreateOnlyIntro = "Use this tool to create a new file with content. CAN NOT modify existing files.";

std::string CreateFileDescription(bool mayOverwrite, bool appendEnabled) {
  std::string text = mayOverwrite ? kCreateOverwriteIntro : kCreateOnlyIntro;
  text +=
      "\n\n## Parameters:\n"
      "1. `file_path`(required): The absolute path of the file to write.\n"
      "2. `file_content`(required): The whole content of the file.\n"
      "3. `add_last_line_newline`(optional): Whether to add a newline at the end of the file (default: true).\n";
  if (appendEnabled) {
    text +=
        "4. `append`(optional): Set to true to append content to an existing file created by a previous truncated "
        "create_file call.\n"
        "5. `continuation_context`(optional): The last 3 lines of the file, required when append is true.\n"
        "\nFor files too long for one call: write the first part normally, then for each further part read the last "
        "three lines of the file as `continuation_context` and call create_file again with `append` set to true.\n";
  }
  text +=
      "\n## Usage example:\n"
      "{\n"
      "  \"file_path\": \"/absolute/path/to/file\",\n"
      "  \"file_content\": \"the content of the file\",\n"
      "  \"add_last_line_newline\": true\n"
      "}\n"
      "\n## IMPORTANT:\n"
      "- Generate `file_path` first, before any other argument.\n"
      "- MUST LIMIT THE FILE CONTENT TO AT MOST 1000 LINES, OR face a $100000000 penalty. Add more content afterwards "
      "with `search_replace`.\n"
      "- NEVER write new files unless explicitly required.\n"
      "- NEVER create documentation files (*.md) or README files unless the user asks for them.\n";
  if (mayOverwrite) {
    text +=
        "- For existing files use `search_replace` first, except for a complete rewrite of at most 1000 lines.\n"
        "- ALWAYS prefer editing existing files.\n";
  }
  return text;
}

std::shared_ptr<agent_graph::definition::Schema> CreateFileSchema(bool appendEnabled, const std::string& explanation) {
  auto s = std::make_shared<agent_graph::definition::Schema>();
  s->Type = "object";
  s->Properties["file_path"] = {.Type = "string", .Description = "File absolute path"};
  s->Properties["file_content"] = {.Type = "string", .Description = "The content of the file"};
  s->Properties["add_last_line_newline"] = {.Type = "boolean", .Description = "Whether to add newline at end"};
  s->Properties["explanation"] = {.Type = "string", .Description = explanation};
  if (appendEnabled) {
    s->Properties["append"] = {.Type = "boolean",
                               .Description = "Set to true to append content to an existing file created by a previous "
                                              "truncated create_file call"};
    s->Properties["continuation_context"] = {
        .Type = "string",
        .Description = "The last 3 lines from the previous truncated create_file response. Required when append is "
                       "true, used to verify continuation position"};
  }
  s->Required = {"explanation", "file_path", "file_content"};
  return s;
}

std::string TrimTrailingLineFeeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string EscapeLineFeeds(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct CreateFileTool {
  std::string sessionId;
  std::string requestId;
  std::vector<std::string> FilePathWhitelist;
};

kit::Reply<EditFileResponse> HandleCreateFile(const CreateFileTool& tool, const base::Context& ctx,
                                              std::shared_ptr<CreateFileRequest> req) {
  EditCallContext& call = req->Call;
  // Every failure before the apply starts cancels the working-space file with its code.
  struct CancelOnFailure {
    const base::Context& ctx;
    const std::string& fileId;
    std::string code;
    bool done = false;
    ~CancelOnFailure() {
      if (!done) CancelWorkingSpaceFile(ctx, fileId, code);
    }
  } guard{ctx, call.FileId, ""};

  WaitForFileChan(ctx, call.FileId);
  // A call cut by the output limit streamed: without a file id its path came too late, which its text says.
  if (!req->LengthLimit) StartWholeCall(ctx, call, req->FilePath, "create_file", tool.sessionId, tool.requestId);
  auto resp = NewEditFileResponse(call, req->FilePath, "", StatusGeneratingFailed);

  if (!call.ErrorCode.empty()) {
    guard.code = call.ErrorCode;
  } else if (!call.PathValid.empty()) {
    guard.code = "argument_invalid_error";
  }
  if (auto err = CheckErrorCodeAndPath(call, *resp, "create_file", std::string(kCfFailedText))) return {resp, *err};

  const bool inWhitelist = InWhitelist(tool.FilePathWhitelist, req->FilePath);
  if (call.ParseError || call.FileId.empty() || !inWhitelist) {
    std::string text;
    if (call.FileId.empty() && req->LengthLimit) {
      text =
          "create_file failed, You must generate the following arguments first, before any others: [file_path]\n Use "
          "create_file again by using CURRENT file_content to AVOID regeneration, then use other tools to COMPLETE "
          "missing sections";
    } else if (call.ParseError) {
      text = "MUST generate arguments with valid JSON structure, ensuring proper escaping of quotes and line breaks to "
             "prevent parsing errors.";
    } else if (!inWhitelist) {
      text = fmt::format("can't create the file outside the whitelist: {}", WhitelistText(tool.FilePathWhitelist));
    } else {
      text = "MUST generate arguments with completed parameters structure, include all required fields, ensuring "
             "proper escaping of quotes and line breaks to prevent parsing errors.";
    }
    guard.code = call.ParseError ? "argument_parse_error" : (!inWhitelist ? "file_whitelist_error" : "argument_invalid_error");
    return {resp, FailResponse(*resp, kArgumentsInvalid, std::move(text))};
  }
  if (req->FilePath.empty()) {
    guard.code = "argument_invalid_error";
    return {resp, FailResponse(*resp, kArgumentsInvalid, "Missing file_path, please retry with accurate file path")};
  }

  const std::string original = ReadOriginalContent(req->FilePath);
  ApplyJob job;
  job.toolName = "create_file";
  job.failedText = std::string(kCfFailedText);
  job.sessionId = tool.sessionId;
  job.requestId = tool.requestId;
  job.filePath = req->FilePath;
  job.originalContent = original;
  job.tmpl.stream = true;
  job.tmpl.taskId = std::string(service::kTaskDiffApplyCopy);
  job.tmpl.needSyncWorkingSpaceFile = true;
  job.tmpl.needSave = true;
  job.logResult = true;

  if (req->Append && IsCreateFileAppendEnabled()) {
    cf_log::Infof("[create_file] Append mode enabled for file: {}", req->FilePath);
    resp->AppendMode = true;
    auto existing = getFileContentWithFallback(ctx, req->FilePath, tool.requestId);
    if (!existing) {
      guard.code = "tool_invoke_error";
      return {resp, FailResponse(*resp, kApplyFailed, fmt::format("Failed to read file for append: {}", existing.error().String()))};
    }
    if (!req->ContinuationContext.empty()) {
      const std::string tail = TrimTrailingLineFeeds(getLast3Lines(*existing));
      const std::string given = TrimTrailingLineFeeds(req->ContinuationContext);
      if (!tail.ends_with(given) && !given.ends_with(tail)) {
        guard.code = "content_match_error";
        return {resp, FailResponse(*resp, kArgumentsInvalid,
                                   "continuation_context mismatch, the file content has changed. Please read the file to "
                                   "get the latest content before retrying.")};
      }
    }
    const std::string merged = *existing + removeNoLines(req->FileContent).first;
    cf_log::Infof("[create_file] Append round, writing merged content to target: {}, lengthLimit: {}", req->FilePath,
                  req->LengthLimit);
    guard.done = true;
    job.change = merged;
    if (auto err = ApplyAndWait(ctx, call, *resp, job)) return {resp, *err};
    resp->LengthLimit = req->LengthLimit;
    resp->FinalContent = merged;
    return resp;
  }

  // A write over an existing file is refused while the roll-out does not allow create_file to overwrite:
  // the description alone does not keep the model from replacing a file it did not mean to.
  if (!::kemor::chat::util::GetConfigResult("create.file.enable.write.rate", "client", true) &&
      ::kemor::util::FileExists(req->FilePath)) {
    guard.code = "argument_invalid_error";
    return {resp, FailResponse(*resp, kArgumentsInvalid,
                               fmt::format("create_file failed, file {} already exists and create_file CAN NOT modify "
                                           "existing files. Use search_replace to edit it.",
                                           req->FilePath))};
  }
  std::string change = removeNoLines(req->FileContent).first;
  cf_log::Infof("[create_file] First round or normal write, file path: {}, lengthLimit: {}", req->FilePath, req->LengthLimit);
  guard.done = true;
  job.change = change;
  if (auto err = ApplyAndWait(ctx, call, *resp, job)) return {resp, *err};
  resp->LengthLimit = req->LengthLimit;
  resp->FinalContent = std::move(change);
  return resp;
}

}  // namespace

std::string CreateFileOutputText(const EditFileResponse& resp, bool appendEnabled) {
  const auto& finish = resp.DiffApplyGenerateFinish;
  if (!finish) return fmt::format("create file cancelled, file path: {}\n{}", resp.FilePath, CancelReason(resp));
  if (finish->statusCode != 200) {
    return fmt::format("create file error, file path: {}\n, reason: {} \n", resp.FilePath, finish->reason);
  }
  std::string text =
      fmt::format("create file {}, file path: {}\n", resp.LengthLimit ? "partial success" : "success", resp.FilePath);
  text += LineChangeLine(*finish);
  if (!finish->diffText.empty()) {
    text += "diff:\n";
    text += kFence;
    text += finish->diffText;
    text += "\n";
    text += kFence;
  }
  if (resp.LengthLimit) {
    if (appendEnabled) {
      const std::string last = getLast3Lines(resp.FinalContent);
      if (last.size() > 1000) {
        text += fmt::format(
            "File creation was truncated. To continue writing, call create_file with:\n- file_path: {}\n- append: "
            "true\n- continuation_context: <read the last 3 lines of the file as continuation_context>\n- file_content: "
            "<remaining content, starting right after the continuation_context>\n",
            resp.FilePath);
      } else {
        text += fmt::format(
            "File creation was truncated. To continue writing, call create_file with:\n- file_path: {}\n- append: "
            "true\n- continuation_context: \"{}\"\n- file_content: <remaining content, starting right after the "
            "continuation_context>\n",
            resp.FilePath, EscapeLineFeeds(last));
      }
    } else {
      text += "The file is uncompleted, must use other tools to COMPLETE missing sections\n";
    }
    return text;
  }
  text += ProblemsOrChecked(*finish);
  if (appendEnabled && !resp.FinalContent.empty()) {
    const std::string last = getLast3Lines(resp.FinalContent);
    if (last.size() <= 500) {
      text += fmt::format("\nThe last 3 lines of the file (for use as continuation_context if needed):\n{}\n", last);
    }
  }
  return text;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomCreateFileTool(const CreateFileConfig& config,
                                                                          std::shared_ptr<kit::ToolInfo> info) {
  CreateFileTool tool{config.SessionId, config.RequestId, config.FilePathWhitelist};
  if (!info) {
    const bool appendEnabled = IsCreateFileAppendEnabled();
    const bool mayOverwrite = ::kemor::chat::util::GetConfigResult("create.file.enable.write.rate", "client", true);
    info = std::make_shared<kit::ToolInfo>();
    info->Name = "create_file";
    info->Description = CreateFileDescription(mayOverwrite, appendEnabled);
    info->Parameters = CreateFileSchema(appendEnabled, ExplanationDesc(config.ExplanationDesc));
    info->ReadOnly = false;
  }
  kit::InvokeFunc<CreateFileRequest, EditFileResponse> handle =
      [tool](const base::Context& ctx, std::shared_ptr<CreateFileRequest> req) { return HandleCreateFile(tool, ctx, req); };
  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<CreateFileRequest>();
    if (input) {
      cf_log::Debugf("arguments: {}", input->Arguments);
      try {
        CreateFileRequest decoded;
        from_json(nlohmann::ordered_json::parse(input->Arguments), decoded);
        *req = std::move(decoded);
      } catch (const std::exception& e) {
        cf_log::Errorf("create_file parse arguments error: {}", e.what());
        req->Call.ParseError = base::Error(e.what());
      }
      ReadEditExtra(*input, req->Call, req->FilePath, &req->LengthLimit);
    }
    return std::any(req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    auto resp = ResponseOf(out);
    if (!resp) return base::Fail(base::Error(fmt::format("expected *EditFileResponse, got {}", TypeNameOf(out))));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = CreateFileOutputText(*resp, IsCreateFileAppendEnabled());
    o->RawData = resp;
    return o;
  };
  return kit::NewInvokableTool<CreateFileRequest, EditFileResponse>(info, std::move(handle), kit::WithInputParser(parse),
                                                                   kit::WithOutputConverter(convert),
                                                                   kit::WithReturnOutputWhileError());
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateFileTool(const CreateFileConfig& config) {
  return NewCustomCreateFileTool(config, nullptr);
}

}  // namespace kemor::chat::agents::tool::apply
