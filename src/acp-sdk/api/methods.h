#pragma once
// The parameter and result records of the protocol's methods.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acp-sdk/api/types.h"

namespace kemor::acp_sdk::api {

using ProtocolVersion = int64_t;
using AuthMethodId = std::string;
using ModelId = std::string;
using StopReason = std::string;

// ---- setting up a link

struct FileSystemCapability {
  api::Meta Meta;
  bool ReadTextFile = false;
  bool WriteTextFile = false;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("readTextFile", s.ReadTextFile); io.opt("writeTextFile", s.WriteTextFile);)
};
KEMOR_RECORD(FileSystemCapability);

struct ClientCapabilities {
  api::Meta Meta;
  FileSystemCapability Fs;
  bool Terminal = false;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("fs", s.Fs); io.opt("terminal", s.Terminal);)
};
KEMOR_RECORD(ClientCapabilities);

struct InitializeRequest {
  api::Meta Meta;
  api::ClientCapabilities ClientCapabilities;
  api::ProtocolVersion ProtocolVersion = 0;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("clientCapabilities", s.ClientCapabilities);
               io("protocolVersion", s.ProtocolVersion);)
};
KEMOR_RECORD(InitializeRequest);

struct McpCapabilities {
  api::Meta Meta;
  bool Http = false;
  bool Sse = false;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("http", s.Http); io.opt("sse", s.Sse);)
};
KEMOR_RECORD(McpCapabilities);

struct PromptCapabilities {
  api::Meta Meta;
  bool Audio = false;
  bool EmbeddedContext = false;
  bool Image = false;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("audio", s.Audio); io.opt("embeddedContext", s.EmbeddedContext);
               io.opt("image", s.Image);)
};
KEMOR_RECORD(PromptCapabilities);

struct AgentCapabilities {
  api::Meta Meta;
  bool LoadSession = false;
  api::McpCapabilities McpCapabilities;
  api::PromptCapabilities PromptCapabilities;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("loadSession", s.LoadSession); io.opt("mcpCapabilities", s.McpCapabilities);
               io.opt("promptCapabilities", s.PromptCapabilities);)
};
KEMOR_RECORD(AgentCapabilities);

struct AuthMethod {
  api::Meta Meta;
  std::optional<std::string> Description;
  AuthMethodId Id;
  std::string Name;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("description", s.Description); io("id", s.Id); io("name", s.Name);)
};
KEMOR_RECORD(AuthMethod);

struct InitializeResponse {
  api::Meta Meta;
  api::AgentCapabilities AgentCapabilities;
  std::vector<AuthMethod> AuthMethods;
  api::ProtocolVersion ProtocolVersion = 0;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("agentCapabilities", s.AgentCapabilities); io("authMethods", s.AuthMethods);
               io("protocolVersion", s.ProtocolVersion);)
};
KEMOR_RECORD(InitializeResponse);

struct AuthenticateRequest {
  api::Meta Meta;
  AuthMethodId MethodId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("methodId", s.MethodId);)
};
KEMOR_RECORD(AuthenticateRequest);

struct AuthenticateResponse {
  api::Meta Meta;
  KEMOR_FIELDS(io.opt("_meta", s.Meta);)
};
KEMOR_RECORD(AuthenticateResponse);

// ---- sessions

struct NewSessionRequest {
  std::string Cwd;
  std::vector<McpServer> McpServers;  // sent as [] when empty: agents require the list
  api::Meta Meta;
  KEMOR_FIELDS(io("cwd", s.Cwd); io.list("mcpServers", s.McpServers); io.opt("_meta", s.Meta);)
};
KEMOR_RECORD(NewSessionRequest);

struct ModelInfo {
  api::Meta Meta;
  std::optional<std::string> Description;
  api::ModelId ModelId;
  std::string Name;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("description", s.Description); io("modelId", s.ModelId); io("name", s.Name);)
};
KEMOR_RECORD(ModelInfo);

struct SessionModelState {
  api::Meta Meta;
  std::vector<ModelInfo> AvailableModels;
  ModelId CurrentModelId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("availableModels", s.AvailableModels); io("currentModelId", s.CurrentModelId);)
};
KEMOR_RECORD(SessionModelState);

struct SessionMode {
  api::Meta Meta;
  std::optional<std::string> Description;
  SessionModeId Id;
  std::string Name;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("description", s.Description); io("id", s.Id); io("name", s.Name);)
};
KEMOR_RECORD(SessionMode);

