#include "acp-sdk/api/types.h"

#include <stdexcept>

#include "util/record_io.h"

namespace kemor::acp_sdk::api {

namespace {

// A reading failure in the protocol's own words.
struct AcpDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text under key: "" when absent or null; a value of another kind fails the reading.
std::string DiscriminatorOf(const Json& j, const char* key) {
  if (!j.is_object()) throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) {
    throw Json::type_error::create(302, fmt::format("cannot unmarshal {} into field {}", it->type_name(), key), &*it);
  }
  return it->get<std::string>();
}

template <class T, class Base>
std::shared_ptr<Base> ReadAs(const Json& j) {
  auto v = std::make_shared<T>();
  j.get_to(*v);
  return v;
}

// Reads j as T; any failure becomes "invalid variant payload".
template <class T>
std::shared_ptr<T> ReadVariant(const Json& j) {
  try {
    auto v = std::make_shared<T>();
    j.get_to(*v);
    return v;
  } catch (const std::exception&) {
    throw AcpDecodeError("invalid variant payload");
  }
}

template <class T>
std::shared_ptr<T> TryRead(const Json& j) {
  try {
    auto v = std::make_shared<T>();
    j.get_to(*v);
    return v;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A record through a generic JSON object: keys in alphabetical order.
Json Sorted(const Json& j) { return Json::parse(nlohmann::json::parse(j.dump()).dump()); }

}  // namespace

std::string DecodeErrorText(const std::exception& e) {
  std::string_view w = e.what();
  if (w.starts_with("[json.exception.")) {
    if (auto close = w.find("] "); close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return std::string(w);
}

KEMOR_RECORD_JSON(Annotations)
KEMOR_RECORD_JSON(TextResourceContents)
KEMOR_RECORD_JSON(BlobResourceContents)
KEMOR_RECORD_JSON(TextContent)
KEMOR_RECORD_JSON(ImageContent)
KEMOR_RECORD_JSON(ResourceLink)
KEMOR_RECORD_JSON(ToolCallLocation)
KEMOR_RECORD_JSON(ToolCallContentContent)
KEMOR_RECORD_JSON(ToolCallContentDiff)
KEMOR_RECORD_JSON(ToolCallContentTerminal)
KEMOR_RECORD_JSON(ToolCallUpdateData)
KEMOR_RECORD_JSON(PlanEntry)
KEMOR_RECORD_JSON(AvailableCommandUnstructuredCommandInput)
KEMOR_RECORD_JSON(AvailableCommand)
KEMOR_RECORD_JSON(UserMessageChunk)
KEMOR_RECORD_JSON(AgentMessageChunk)
KEMOR_RECORD_JSON(AgentThoughtChunk)
KEMOR_RECORD_JSON(ToolCall)
KEMOR_RECORD_JSON(ToolCallUpdate)
KEMOR_RECORD_JSON(Plan)
KEMOR_RECORD_JSON(AvailableCommandsUpdate)
KEMOR_RECORD_JSON(SessionCurrentModeUpdate)
KEMOR_RECORD_JSON(MemoryReference)
KEMOR_RECORD_JSON(Notification)
KEMOR_RECORD_JSON(SessionUpdateRequest)
KEMOR_RECORD_JSON(SelectedOutcome)
KEMOR_RECORD_JSON(CanceledOutcome)
KEMOR_RECORD_JSON(HttpHeader)
KEMOR_RECORD_JSON(EnvVariable)
KEMOR_RECORD_JSON(McpServerHttp)
KEMOR_RECORD_JSON(McpServerSse)
KEMOR_RECORD_JSON(McpServerStdio)

void TextResourceContents::WriteJson(Json& j) const { to_json(j, *this); }
void BlobResourceContents::WriteJson(Json& j) const { to_json(j, *this); }
void TextContent::WriteJson(Json& j) const { to_json(j, *this); }
void ImageContent::WriteJson(Json& j) const { to_json(j, *this); }
void EmbeddedResource::WriteJson(Json& j) const { to_json(j, *this); }
void ResourceLink::WriteJson(Json& j) const { to_json(j, *this); }
void ToolCallContentContent::WriteJson(Json& j) const { to_json(j, *this); }
void ToolCallContentDiff::WriteJson(Json& j) const { to_json(j, *this); }
void ToolCallContentTerminal::WriteJson(Json& j) const { to_json(j, *this); }
void UserMessageChunk::WriteJson(Json& j) const { to_json(j, *this); }
void AgentMessageChunk::WriteJson(Json& j) const { to_json(j, *this); }
void AgentThoughtChunk::WriteJson(Json& j) const { to_json(j, *this); }
void ToolCall::WriteJson(Json& j) const { to_json(j, *this); }
void ToolCallUpdate::WriteJson(Json& j) const { to_json(j, *this); }
void Plan::WriteJson(Json& j) const { to_json(j, *this); }
void AvailableCommandsUpdate::WriteJson(Json& j) const { to_json(j, *this); }
void SessionCurrentModeUpdate::WriteJson(Json& j) const { to_json(j, *this); }
void MemoryReference::WriteJson(Json& j) const { to_json(j, *this); }
void Notification::WriteJson(Json& j) const { to_json(j, *this); }
void SelectedOutcome::WriteJson(Json& j) const { to_json(j, *this); }
void CanceledOutcome::WriteJson(Json& j) const { to_json(j, *this); }

void to_json(Json& j, const ResourceContents& r) { r.WriteJson(j); }

// ---- embedded resources

void to_json(Json& j, const EmbeddedResource& v) {
  j = Json::object();
  ::kemor::util::record::Writer w{j};
  w.opt("_meta", v.Meta);
  w.opt("annotations", v.Annotations);
  if (v.Resource) {
    Json r;
    v.Resource->WriteJson(r);
    j["resource"] = std::move(r);
  } else {
    j["resource"] = nullptr;
  }
  w("type", v.Type);
}

void from_json(const Json& j, EmbeddedResource& v) {
  if (!j.is_object() && !j.is_null()) throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  ::kemor::util::record::Reader r{j};
  r.opt("_meta", v.Meta);
  r.opt("annotations", v.Annotations);
  r("type", v.Type);
  Json resource;
  r("resource", resource);
  if (resource.is_object() && resource.contains("text")) {
    v.Resource = ReadAs<TextResourceContents, ResourceContents>(resource);
  } else if (resource.is_object() && resource.contains("blob")) {
    v.Resource = ReadAs<BlobResourceContents, ResourceContents>(resource);
  } else {
    throw AcpDecodeError("unsupported EmbeddedResource, only text or blob is allowed");
  }
}

std::shared_ptr<TextResourceContents> EmbeddedResource::GetTextContents() const {
  return std::dynamic_pointer_cast<TextResourceContents>(Resource);
}
std::shared_ptr<BlobResourceContents> EmbeddedResource::GetBlobContents() const {
  return std::dynamic_pointer_cast<BlobResourceContents>(Resource);
}

// ---- holders

void to_json(Json& j, const ContentBlock& v) {
  if (v.Value) {
    v.Value->WriteJson(j);
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, ContentBlock& v) {
  v.Value = nullptr;
  if (j.is_null()) return;
  std::string type = DiscriminatorOf(j, "type");
  if (type == "text") {
    v.Value = ReadAs<TextContent, Content>(j);
  } else if (type == "image") {
    v.Value = ReadAs<ImageContent, Content>(j);
  } else if (type == "resource") {
    v.Value = ReadAs<EmbeddedResource, Content>(j);
  } else if (type == "resource_link") {
    v.Value = ReadAs<ResourceLink, Content>(j);
  } else {
    throw AcpDecodeError("unsupported content type: " + type);
  }
}

std::shared_ptr<TextContent> ContentBlock::GetTextContent() const { return std::dynamic_pointer_cast<TextContent>(Value); }
std::shared_ptr<ImageContent> ContentBlock::GetImageContent() const { return std::dynamic_pointer_cast<ImageContent>(Value); }
std::shared_ptr<EmbeddedResource> ContentBlock::GetResourceContent() const {
  return std::dynamic_pointer_cast<EmbeddedResource>(Value);
}
std::shared_ptr<ResourceLink> ContentBlock::GetResourceLinkContent() const {
  return std::dynamic_pointer_cast<ResourceLink>(Value);
}

void to_json(Json& j, const ToolCallContentBlock& v) {
  if (v.Value) {
    v.Value->WriteJson(j);
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, ToolCallContentBlock& v) {
  v.Value = nullptr;
  if (j.is_null()) return;
  std::string type = DiscriminatorOf(j, "type");
  if (type == "content") {
    v.Value = ReadAs<ToolCallContentContent, ToolCallContent>(j);
  } else if (type == "diff") {
    v.Value = ReadAs<ToolCallContentDiff, ToolCallContent>(j);
  } else if (type == "terminal") {
    v.Value = ReadAs<ToolCallContentTerminal, ToolCallContent>(j);
  } else {
    throw AcpDecodeError("unsupported tool call content type: " + type);
  }
}

void to_json(Json& j, const UpdateUnion& v) {
  if (v.Value) {
    v.Value->WriteJson(j);
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, UpdateUnion& v) {
  v.Value = nullptr;
  if (j.is_null()) return;
  std::string kind = DiscriminatorOf(j, "sessionUpdate");
  if (kind == "user_message_chunk") {
    v.Value = ReadAs<UserMessageChunk, Update>(j);
  } else if (kind == "agent_message_chunk") {
    v.Value = ReadAs<AgentMessageChunk, Update>(j);
  } else if (kind == "agent_thought_chunk") {
    v.Value = ReadAs<AgentThoughtChunk, Update>(j);
  } else if (kind == "tool_call") {
    v.Value = ReadAs<ToolCall, Update>(j);
  } else if (kind == "tool_call_update") {
    v.Value = ReadAs<ToolCallUpdate, Update>(j);
  } else if (kind == "plan") {
    v.Value = ReadAs<Plan, Update>(j);
  } else if (kind == "available_commands_update") {
    v.Value = ReadAs<AvailableCommandsUpdate, Update>(j);
  } else if (kind == "current_mode_update") {
    v.Value = ReadAs<SessionCurrentModeUpdate, Update>(j);
  } else if (kind == "memory_reference") {
    v.Value = ReadAs<MemoryReference, Update>(j);
  } else if (kind == "notification") {
    v.Value = ReadAs<Notification, Update>(j);
  } else {
    throw AcpDecodeError("unsupported update type: " + kind);
  }
}

void to_json(Json& j, const RequestPermissionOutcomeUnion& v) {
  if (v.Value) {
    v.Value->WriteJson(j);
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, RequestPermissionOutcomeUnion& v) {
  v.Value = nullptr;
  if (j.is_null()) return;
  std::string outcome = DiscriminatorOf(j, "outcome");
  if (outcome == "selected") {
    auto s = std::make_shared<SelectedOutcome>();
    s->Outcome = outcome;
    s->OptionId = DiscriminatorOf(j, "optionId");
    v.Value = std::move(s);
  } else if (outcome == "cancelled") {
    auto c = std::make_shared<CanceledOutcome>();
    c->Outcome = outcome;
    v.Value = std::move(c);
  } else {
    throw AcpDecodeError("unsupported outcome type: " + outcome);
  }
}

// ---- the command input

void to_json(Json& j, const AvailableCommandInput& v) {
  if (!v.UnstructuredCommandInput) {
    j = nullptr;
    return;
  }
  j = Json::object();
  j["hint"] = v.UnstructuredCommandInput->Hint;
}

void from_json(const Json& j, AvailableCommandInput& v) {
  v.UnstructuredCommandInput.reset();
  if (j.is_null()) return;
  if (!j.is_object()) throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  if (j.contains("hint")) {
    v.UnstructuredCommandInput = *ReadVariant<AvailableCommandUnstructuredCommandInput>(j);
    return;
  }
  if (auto in = TryRead<AvailableCommandUnstructuredCommandInput>(j)) v.UnstructuredCommandInput = *in;
}

// ---- MCP servers

void to_json(Json& j, const McpServer& v) {
  if (v.Http) {
    Json w = *v.Http;
    w["type"] = "http";
    j = Sorted(w);
  } else if (v.Sse) {
    Json w = *v.Sse;
    w["type"] = "sse";
    j = Sorted(w);
  } else if (v.Stdio) {
    j = Sorted(Json(*v.Stdio));
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, McpServer& v) {
  v = McpServer{};
  if (j.is_null()) return;
  if (!j.is_object()) throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  std::string type;
  if (auto it = j.find("type"); it != j.end() && it->is_string()) type = it->get<std::string>();
  if (type == "sse") {
    v.Sse = ReadVariant<McpServerSse>(j);
    return;
  }
  if (type == "http") {
    v.Http = ReadVariant<McpServerHttp>(j);
    return;
  }
  auto has = [&](const char* k) { return j.contains(k); };
  if (has("type") && has("name") && has("url") && has("headers")) {
    v.Http = ReadVariant<McpServerHttp>(j);
    return;
  }
  if (has("name") && has("command") && has("args") && has("env")) {
    v.Stdio = ReadVariant<McpServerStdio>(j);
    return;
  }
  if ((v.Http = TryRead<McpServerHttp>(j))) return;
  if ((v.Sse = TryRead<McpServerSse>(j))) return;
  v.Stdio = TryRead<McpServerStdio>(j);
}

// ---- builders

namespace {

SessionUpdateRequest Wrap(const SessionId& sessionId, std::shared_ptr<Update> update, api::Meta meta) {
  SessionUpdateRequest r;
  r.SessionId = sessionId;
  r.Meta = std::move(meta);
  r.Update.Value = std::move(update);
  return r;
}

template <class Chunk>
SessionUpdateRequest TextChunk(const SessionId& sessionId, std::string content, const char* kind, api::Meta meta) {
  auto text = std::make_shared<TextContent>();
  text->Text = std::move(content);
  text->Type = "text";
  auto chunk = std::make_shared<Chunk>();
  chunk->Content.Value = std::move(text);
  chunk->SessionUpdate = kind;
  return Wrap(sessionId, std::move(chunk), std::move(meta));
}

// The value as it travels: fails on what cannot be written (text that is not UTF-8).
base::Result<Json> Serialisable(const Json& v) {
  try {
    (void)v.dump();
    return v;
  } catch (const std::exception& e) {
    return base::Fail(DecodeErrorText(e));
  }
}

}  // namespace

SessionUpdateRequest NewUserMessageRequest(const SessionId& sessionId, std::string content, api::Meta meta) {
  return TextChunk<UserMessageChunk>(sessionId, std::move(content), "user_message_chunk", std::move(meta));
}

SessionUpdateRequest NewAgentMessageRequest(const SessionId& sessionId, std::string content, api::Meta meta) {
  return TextChunk<AgentMessageChunk>(sessionId, std::move(content), "agent_message_chunk", std::move(meta));
}

SessionUpdateRequest NewAgentThoughtRequest(const SessionId& sessionId, std::string content, api::Meta meta) {
  return TextChunk<AgentThoughtChunk>(sessionId, std::move(content), "agent_thought_chunk", std::move(meta));
}

SessionUpdateRequest NewNotificationRequest(const SessionId& sessionId, NotificationType notificationType,
                                            std::optional<Json> data, api::Meta meta) {
  auto n = std::make_shared<Notification>();
  n->SessionUpdate = "notification";
  n->Type = std::move(notificationType);
  n->Data = std::move(data);
  return Wrap(sessionId, std::move(n), std::move(meta));
}

SessionUpdateRequest NewToolCallStatusRequest(const SessionId& sessionId, std::string toolCallId, ToolCallStatus status,
                                              api::Meta meta) {
  auto u = std::make_shared<ToolCallUpdate>();
  u->ToolCallId = std::move(toolCallId);
  u->Status = std::move(status);
  u->SessionUpdate = "tool_call_update";
  return Wrap(sessionId, std::move(u), std::move(meta));
}

base::Result<SessionUpdateRequest> NewToolCallRequest(const SessionId& sessionId, std::string toolCallId, ToolKind kind,
                                                      std::string title, const std::optional<Json>& params,
                                                      api::Meta meta) {
  auto c = std::make_shared<ToolCall>();
  c->Title = std::move(title);
  c->Kind = std::move(kind);
  c->ToolCallId = std::move(toolCallId);
  c->SessionUpdate = "tool_call";
  if (params) {
    auto raw = Serialisable(*params);
    if (!raw) return base::Fail(raw.error());
    c->RawInput = std::move(*raw);
  }
  return Wrap(sessionId, std::move(c), std::move(meta));
}

base::Result<SessionUpdateRequest> NewToolCallResultRequest(const SessionId& sessionId, std::string toolCallId,
                                                            ToolCallStatus status, const std::optional<Json>& parameters,
                                                            const std::optional<Json>& result, api::Meta meta) {
  auto u = std::make_shared<ToolCallUpdate>();
  u->ToolCallId = std::move(toolCallId);
  u->Status = std::move(status);
  u->SessionUpdate = "tool_call_update";
  if (parameters) {
    if (parameters->is_string()) {
      Json raw = Json::parse(parameters->get_ref<const std::string&>(), nullptr, false);
      if (raw.is_discarded()) return base::Failf("parameters are not JSON text");
      u->RawInput = std::move(raw);
    } else {
      auto raw = Serialisable(*parameters);
      if (!raw) return base::Fail(raw.error());
      u->RawInput = std::move(*raw);
    }
  }
  if (result) {
    auto raw = Serialisable(*result);
    if (!raw) return base::Fail(raw.error());
    u->RawOutput = std::move(*raw);
  }
  return Wrap(sessionId, std::move(u), std::move(meta));
}

}  // namespace kemor::acp_sdk::api
