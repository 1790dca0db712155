#include "agent-graph/llms/anthropic/anthropic.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "agent-graph/llms/conversation_log.h"

namespace kemor::agent_graph::llms::anthropic {

namespace ac = anthropicclient;

const base::Error ErrEmptyResponse("no response");
const base::Error ErrMissingToken("missing the Anthropic API key, set it in the ANTHROPIC_API_KEY environment variable");
const base::Error ErrInvalidContentType("invalid content type");
const base::Error ErrUnsupportedMessageType("unsupported message type");
const base::Error ErrUnsupportedContentType("unsupported content type");

Option WithToken(std::string token) { return [v = std::move(token)](options& o) { o.token = v; }; }
Option WithModel(std::string model) { return [v = std::move(model)](options& o) { o.model = v; }; }
Option WithBaseURL(std::string baseURL) { return [v = std::move(baseURL)](options& o) { o.baseURL = v; }; }
Option WithHTTPClient(std::shared_ptr<ac::Doer> doer) { return [v = std::move(doer)](options& o) { o.httpClient = v; }; }
Option WithLegacyTextCompletionsAPI() {
  return [](options& o) { o.useLegacyTextCompletionsAPI = true; };
}
Option WithAnthropicBetaHeader(std::string value) {
  return [v = std::move(value)](options& o) { o.anthropicBetaHeader = v; };
}
Option WithBearerHost(std::string hostPort) { return [v = std::move(hostPort)](options& o) { o.bearerHost = v; }; }

namespace {

using OJson = ac::OJson;

CallOptions ApplyCallOptions(const std::vector<CallOption>& opts) {
  CallOptions o;
  for (const auto& f : opts) {
    if (f) f(o);
  }
  return o;
}

// "anthropic: <sentinel>: <detail>"
base::Error Unsupported(const base::Error& sentinel, const std::string& detail) {
  return base::Errorf("anthropic: {}: {}", sentinel.String(), detail);
}

base::Result<std::shared_ptr<OJson>> ToolArguments(const std::string& arguments) {
  OJson input = OJson::parse(arguments, nullptr, false);
  if (input.is_discarded() || !input.is_object()) {
    return base::Fail(base::Errorf("anthropic: failed to unmarshal tool call arguments: {} is not a JSON object",
                                   arguments.empty() ? std::string("\"\"") : arguments));
  }
  return std::make_shared<OJson>(std::move(input));
}

std::shared_ptr<ac::ToolUseContent> ToolUse(std::string id, std::string name, std::shared_ptr<OJson> input) {
  auto u = std::make_shared<ac::ToolUseContent>();
  u->ID = std::move(id);
  u->Name = std::move(name);
  u->Input = std::move(input);
  return u;
}

std::shared_ptr<ac::ToolResultContent> ToolResult(std::string id, std::string content) {
  auto r = std::make_shared<ac::ToolResultContent>();
  r->ToolUseID = std::move(id);
  r->Content = std::move(content);
  return r;
}

// Kit messages to wire messages and the joined system text.
base::Status processMessages(const std::vector<MessageContent>& messages, std::vector<ac::ChatMessage>& out,
                             std::string& system) {
  for (const auto& m : messages) {
    if (m.Role == kChatMessageTypeSystem) {
      const auto* t = m.Parts.empty() ? nullptr : std::get_if<TextContent>(&m.Parts[0]);
      if (t == nullptr) {
        return base::Fail(base::Errorf("anthropic: failed to handle system message: anthropic: {} for system message",
                                       ErrInvalidContentType.String()));
      }
      system += t->Text;
    } else if (m.Role == kChatMessageTypeHuman) {
      const auto* t = m.Parts.empty() ? nullptr : std::get_if<TextContent>(&m.Parts[0]);
      if (t == nullptr) {
        return base::Fail(base::Errorf("anthropic: failed to handle human message: anthropic: {} for human message",
                                       ErrInvalidContentType.String()));
      }
      out.push_back(ac::ChatMessage{"user", t->Text});
    } else if (m.Role == kChatMessageTypeAI) {
      bool hasToolCalls = false;
      for (const auto& p : m.Parts) hasToolCalls = hasToolCalls || std::holds_alternative<ToolCall>(p);
      std::vector<ac::ContentPtr> blocks;
      for (const auto& p : m.Parts) {
        if (const auto* t = std::get_if<TextContent>(&p)) {
          // Beside tool calls, an empty text block is refused by the service: leave it out.
          if (t->Text.empty() && hasToolCalls) continue;
          blocks.push_back(std::make_shared<ac::TextContent>("text", t->Text));
        } else if (const auto* c = std::get_if<ToolCall>(&p)) {
          auto input = ToolArguments(c->FunctionCall ? c->FunctionCall->Arguments : std::string());
          if (!input) return base::Fail(input.error().Wrap("anthropic: failed to handle AI message"));
          blocks.push_back(ToolUse(c->ID, c->FunctionCall ? c->FunctionCall->Name : std::string(), std::move(*input)));
        }
      }
      out.push_back(ac::ChatMessage{"assistant", std::move(blocks)});
    } else if (m.Role == kChatMessageTypeTool) {
      const auto* r = m.Parts.empty() ? nullptr : std::get_if<ToolCallResponse>(&m.Parts[0]);
      if (r == nullptr) {
        return base::Fail(base::Errorf("anthropic: failed to handle tool message: anthropic: {} for tool message",
                                       ErrInvalidContentType.String()));
      }
      out.push_back(ac::ChatMessage{"user", std::vector<ac::ContentPtr>{ToolResult(r->ToolCallID, r->Content)}});
    } else {
      return base::Fail(Unsupported(ErrUnsupportedMessageType, m.Role));
    }
  }
  return base::Ok();
}

// The wire request of a call: model, messages, system text, tools and the used options.
ac::MessageRequest BuildRequest(const CallOptions& o, std::vector<ac::ChatMessage> messages, std::string system) {
  ac::MessageRequest req;
  req.Model = o.Model;
  req.Messages = std::move(messages);
  req.System = std::move(system);
  req.MaxTokens = o.MaxTokens;
  req.StopWords = o.StopWords;
  req.Temperature = o.Temperature;
  req.TopP = o.TopP;
  for (const auto& t : o.Tools) {
    ac::Tool wire;
    if (t.Function) {
      wire.Name = t.Function->Name;
      wire.Description = t.Function->Description;
      if (!t.Function->Parameters.is_null()) wire.InputSchema = std::make_shared<OJson>(t.Function->Parameters);
    }
    req.Tools.push_back(std::move(wire));
  }
  req.StreamingFunc = o.StreamingFunc;
  return req;
}

base::Result<std::string> InputText(const ac::ToolUseContent& u) {
  try {
    return u.Input ? u.Input->dump() : std::string("null");
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("anthropic: failed to marshal tool use arguments: {}", e.what()));
  }
}

}  // namespace