struct SessionModeState {
  api::Meta Meta;
  std::vector<SessionMode> AvailableModes;
  SessionModeId CurrentModeId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("availableModes", s.AvailableModes); io("currentModeId", s.CurrentModeId);)
};
KEMOR_RECORD(SessionModeState);

struct NewSessionResponse {
  api::SessionId SessionId;
  api::Meta Meta;
  std::shared_ptr<SessionModelState> Models;
  std::shared_ptr<SessionModeState> Modes;
  KEMOR_FIELDS(io("sessionId", s.SessionId); io.opt("_meta", s.Meta); io.opt("models", s.Models); io.opt("modes", s.Modes);)
};
KEMOR_RECORD(NewSessionResponse);

struct LoadRequest {
  api::SessionId SessionId;
  api::Meta Meta;
  std::string Cwd;
  std::vector<McpServer> McpServers;  // sent as [] when empty, as for a new session
  KEMOR_FIELDS(io("sessionId", s.SessionId); io.opt("_meta", s.Meta); io("cwd", s.Cwd); io.list("mcpServers", s.McpServers);)
};
KEMOR_RECORD(LoadRequest);

struct LoadResponse {
  api::Meta Meta;
  KEMOR_FIELDS(io.opt("_meta", s.Meta);)
};
KEMOR_RECORD(LoadResponse);

struct PromptRequest {
  api::SessionId SessionId;
  api::Meta Meta;
  std::vector<ContentBlock> Prompt;
  KEMOR_FIELDS(io("sessionId", s.SessionId); io.opt("_meta", s.Meta); io("prompt", s.Prompt);)
};
KEMOR_RECORD(PromptRequest);

struct PromptResponse {
  api::Meta Meta;
  api::StopReason StopReason;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("stopReason", s.StopReason);)
};
KEMOR_RECORD(PromptResponse);

struct CancelNotification {
  api::Meta Meta;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionId", s.SessionId);)
};
KEMOR_RECORD(CancelNotification);

struct SetSessionModeRequest {
  api::Meta Meta;
  SessionModeId ModeId;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("modeId", s.ModeId); io("sessionId", s.SessionId);)
};
KEMOR_RECORD(SetSessionModeRequest);

// Its metadata travels under "meta", not "_meta".
struct SetSessionModeResponse {
  api::Meta Meta;
  KEMOR_FIELDS(io.opt("meta", s.Meta);)
};
KEMOR_RECORD(SetSessionModeResponse);

struct SetSessionModelRequest {
  api::Meta Meta;
  api::ModelId ModelId;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("modelId", s.ModelId); io("sessionId", s.SessionId);)
};
KEMOR_RECORD(SetSessionModelRequest);

struct SetSessionModelResponse {
  api::Meta Meta;
  KEMOR_FIELDS(io.opt("_meta", s.Meta);)
};
KEMOR_RECORD(SetSessionModelResponse);

// ---- files and permissions

struct ReadTextFileRequest {
  api::Meta Meta;
  std::optional<int64_t> Limit;
  std::optional<int64_t> Line;
  std::string Path;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("limit", s.Limit); io.opt("line", s.Line); io("path", s.Path);
               io("sessionId", s.SessionId);)
};
KEMOR_RECORD(ReadTextFileRequest);

struct ReadTextFileResponse {
  api::Meta Meta;
  std::string Content;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("content", s.Content);)
};
KEMOR_RECORD(ReadTextFileResponse);

struct WriteTextFileRequest {
  api::Meta Meta;
  std::string Content;
  std::string Path;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("content", s.Content); io("path", s.Path); io("sessionId", s.SessionId);)
};
KEMOR_RECORD(WriteTextFileRequest);

struct WriteTextFileResponse {
  api::Meta Meta;
  KEMOR_FIELDS(io.opt("_meta", s.Meta);)
};
KEMOR_RECORD(WriteTextFileResponse);

struct PermissionOption {
  api::Meta Meta;
  PermissionOptionKind Kind;
  std::string Name;
  PermissionOptionId OptionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("kind", s.Kind); io("name", s.Name); io("optionId", s.OptionId);)
};
KEMOR_RECORD(PermissionOption);

struct RequestPermissionRequest {
  api::Meta Meta;
  std::vector<PermissionOption> Options;
  api::SessionId SessionId;
  ToolCallUpdateData ToolCall;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("options", s.Options); io("sessionId", s.SessionId); io("toolCall", s.ToolCall);)
};
KEMOR_RECORD(RequestPermissionRequest);

