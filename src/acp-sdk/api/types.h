#pragma once
// The protocol records with their own JSON handling: content blocks, embedded resources, session updates,
// tool-call content, permission outcomes, MCP server descriptions and the command input, the plain records
// that belong to them, and the builders of complete `session/update` bodies.
//
// Keys are written in field order; `opt` keys are left out when empty; a list that was never filled is
// written as null. A holder (ContentBlock, UpdateUnion, ...) is written as the record it holds, discriminator
// as stored, and as null when it holds nothing; it is read by its discriminator key.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp-sdk/acp_error.h"
#include "acp-sdk/api/meta.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::acp_sdk::api {

using Json = nlohmann::ordered_json;
using acp_sdk::AcpError;

using SessionId = std::string;
using SessionModeId = std::string;
using SessionUpdateType = std::string;
using ContentType = std::string;
using ToolCallContentType = std::string;
using NotificationType = std::string;
using ToolCallStatus = std::string;
using ToolKind = std::string;
using PlanEntryPriority = std::string;
using PlanEntryStatus = std::string;
using Audience = std::string;
using OutcomeType = std::string;
using PermissionOptionId = std::string;
using PermissionOptionKind = std::string;

struct Annotations {
  std::vector<api::Audience> Audience;
  std::string LastModified;
  float Priority = 0;
  KEMOR_FIELDS(io("audience", s.Audience); io("lastModified", s.LastModified); io("priority", s.Priority);)
};
KEMOR_RECORD(Annotations);

// ---- content blocks

class Content {
 public:
  virtual ~Content() = default;
  virtual ContentType GetType() const = 0;
  void IsContent() const {}
  virtual void WriteJson(Json& j) const = 0;
};

class ResourceContents {
 public:
  virtual ~ResourceContents() = default;
  void IsResourceContents() const {}
  virtual void WriteJson(Json& j) const = 0;
};
void to_json(Json& j, const ResourceContents& r);

struct TextResourceContents : ResourceContents {
  api::Meta Meta;
  std::string Text;
  std::string MimeType;
  std::string Uri;
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("text", s.Text); io("mimeType", s.MimeType); io("uri", s.Uri);)
};
KEMOR_RECORD(TextResourceContents);

struct BlobResourceContents : ResourceContents {
  api::Meta Meta;
  std::string Blob;
  std::string MimeType;
  std::string Uri;
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("blob", s.Blob); io("mimeType", s.MimeType); io("uri", s.Uri);)
};
KEMOR_RECORD(BlobResourceContents);

struct TextContent : Content {
  api::Meta Meta;
  std::shared_ptr<api::Annotations> Annotations;
  std::string Text;
  ContentType Type;
  ContentType GetType() const override { return "text"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("annotations", s.Annotations); io("text", s.Text); io("type", s.Type);)
};
KEMOR_RECORD(TextContent);

struct ImageContent : Content {
  api::Meta Meta;
  std::shared_ptr<api::Annotations> Annotations;
  std::string Data;  // base64
  std::string MimeType;
  ContentType Type;
  std::string Uri;
  ContentType GetType() const override { return "image"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("annotations", s.Annotations); io("data", s.Data); io("mimeType", s.MimeType);
               io("type", s.Type); io.opt("uri", s.Uri);)
};
KEMOR_RECORD(ImageContent);

struct EmbeddedResource : Content {
  api::Meta Meta;
  std::shared_ptr<api::Annotations> Annotations;
  std::shared_ptr<ResourceContents> Resource;
  ContentType Type;
  ContentType GetType() const override { return "resource"; }
  void WriteJson(Json& j) const override;
  std::shared_ptr<TextResourceContents> GetTextContents() const;
  std::shared_ptr<BlobResourceContents> GetBlobContents() const;
};
KEMOR_RECORD(EmbeddedResource);

struct ResourceLink : Content {
  api::Meta Meta;
  std::shared_ptr<api::Annotations> Annotations;
  std::string Name;
  std::string MimeType;
  std::string Description;
  int64_t Size = 0;
  std::string Title;
  std::string Uri;
  ContentType Type;
  ContentType GetType() const override { return "resource_link"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("annotations", s.Annotations); io("name", s.Name); io("mimeType", s.MimeType);
               io("description", s.Description); io("size", s.Size); io("title", s.Title); io("uri", s.Uri);
               io("type", s.Type);)
};
KEMOR_RECORD(ResourceLink);

struct ContentBlock {
  std::shared_ptr<Content> Value;
  std::shared_ptr<TextContent> GetTextContent() const;
  std::shared_ptr<ImageContent> GetImageContent() const;
  std::shared_ptr<EmbeddedResource> GetResourceContent() const;
  std::shared_ptr<ResourceLink> GetResourceLinkContent() const;
  ContentType GetType() const { return Value ? Value->GetType() : ContentType(); }
  void IsContent() const {}
};
KEMOR_RECORD(ContentBlock);