base::Result<std::shared_ptr<LLM>> New(const std::vector<Option>& opts) {
  options o;
  if (const char* key = std::getenv("ANTHROPIC_API_KEY")) o.token = key;
  for (const auto& f : opts) {
    if (f) f(o);
  }
  if (o.token.empty()) return base::Fail(ErrMissingToken.Wrap("anthropic: failed to create client"));
  std::vector<ac::Option> clientOpts{ac::WithHTTPClient(o.httpClient), ac::WithAnthropicBetaHeader(o.anthropicBetaHeader)};
  if (o.useLegacyTextCompletionsAPI) clientOpts.push_back(ac::WithLegacyTextCompletionsAPI());
  if (!o.bearerHost.empty()) clientOpts.push_back(ac::WithBearerHost(o.bearerHost));
  auto client = ac::New(o.token, o.model, o.baseURL, std::move(clientOpts));
  if (!client) return base::Fail(client.error().Wrap("anthropic: failed to create client"));
  return std::make_shared<LLM>(std::move(*client));
}

base::Result<std::string> LLM::Call(const base::Context& ctx, const std::string& prompt, const std::vector<CallOption>& options) {
  return GenerateFromSinglePrompt(ctx, *this, prompt, options);
}

base::Result<std::shared_ptr<ContentResponse>> LLM::GenerateContent(const base::Context& ctx,
                                                                    const std::vector<MessageContent>& messages,
                                                                    const std::vector<CallOption>& opts) {
  CallOptions o = ApplyCallOptions(opts);
  if (client_->UseLegacyTextCompletionsAPI) return generateCompletionsContent(ctx, messages, o);
  return generateMessagesContent(ctx, messages, o);
}

