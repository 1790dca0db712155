#include "chat/agents/tool/apply/delete_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "chat/chains/common/request_context.h"
#include "chat/service/working_space_service.h"
#include "common/logging/logging.h"
#include "storage/database/workspace_orm.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::apply {

KEMOR_RECORD_JSON(DeleteFileRequest)

namespace df_log = ::kemor::common::logging;

namespace {

constexpr std::string_view kDfFailedText = "delete_file failed, please retry later.";

constexpr const char* kDeleteFileDescription = R"(Delete file safely. ONLY use this tool to delete file.
The `file_path` parameter is required and must be an absolute path.

IMPORTANT:
- This is the only safe tool to delete file
- DO NOT use shell or launch-process to remove file
)";

struct DeleteFileTool {
  std::string sessionId;
  std::string requestId;
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The removal's error as the model reads it: "remove <path>: <reason>".
std::optional<std::string> RemovePath(const std::string& path) {
  if (::remove(path.c_str()) == 0) return std::nullopt;
  std::string reason = std::strerror(errno);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return fmt::format("remove {}: {}", path, reason);
}

void OperateDelete(const base::Context& ctx, const std::string& id, const char* op, service::OpError* out, bool failed) {
  auto manager = service::WorkingSpaceServiceManager();
  if (!manager) {
    if (out != nullptr) *out = {"unknown_error", "working space is not ready"};
    return;
  }
  definition::WorkingSpaceFileOperateParams p;
  p.id = id;
  p.opType = op;
  p.params = {{"NO_RECORD", true}, {"NO_SAVE", true}};
  if (failed) {
    p.params["FAILED"] = true;
    p.params["ERROR_CODE"] = "delete_file_error";
  }
  auto r = manager->OperateWorkingSpaceFile(ctx, p);
  if (out != nullptr) *out = r;
}

kit::Reply<EditFileResponse> HandleDeleteFile(const DeleteFileTool& tool, const base::Context& ctx,
                                              std::shared_ptr<DeleteFileRequest> req) {
  EditCallContext& call = req->Call;
  WaitForFileChan(ctx, call.FileId);
  // A call that did not pass the streamed check is checked here: it would otherwise remove whatever path
  // the model names.
  StartWholeCall(ctx, call, req->FilePath, "delete_file", tool.sessionId, tool.requestId);
  auto resp = NewEditFileResponse(call, req->FilePath, "", StatusDeletingFailed);

  if (auto err = CheckErrorCodeAndPath(call, *resp, "delete_file", std::string(kDfFailedText))) return {resp, *err};
  if (req->FilePath.empty()) {
    return {resp, FailResponse(*resp, kArgumentsInvalid, "Missing file_path, please retry with accurate file path")};
  }
  const std::string path = req->FilePath;
  const std::string id = call.FileId;

  auto outcome = std::make_shared<definition::DiffApplyGenerateFinish>();
  auto complete = [&] {
    service::OpError op;
    OperateDelete(ctx, id, "COMPLETE_APPLY", &op, false);
    if (!op.ok()) {
      // The deletion is not recorded as done; the model must not read it as a success.
      outcome->statusCode = 500;
      outcome->reason = op.message.empty() ? op.code : op.message;
      return;
    }
    resp->FileStatus = StatusDeleted;
    outcome->statusCode = 200;
    outcome->reason = op.message;
  };
  if (chains::common::GetIdeSeries(ctx) == "Kemor IDE") {
    if (IsRegularFile(path)) {
      auto manager = service::WorkingSpaceServiceManager();
      definition::WorkingSpaceFile record;
      if (manager) {
        if (auto f = manager->Files()->GetWorkingSpaceFile(id)) record = *f;
      }
      base::Status sent = manager ? manager->SyncFileEditEvent(ctx, record, "", false, "delete", true)
                                  : base::Status(base::Fail("working space is not ready"));
      if (!sent) {
        // The editor did not take the event, so it did not delete the file.
        OperateDelete(ctx, id, "CANCEL", nullptr, true);
        outcome->statusCode = 500;
        outcome->reason = fmt::format("the editor did not delete the file: {}", sent.error().String());
      } else {
        complete();
      }
    } else {
      OperateDelete(ctx, id, "CANCEL", nullptr, true);
      outcome->statusCode = 500;
      outcome->reason = "file not exist";
    }
  } else if (auto removeErr = RemovePath(path)) {
    OperateDelete(ctx, id, "CANCEL", nullptr, true);
    outcome->statusCode = 500;
    outcome->reason = *removeErr;
  } else {
    complete();
  }
  resp->DiffApplyGenerateFinish = outcome;
  return resp;
}

}  // namespace

std::string DeleteFileOutputText(const EditFileResponse& resp) {
  const auto& finish = resp.DiffApplyGenerateFinish;
  if (finish && finish->statusCode == 200) return "delete files success, deleted file";
  std::string reason;
  if (finish && !finish->reason.empty()) {
    reason = fmt::format(", reason: {}", finish->reason);
  } else if (!resp.ErrorMsg.empty()) {
    reason = fmt::format(", reason: {}", resp.ErrorMsg);
  }
  return fmt::format("delete files error{}\n", reason);
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewDeleteFileTool(const DeleteFileConfig& config) {
  DeleteFileTool tool{config.SessionId, config.RequestId};
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "delete_file";
  info->Description = kDeleteFileDescription;
  info->ReadOnly = false;
  auto s = std::make_shared<agent_graph::definition::Schema>();
  s->Type = "object";
  s->Properties["file_path"] = {.Type = "string", .Description = "the file path to delete. The path must be absolute path."};
  s->Properties["explanation"] = {.Type = "string", .Description = ExplanationDesc(config.ExplanationDesc)};
  s->Required = {"explanation", "file_path"};
  info->Parameters = s;

  kit::InvokeFunc<DeleteFileRequest, EditFileResponse> handle =
      [tool](const base::Context& ctx, std::shared_ptr<DeleteFileRequest> req) { return HandleDeleteFile(tool, ctx, req); };
  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<DeleteFileRequest>();
    if (input) {
      df_log::Debugf("arguments: {}", input->Arguments);
      try {
        DeleteFileRequest decoded;
        from_json(nlohmann::ordered_json::parse(input->Arguments), decoded);
        *req = std::move(decoded);
      } catch (const std::exception& e) {
        df_log::Errorf("delete_file parse arguments error: {}", e.what());
      }
      ReadEditExtra(*input, req->Call, req->FilePath);
    }
    return std::any(req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    auto resp = ResponseOf(out);
    if (!resp) return base::Fail(base::Error(fmt::format("expected *DeleteFileResponse, got {}", TypeNameOf(out))));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = DeleteFileOutputText(*resp);
    o->RawData = resp;
    return o;
  };
  return kit::NewInvokableTool<DeleteFileRequest, EditFileResponse>(info, std::move(handle), kit::WithInputParser(parse),
                                                                   kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::apply
