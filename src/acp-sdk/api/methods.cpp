#include "acp-sdk/api/methods.h"

#include "encrypt/encrypt.h"
#include "util/record_io.h"

namespace kemor::acp_sdk::api {

KEMOR_RECORD_JSON(FileSystemCapability)
KEMOR_RECORD_JSON(ClientCapabilities)
KEMOR_RECORD_JSON(InitializeRequest)
KEMOR_RECORD_JSON(McpCapabilities)
KEMOR_RECORD_JSON(PromptCapabilities)
KEMOR_RECORD_JSON(AgentCapabilities)
KEMOR_RECORD_JSON(AuthMethod)
KEMOR_RECORD_JSON(InitializeResponse)
KEMOR_RECORD_JSON(AuthenticateRequest)
KEMOR_RECORD_JSON(AuthenticateResponse)
KEMOR_RECORD_JSON(NewSessionRequest)
KEMOR_RECORD_JSON(ModelInfo)
KEMOR_RECORD_JSON(SessionModelState)
KEMOR_RECORD_JSON(SessionMode)
KEMOR_RECORD_JSON(SessionModeState)
KEMOR_RECORD_JSON(NewSessionResponse)
KEMOR_RECORD_JSON(LoadRequest)
KEMOR_RECORD_JSON(LoadResponse)
KEMOR_RECORD_JSON(PromptRequest)
KEMOR_RECORD_JSON(PromptResponse)
KEMOR_RECORD_JSON(CancelNotification)
KEMOR_RECORD_JSON(SetSessionModeRequest)
KEMOR_RECORD_JSON(SetSessionModeResponse)
KEMOR_RECORD_JSON(SetSessionModelRequest)
KEMOR_RECORD_JSON(SetSessionModelResponse)
KEMOR_RECORD_JSON(ReadTextFileRequest)
KEMOR_RECORD_JSON(ReadTextFileResponse)
KEMOR_RECORD_JSON(WriteTextFileRequest)
KEMOR_RECORD_JSON(WriteTextFileResponse)
KEMOR_RECORD_JSON(PermissionOption)
KEMOR_RECORD_JSON(RequestPermissionRequest)
KEMOR_RECORD_JSON(RequestPermissionResponse)
KEMOR_RECORD_JSON(CreateTerminalRequest)
KEMOR_RECORD_JSON(CreateTerminalResponse)
KEMOR_RECORD_JSON(TerminalExitStatus)
KEMOR_RECORD_JSON(TerminalOutputRequest)
KEMOR_RECORD_JSON(TerminalOutputResponse)
KEMOR_RECORD_JSON(KillTerminalCommandRequest)
KEMOR_RECORD_JSON(KillTerminalCommandResponse)
KEMOR_RECORD_JSON(ReleaseTerminalRequest)
KEMOR_RECORD_JSON(ReleaseTerminalResponse)
KEMOR_RECORD_JSON(WaitForTerminalExitRequest)
KEMOR_RECORD_JSON(WaitForTerminalExitResponse)
KEMOR_RECORD_JSON(ExtMethodRequest)
KEMOR_RECORD_JSON(ExtNotificationRequest)

void to_json(Json& j, const ExtMethodResponse& v) { j = encrypt::Base64Encode(v.Bytes); }

void from_json(const Json& j, ExtMethodResponse& v) {
  v.Bytes.clear();
  if (j.is_null()) return;
  if (!j.is_string()) throw Json::type_error::create(302, std::string("cannot unmarshal ") + j.type_name() + " into []byte", &j);
  auto bytes = encrypt::Base64Decode(j.get_ref<const std::string&>());
  if (!bytes) throw Json::other_error::create(501, bytes.error().String(), &j);
  v.Bytes = std::move(*bytes);
}

}  // namespace kemor::acp_sdk::api