base::Result<std::shared_ptr<ContentResponse>> LLM::generateMessagesContent(const base::Context& ctx,
                                                                            const std::vector<MessageContent>& messages,
                                                                            const CallOptions& o) {
  std::vector<ac::ChatMessage> wire;
  std::string system;
  if (auto st = processMessages(messages, wire, system); !st) {
    return base::Fail(st.error().Wrap("anthropic: failed to process messages"));
  }
  auto resp = client_->CreateMessage(ctx, BuildRequest(o, std::move(wire), std::move(system)));
  if (!resp) return base::Fail(resp.error().Wrap("anthropic: failed to create message"));
  if (!*resp) return base::Fail(ErrEmptyResponse);
  const auto& answer = **resp;
  auto out = std::make_shared<ContentResponse>();
  for (const auto& block : answer.Content) {
    auto choice = std::make_shared<ContentChoice>();
    const std::string type = block ? block->GetType() : std::string();
    if (type == "text") {
      const auto* t = dynamic_cast<const ac::TextContent*>(block.get());
      if (t == nullptr) return base::Fail(base::Errorf("anthropic: {} for text message", ErrInvalidContentType.String()));
      choice->Content = t->Text;
    } else if (type == "tool_use") {
      const auto* u = dynamic_cast<const ac::ToolUseContent*>(block.get());
      if (u == nullptr) return base::Fail(base::Errorf("anthropic: {} for tool use message", ErrInvalidContentType.String()));
      auto args = InputText(*u);
      if (!args) return base::Fail(args.error());
      choice->ToolCalls.push_back(ToolCall{u->ID, "", std::make_shared<FunctionCall>(FunctionCall{u->Name, *args})});
    } else {
      return base::Fail(Unsupported(ErrUnsupportedContentType, type));
    }
    choice->StopReason = answer.StopReason;
    choice->GenerationInfo = {{"InputTokens", static_cast<int>(answer.Usage.InputTokens)},
                              {"OutputTokens", static_cast<int>(answer.Usage.OutputTokens)}};
    out->Choices.push_back(std::move(choice));
  }
  return out;
}

base::Result<std::shared_ptr<ContentResponse>> LLM::generateCompletionsContent(const base::Context& ctx,
                                                                               const std::vector<MessageContent>& messages,
                                                                               const CallOptions& o) {
  if (messages.empty() || messages[0].Parts.empty()) return base::Fail(ErrEmptyResponse);
  const auto* t = std::get_if<TextContent>(&messages[0].Parts[0]);
  if (t == nullptr) {
    static constexpr const char* kNames[] = {"llms.ImageURLContent", "llms.BinaryContent", "llms.ToolCall",
                                             "llms.ToolCallResponse"};
    return base::Fail(base::Errorf("anthropic: unexpected message type: {}", kNames[messages[0].Parts[0].index() - 1]));
  }
  ac::CompletionRequest req;
  req.Model = o.Model;
  req.Prompt = fmt::format("\n\nHuman: {}\n\nAssistant:", t->Text);
  req.Temperature = o.Temperature;
  req.MaxTokens = o.MaxTokens;
  req.StopWords = o.StopWords;
  req.TopP = o.TopP;
  req.DisableParallelToolUse = o.DisableParallelToolUse;
  req.StreamingFunc = o.StreamingFunc;
  auto resp = client_->CreateCompletion(ctx, std::move(req));
  if (!resp) return base::Fail(resp.error().Wrap("anthropic: failed to create completion"));
  auto out = std::make_shared<ContentResponse>();
  auto choice = std::make_shared<ContentChoice>();
  choice->Content = resp->Text;
  out->Choices.push_back(std::move(choice));
  return out;
}