struct RequestPermissionResponse {
  api::Meta Meta;
  RequestPermissionOutcomeUnion Outcome;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("outcome", s.Outcome);)
};
KEMOR_RECORD(RequestPermissionResponse);

// ---- terminals

struct CreateTerminalRequest {
  api::Meta Meta;
  std::vector<std::string> Args;
  std::string Command;
  std::optional<std::string> Cwd;
  std::vector<EnvVariable> Env;
  std::optional<int64_t> OutputByteLimit;
  api::SessionId SessionId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("args", s.Args); io("command", s.Command); io.opt("cwd", s.Cwd);
               io.opt("env", s.Env); io.opt("outputByteLimit", s.OutputByteLimit); io("sessionId", s.SessionId);)
};
KEMOR_RECORD(CreateTerminalRequest);

struct CreateTerminalResponse {
  api::Meta Meta;
  std::string TerminalId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("terminalId", s.TerminalId);)
};
KEMOR_RECORD(CreateTerminalResponse);

struct TerminalExitStatus {
  api::Meta Meta;
  std::optional<int64_t> ExitCode;
  std::optional<std::string> Signal;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("exitCode", s.ExitCode); io.opt("signal", s.Signal);)
};
KEMOR_RECORD(TerminalExitStatus);

struct TerminalOutputRequest {
  api::Meta Meta;
  api::SessionId SessionId;
  std::string TerminalId;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionId", s.SessionId); io("terminalId", s.TerminalId);)
};
KEMOR_RECORD(TerminalOutputRequest);

struct TerminalOutputResponse {
  api::Meta Meta;
  std::shared_ptr<TerminalExitStatus> ExitStatus;
  std::string Output;
  bool Truncated = false;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("exitStatus", s.ExitStatus); io("output", s.Output); io("truncated", s.Truncated);)
};
KEMOR_RECORD(TerminalOutputResponse);

#define KEMOR_ACP_TERMINAL_REQUEST(Name)                                                              \
  struct Name {                                                                                       \
    api::Meta Meta;                                                                                   \
    api::SessionId SessionId;                                                                         \
    std::string TerminalId;                                                                           \
    KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionId", s.SessionId); io("terminalId", s.TerminalId);) \
  };                                                                                                  \
  KEMOR_RECORD(Name)
#define KEMOR_ACP_META_ONLY(Name)          \
  struct Name {                            \
    api::Meta Meta;                        \
    KEMOR_FIELDS(io.opt("_meta", s.Meta);) \
  };                                       \
  KEMOR_RECORD(Name)

KEMOR_ACP_TERMINAL_REQUEST(KillTerminalCommandRequest);
KEMOR_ACP_META_ONLY(KillTerminalCommandResponse);
KEMOR_ACP_TERMINAL_REQUEST(ReleaseTerminalRequest);
KEMOR_ACP_META_ONLY(ReleaseTerminalResponse);
KEMOR_ACP_TERMINAL_REQUEST(WaitForTerminalExitRequest);

#undef KEMOR_ACP_TERMINAL_REQUEST
#undef KEMOR_ACP_META_ONLY

struct WaitForTerminalExitResponse {
  api::Meta Meta;
  std::optional<int64_t> ExitCode;
  std::optional<std::string> Signal;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("exitCode", s.ExitCode); io.opt("signal", s.Signal);)
};
KEMOR_RECORD(WaitForTerminalExitResponse);

// ---- extensions

struct ExtMethodRequest {
  std::string Method;
  std::optional<Json> Params;  // raw; null when empty
  KEMOR_FIELDS(io("method", s.Method); io.any("params", s.Params);)
};
KEMOR_RECORD(ExtMethodRequest);

struct ExtNotificationRequest {
  std::string Method;
  std::optional<Json> Params;
  KEMOR_FIELDS(io("method", s.Method); io.any("params", s.Params);)
};
KEMOR_RECORD(ExtNotificationRequest);

// Bytes (by convention the JSON text of the answer), travelling as a base64 JSON string; null reads as empty.
struct ExtMethodResponse {
  std::string Bytes;
};
void to_json(Json& j, const ExtMethodResponse& v);
void from_json(const Json& j, ExtMethodResponse& v);

}  // namespace kemor::acp_sdk::api