// ---- tool calls

struct ToolCallLocation {
  api::Meta Meta;
  std::optional<int64_t> Line;
  std::string Path;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("line", s.Line); io("path", s.Path);)
};
KEMOR_RECORD(ToolCallLocation);

class ToolCallContent {
 public:
  virtual ~ToolCallContent() = default;
  virtual ToolCallContentType GetType() const = 0;
  void IsToolCallContent() const {}
  virtual void WriteJson(Json& j) const = 0;
};

struct ToolCallContentContent : ToolCallContent {
  ContentBlock Content;
  ToolCallContentType Type;
  ToolCallContentType GetType() const override { return "content"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io("content", s.Content); io("type", s.Type);)
};
KEMOR_RECORD(ToolCallContentContent);

struct ToolCallContentDiff : ToolCallContent {
  api::Meta Meta;
  std::string NewText;
  std::string OldText;
  std::string Path;
  ToolCallContentType Type;
  ToolCallContentType GetType() const override { return "diff"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("newText", s.NewText); io("oldText", s.OldText); io("path", s.Path); io("type", s.Type);)
};
KEMOR_RECORD(ToolCallContentDiff);

struct ToolCallContentTerminal : ToolCallContent {
  std::string TerminalId;
  ToolCallContentType Type;
  ToolCallContentType GetType() const override { return "terminal"; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io("terminalId", s.TerminalId); io("type", s.Type);)
};
KEMOR_RECORD(ToolCallContentTerminal);

struct ToolCallContentBlock {
  std::shared_ptr<ToolCallContent> Value;
  ToolCallContentType GetType() const { return Value ? Value->GetType() : ToolCallContentType(); }
  void IsToolCallContent() const {}
};
KEMOR_RECORD(ToolCallContentBlock);

struct ToolCallUpdateData {
  api::Meta Meta;
  std::optional<std::string> Title;
  std::vector<ToolCallContentBlock> Content;
  std::optional<ToolCallStatus> Status;
  std::optional<ToolKind> Kind;
  std::vector<ToolCallLocation> Locations;
  std::string ToolCallId;
  std::optional<Json> RawInput;
  std::optional<Json> RawOutput;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io.opt("title", s.Title); io.opt("content", s.Content); io.opt("status", s.Status);
               io.opt("kind", s.Kind); io.opt("locations", s.Locations); io("toolCallId", s.ToolCallId);
               io.opt("rawInput", s.RawInput); io.opt("rawOutput", s.RawOutput);)
};
KEMOR_RECORD(ToolCallUpdateData);

// ---- plans and commands

struct PlanEntry {
  api::Meta Meta;
  PlanEntryPriority Priority;
  PlanEntryStatus Status;
  std::string Content;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("priority", s.Priority); io("status", s.Status); io("content", s.Content);)
};
KEMOR_RECORD(PlanEntry);

struct AvailableCommandUnstructuredCommandInput {
  std::string Hint;
  KEMOR_FIELDS(io("hint", s.Hint);)
};
KEMOR_RECORD(AvailableCommandUnstructuredCommandInput);

// Written as its variant; holds at most one.
struct AvailableCommandInput {
  std::optional<AvailableCommandUnstructuredCommandInput> UnstructuredCommandInput;
};
KEMOR_RECORD(AvailableCommandInput);

struct AvailableCommand {
  api::Meta Meta;
  std::string Description;
  std::shared_ptr<AvailableCommandInput> Input;
  std::string Name;
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("description", s.Description); io.opt("input", s.Input); io("name", s.Name);)
};
KEMOR_RECORD(AvailableCommand);

// ---- session updates

class Update {
 public:
  virtual ~Update() = default;
  virtual SessionUpdateType GetType() const = 0;
  void IsUpdate() const {}
  virtual void WriteJson(Json& j) const = 0;
};

#define KEMOR_ACP_UPDATE(Name, Kind)                          \
  SessionUpdateType GetType() const override { return Kind; } \
  void WriteJson(Json& j) const override;