base::Result<definition::MessagePtr> LLM::Generate(const base::Context& ctx, const std::vector<definition::MessagePtr>& messages,
                                                   const std::vector<CallOption>& opts) {
  CallOptions o = ApplyCallOptions(opts);
  std::vector<ac::ChatMessage> wire;
  std::string system;
  for (const auto& mp : messages) {
    if (!mp) continue;
    const auto& m = *mp;
    if (m.Role == definition::kRoleSystem) {
      system += m.Content;
    } else if (m.Role == definition::kRoleUser) {
      if (m.MultiContent.empty()) {
        wire.push_back(ac::ChatMessage{"user", m.Content});
        continue;
      }
      std::vector<ac::ContentPtr> blocks;
      for (const auto& p : m.MultiContent) {
        if (p.Type == definition::kPartTypeText) {
          blocks.push_back(std::make_shared<ac::TextContent>("text", p.Text));
        } else if (p.Type == definition::kPartTypeImageURL) {
          auto img = std::make_shared<ac::ImageContent>();
          img->Source = std::make_shared<OJson>(OJson{{"type", "url"}, {"url", p.ImageURL ? p.ImageURL->URL : std::string()}});
          blocks.push_back(std::move(img));
        }
      }
      wire.push_back(ac::ChatMessage{"user", std::move(blocks)});
    } else if (m.Role == definition::kRoleAssistant) {
      std::vector<ac::ContentPtr> blocks;
      // Beside tool calls, an empty text block is refused by the service: leave it out.
      if (!m.Content.empty() || m.ToolCalls.empty()) blocks.push_back(std::make_shared<ac::TextContent>("text", m.Content));
      for (const auto& c : m.ToolCalls) {
        auto input = ToolArguments(c.Function.Arguments);
        if (!input) {
          return base::Fail(input.error().Wrap("anthropic: failed to handle AI message").Wrap("anthropic: failed to process messages"));
        }
        blocks.push_back(ToolUse(c.ID, c.Function.Name, std::move(*input)));
      }
      wire.push_back(ac::ChatMessage{"assistant", std::move(blocks)});
    } else if (m.Role == definition::kRoleTool) {
      wire.push_back(ac::ChatMessage{"user", std::vector<ac::ContentPtr>{ToolResult(m.ToolCallID, m.Content)}});
    } else {
      return base::Fail(Unsupported(ErrUnsupportedMessageType, m.Role).Wrap("anthropic: failed to process messages"));
    }
  }
  LogConversation("anthropic", wire.size(), [&]() -> base::Result<std::string> {
    ac::MessageRequest shown;
    shown.Messages = wire;
    auto j = ac::MarshalMessageRequest(shown);
    if (!j) return base::Fail(j.error());
    return (*j)["messages"].dump(2);
  });
  auto resp = client_->CreateMessage(ctx, BuildRequest(o, std::move(wire), std::move(system)));
  if (!resp) return base::Fail(resp.error().Wrap("anthropic: failed to create message"));
  if (!*resp) return base::Fail(ErrEmptyResponse);
  const auto& answer = **resp;
  auto msg = std::make_shared<definition::Message>();
  msg->Role = definition::kRoleAssistant;
  msg->ResponseMeta.ID = answer.ID;
  msg->ResponseMeta.FinishReason = answer.StopReason;
  msg->ResponseMeta.Usage.PromptTokens = answer.Usage.InputTokens;
  msg->ResponseMeta.Usage.CompletionTokens = answer.Usage.OutputTokens;
  msg->ResponseMeta.Usage.TotalTokens = answer.Usage.InputTokens + answer.Usage.OutputTokens;
  for (const auto& block : answer.Content) {
    const std::string type = block ? block->GetType() : std::string();
    if (type == "text") {
      const auto* t = dynamic_cast<const ac::TextContent*>(block.get());
      if (t == nullptr) return base::Fail(base::Errorf("anthropic: {} for text message", ErrInvalidContentType.String()));
      msg->Content = t->Text;
    } else if (type == "tool_use") {
      const auto* u = dynamic_cast<const ac::ToolUseContent*>(block.get());
      if (u == nullptr) return base::Fail(base::Errorf("anthropic: {} for tool use message", ErrInvalidContentType.String()));
      auto args = InputText(*u);
      if (!args) return base::Fail(args.error());
      definition::ToolCall call;
      call.ID = u->ID;
      call.Function = {u->Name, *args};
      msg->ToolCalls.push_back(std::move(call));
    } else {
      return base::Fail(Unsupported(ErrUnsupportedContentType, type));
    }
  }
  return msg;
}

}  // namespace kemor::agent_graph::llms::anthropic