struct UserMessageChunk : Update {
  ContentBlock Content;
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(UserMessageChunk, "user_message_chunk")
  KEMOR_FIELDS(io("content", s.Content); io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(UserMessageChunk);

struct AgentMessageChunk : Update {
  ContentBlock Content;
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(AgentMessageChunk, "agent_message_chunk")
  KEMOR_FIELDS(io("content", s.Content); io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(AgentMessageChunk);

struct AgentThoughtChunk : Update {
  ContentBlock Content;
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(AgentThoughtChunk, "agent_thought_chunk")
  KEMOR_FIELDS(io("content", s.Content); io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(AgentThoughtChunk);

struct ToolCall : Update {
  api::Meta Meta;
  std::string Title;
  std::vector<ToolCallContentBlock> Content;
  std::optional<ToolCallStatus> Status;
  ToolKind Kind;
  std::vector<ToolCallLocation> Locations;
  std::string ToolCallId;
  std::optional<Json> RawInput;
  std::optional<Json> RawOutput;
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(ToolCall, "tool_call")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("title", s.Title); io.opt("content", s.Content); io.opt("status", s.Status);
               io("kind", s.Kind); io.opt("locations", s.Locations); io("toolCallId", s.ToolCallId);
               io.opt("rawInput", s.RawInput); io.opt("rawOutput", s.RawOutput); io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(ToolCall);

struct ToolCallUpdate : Update, ToolCallUpdateData {
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(ToolCallUpdate, "tool_call_update")
  KEMOR_FIELDS(ToolCallUpdateData::Fields(::kemor::util::record::As<ToolCallUpdateData>(s), io);
               io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(ToolCallUpdate);

struct Plan : Update {
  api::Meta Meta;
  SessionUpdateType SessionUpdate;
  std::vector<PlanEntry> Entries;
  KEMOR_ACP_UPDATE(Plan, "plan")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionUpdate", s.SessionUpdate); io("entries", s.Entries);)
};
KEMOR_RECORD(Plan);

struct AvailableCommandsUpdate : Update {
  api::Meta Meta;
  SessionUpdateType SessionUpdate;
  std::vector<AvailableCommand> AvailableCommands;
  KEMOR_ACP_UPDATE(AvailableCommandsUpdate, "available_commands_update")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionUpdate", s.SessionUpdate); io("availableCommands", s.AvailableCommands);)
};
KEMOR_RECORD(AvailableCommandsUpdate);

struct SessionCurrentModeUpdate : Update {
  api::Meta Meta;
  SessionModeId ModeId;
  SessionUpdateType SessionUpdate;
  KEMOR_ACP_UPDATE(SessionCurrentModeUpdate, "current_mode_update")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("modeId", s.ModeId); io("sessionUpdate", s.SessionUpdate);)
};
KEMOR_RECORD(SessionCurrentModeUpdate);

// The engine's own kind: memory references as raw JSON.
struct MemoryReference : Update {
  api::Meta Meta;
  SessionUpdateType SessionUpdate;
  std::optional<Json> References;
  KEMOR_ACP_UPDATE(MemoryReference, "memory_reference")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionUpdate", s.SessionUpdate); io.any("references", s.References);)
};
KEMOR_RECORD(MemoryReference);

// The engine's own kind: a typed notification whose body its sender chooses.
struct Notification : Update {
  api::Meta Meta;
  SessionUpdateType SessionUpdate;
  NotificationType Type;
  std::optional<Json> Data;
  KEMOR_ACP_UPDATE(Notification, "notification")
  KEMOR_FIELDS(io.opt("_meta", s.Meta); io("sessionUpdate", s.SessionUpdate); io("type", s.Type); io.opt("data", s.Data);)
};
KEMOR_RECORD(Notification);

#undef KEMOR_ACP_UPDATE

struct UpdateUnion {
  std::shared_ptr<Update> Value;
  SessionUpdateType GetType() const { return Value ? Value->GetType() : SessionUpdateType(); }
  void IsUpdate() const {}
  template <class T>
  std::shared_ptr<T> As() const {
    return std::dynamic_pointer_cast<T>(Value);
  }
};
KEMOR_RECORD(UpdateUnion);

// The params of "session/update".
struct SessionUpdateRequest {
  api::SessionId SessionId;
  api::Meta Meta;
  UpdateUnion Update;
  KEMOR_FIELDS(io("sessionId", s.SessionId); io.opt("_meta", s.Meta); io("update", s.Update);)
};
KEMOR_RECORD(SessionUpdateRequest);

// ---- permission outcomes

class RequestPermissionOutcome {
 public:
  virtual ~RequestPermissionOutcome() = default;
  virtual bool Canceled() const = 0;
  virtual PermissionOptionId GetOptionId() const = 0;
  void IsPermissionOutcome() const {}
  virtual void WriteJson(Json& j) const = 0;
};

struct SelectedOutcome : RequestPermissionOutcome {
  OutcomeType Outcome;
  PermissionOptionId OptionId;
  bool Canceled() const override { return false; }
  PermissionOptionId GetOptionId() const override { return OptionId; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io("outcome", s.Outcome); io("optionId", s.OptionId);)
};
KEMOR_RECORD(SelectedOutcome);

struct CanceledOutcome : RequestPermissionOutcome {
  OutcomeType Outcome;
  bool Canceled() const override { return true; }
  PermissionOptionId GetOptionId() const override { return {}; }
  void WriteJson(Json& j) const override;
  KEMOR_FIELDS(io("outcome", s.Outcome);)
};
KEMOR_RECORD(CanceledOutcome);

struct RequestPermissionOutcomeUnion {
  std::shared_ptr<RequestPermissionOutcome> Value;
  bool Canceled() const { return Value && Value->Canceled(); }
  PermissionOptionId GetOptionId() const { return Value ? Value->GetOptionId() : PermissionOptionId(); }
  void IsPermissionOutcome() const {}
};
KEMOR_RECORD(RequestPermissionOutcomeUnion);

// ---- MCP servers

struct HttpHeader {
  std::string Name;
  std::string Value;
  KEMOR_FIELDS(io("name", s.Name); io("value", s.Value);)
};
KEMOR_RECORD(HttpHeader);

struct EnvVariable {
  std::string Name;
  std::string Value;
  KEMOR_FIELDS(io("name", s.Name); io("value", s.Value);)
};
KEMOR_RECORD(EnvVariable);

struct McpServerHttp {
  std::vector<HttpHeader> Headers;
  std::string Name;
  std::string Type;
  std::string Url;
  bool IsProxy = false;
  KEMOR_FIELDS(io("headers", s.Headers); io("name", s.Name); io("type", s.Type); io("url", s.Url); io("isProxy", s.IsProxy);)
};
KEMOR_RECORD(McpServerHttp);

struct McpServerSse {
  std::vector<HttpHeader> Headers;
  std::string Name;
  std::string Type;
  std::string Url;
  KEMOR_FIELDS(io("headers", s.Headers); io("name", s.Name); io("type", s.Type); io("url", s.Url);)
};
KEMOR_RECORD(McpServerSse);

struct McpServerStdio {
  std::vector<std::string> Args;
  std::string Command;
  std::vector<EnvVariable> Env;
  std::string Name;
  KEMOR_FIELDS(io("args", s.Args); io("command", s.Command); io("env", s.Env); io("name", s.Name);)
};
KEMOR_RECORD(McpServerStdio);

// Holds at most one variant; written as that variant.
struct McpServer {
  std::shared_ptr<McpServerHttp> Http;
  std::shared_ptr<McpServerSse> Sse;
  std::shared_ptr<McpServerStdio> Stdio;
};
KEMOR_RECORD(McpServer);

// ---- JSON text of records

// "[json.exception...] " prefixes removed: the reader's own words.
std::string DecodeErrorText(const std::exception& e);

// A record's JSON text, or the failure to write it.
template <class T>
base::Result<std::string> Marshal(const T& v) {
  try {
    Json j = v;
    return j.dump();
  } catch (const std::exception& e) {
    return base::Fail(DecodeErrorText(e));
  }
}

// A record read from JSON text; the reading's failure as an error.
template <class T>
base::Result<T> Unmarshal(std::string_view text) {
  try {
    T v{};
    Json::parse(text).get_to(v);
    return v;
  } catch (const std::exception& e) {
    return base::Fail(DecodeErrorText(e));
  }
}

// ---- builders of "session/update" bodies

SessionUpdateRequest NewUserMessageRequest(const SessionId& sessionId, std::string content, api::Meta meta = {});
SessionUpdateRequest NewAgentMessageRequest(const SessionId& sessionId, std::string content, api::Meta meta = {});
SessionUpdateRequest NewAgentThoughtRequest(const SessionId& sessionId, std::string content, api::Meta meta = {});
SessionUpdateRequest NewNotificationRequest(const SessionId& sessionId, NotificationType notificationType,
                                            std::optional<Json> data, api::Meta meta = {});
SessionUpdateRequest NewToolCallStatusRequest(const SessionId& sessionId, std::string toolCallId, ToolCallStatus status,
                                              api::Meta meta = {});
// params: serialised into rawInput when given.
base::Result<SessionUpdateRequest> NewToolCallRequest(const SessionId& sessionId, std::string toolCallId, ToolKind kind,
                                                      std::string title, const std::optional<Json>& params,
                                                      api::Meta meta = {});
// parameters: a JSON string is taken as JSON text already and copied unchanged; any other value is
// serialised. result: serialised into rawOutput when given.
base::Result<SessionUpdateRequest> NewToolCallResultRequest(const SessionId& sessionId, std::string toolCallId,
                                                            ToolCallStatus status, const std::optional<Json>& parameters,
                                                            const std::optional<Json>& result, api::Meta meta = {});

}  // namespace kemor::acp_sdk::api
