#include "agent-graph/llms/openai/openai.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "agent-graph/llms/conversation_log.h"

namespace kemor::agent_graph::llms::openai {

namespace oc = openaiclient;

const base::Error ErrEmptyResponse("no response");
const base::Error ErrMissingToken("missing the OpenAI API key, set it in the OPENAI_API_KEY environment variable");
const base::Error ErrMissingAzureModel("model needs to be provided when using Azure API");
const base::Error ErrMissingAzureEmbeddingModel("embeddings model needs to be provided when using Azure API");
const base::Error ErrUnexpectedResponseLength("unexpected length of response");

const std::shared_ptr<oc::ResponseFormat> ResponseFormatJSON = std::make_shared<oc::ResponseFormat>(oc::ResponseFormat{"json_object", nullptr});

Option WithToken(std::string token) { return [v = std::move(token)](options& o) { o.token = v; }; }
Option WithModel(std::string model) { return [v = std::move(model)](options& o) { o.model = v; }; }
Option WithBaseURL(std::string baseURL) { return [v = std::move(baseURL)](options& o) { o.baseURL = v; }; }
Option WithOrganization(std::string organization) { return [v = std::move(organization)](options& o) { o.organization = v; }; }
Option WithAPIType(oc::APIType apiType) { return [v = std::move(apiType)](options& o) { o.apiType = v; }; }
Option WithHTTPClient(std::shared_ptr<oc::Doer> doer) { return [v = std::move(doer)](options& o) { o.httpClient = v; }; }
Option WithResponseFormat(std::shared_ptr<oc::ResponseFormat> format) {
  return [v = std::move(format)](options& o) { o.responseFormat = v; };
}
Option WithAPIVersion(std::string apiVersion) { return [v = std::move(apiVersion)](options& o) { o.apiVersion = v; }; }
Option WithEmbeddingModel(std::string embeddingModel) {
  return [v = std::move(embeddingModel)](options& o) { o.embeddingModel = v; };
}

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

CallOptions ApplyCallOptions(const std::vector<CallOption>& opts) {
  CallOptions o;
  for (const auto& f : opts) {
    if (f) f(o);
  }
  return o;
}

oc::FunctionDefinition WireFunction(const FunctionDefinition& d) {
  return oc::FunctionDefinition{d.Name, d.Description, d.Parameters, d.Strict};
}

base::Result<oc::Tool> toolFromTool(const Tool& t) {
  if (t.Type != "function") return base::Fail(base::Errorf("tool type {} not supported", t.Type));
  oc::Tool out;
  out.Type = t.Type;
  if (t.Function) out.Function = WireFunction(*t.Function);
  return out;
}

// The request fields taken from the call options; withFunctions adds the legacy functions and their behaviour.
base::Result<oc::ChatRequest> BuildRequest(const oc::Client& client, const CallOptions& o,
                                           std::vector<std::shared_ptr<oc::ChatMessage>> messages, bool withFunctions) {
  oc::ChatRequest req;
  req.Model = o.Model;
  req.Messages = std::move(messages);
  req.Temperature = o.Temperature;
  req.MaxCompletionTokens = o.MaxTokens;
  req.N = o.N;
  req.StopWords = o.StopWords;
  req.FrequencyPenalty = o.FrequencyPenalty;
  req.PresencePenalty = o.PresencePenalty;
  req.Seed = o.Seed;
  req.ToolChoice = o.ToolChoice;
  if (withFunctions) req.FunctionCallBehavior = o.FunctionCallBehavior;
  req.ParallelToolCalls = o.ParallelToolCalls;
  req.Metadata = o.Metadata;
  req.StreamingFunc = o.StreamingFunc;
  if (o.JSONMode) req.ResponseFormat = ResponseFormatJSON;
  if (client.ResponseFormat) req.ResponseFormat = client.ResponseFormat;
  if (withFunctions) {
    for (const auto& f : o.Functions) req.Tools.push_back(oc::Tool{"function", WireFunction(f)});
  }
  for (const auto& t : o.Tools) {
    auto wire = toolFromTool(t);
    if (!wire) return base::Fail(wire.error().Wrap("failed to convert llms tool to openai tool"));
    req.Tools.push_back(std::move(*wire));
  }
  return req;
}

base::Result<std::string> WireRole(const ChatMessageType& role) {
  if (role == kChatMessageTypeSystem) return std::string("system");
  if (role == kChatMessageTypeHuman || role == kChatMessageTypeGeneric) return std::string("user");
  if (role == kChatMessageTypeAI) return std::string("assistant");
  if (role == kChatMessageTypeFunction) return std::string("function");
  if (role == kChatMessageTypeTool) return std::string("tool");
  return base::Fail(base::Errorf("role {} not supported", role));
}

const char* PartTypeName(const ContentPart& p) {
  static constexpr const char* kNames[] = {"llms.TextContent", "llms.ImageURLContent", "llms.BinaryContent",
                                           "llms.ToolCall", "llms.ToolCallResponse"};
  return kNames[p.index()];
}

base::Result<std::shared_ptr<oc::ChatMessage>> ConvertContent(const MessageContent& mc) {
  auto role = WireRole(mc.Role);
  if (!role) return base::Fail(role.error());
  auto msg = std::make_shared<oc::ChatMessage>();
  msg->Role = *role;
  if (mc.Role == kChatMessageTypeTool) {
    if (mc.Parts.size() != 1) {
      return base::Fail(base::Errorf("expected exactly one part for role {}, got {}", mc.Role, mc.Parts.size()));
    }
    const auto* resp = std::get_if<ToolCallResponse>(&mc.Parts[0]);
    if (resp == nullptr) {
      return base::Fail(base::Errorf("expected part of type ToolCallResponse for role {}, got {}", mc.Role,
                                     PartTypeName(mc.Parts[0])));
    }
    msg->ToolCallID = resp->ToolCallID;
    msg->Content = resp->Content;
    return msg;
  }
  for (const auto& part : mc.Parts) {
    if (std::holds_alternative<TextContent>(part) || std::holds_alternative<ImageURLContent>(part) ||
        std::holds_alternative<BinaryContent>(part)) {
      msg->MultiContent.push_back(part);
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      oc::ToolCall wire;
      wire.ID = call->ID;
      wire.Type = call->Type;
      if (call->FunctionCall) wire.Function = {call->FunctionCall->Name, call->FunctionCall->Arguments};
      msg->ToolCalls.push_back(std::move(wire));
    }
  }
  return msg;
}

base::Result<std::shared_ptr<oc::ChatMessage>> ConvertMessage(const definition::Message& m) {
  auto msg = std::make_shared<oc::ChatMessage>();
  msg->Role = m.Role;
  if (m.Role == definition::kRoleTool) {
    msg->ToolCallID = m.ToolCallID;
    msg->Name = m.Name;
    msg->Content = m.Content;
  } else if (m.Role == definition::kRoleUser) {
    if (m.MultiContent.empty()) {
      msg->MultiContent.push_back(TextContent{m.Content});
    } else {
      for (const auto& p : m.MultiContent) {
        if (p.Type == definition::kPartTypeText) {
          msg->MultiContent.push_back(TextContent{p.Text});
        } else if (p.Type == definition::kPartTypeImageURL) {
          msg->MultiContent.push_back(ImageURLContent{p.ImageURL ? p.ImageURL->URL : std::string(), ""});
        }
      }
    }
  } else if (m.Role == definition::kRoleSystem) {
    msg->MultiContent.push_back(TextContent{m.Content});
  } else if (m.Role == definition::kRoleAssistant) {
    msg->MultiContent.push_back(TextContent{m.Content});
    for (const auto& c : m.ToolCalls) msg->ToolCalls.push_back(oc::ToolCall{c.ID, c.Type, {c.Function.Name, c.Function.Arguments}, ""});
  } else {
    return base::Fail(base::Errorf("role {} not supported", m.Role));
  }
  return msg;
}

}  // namespace

base::Result<std::shared_ptr<LLM>> New(const std::vector<Option>& opts) {
  options o;
  o.token = EnvOrEmpty("OPENAI_API_KEY");
  o.model = EnvOrEmpty("OPENAI_MODEL");
  if (std::getenv("OPENAI_BASE_URL") != nullptr) {
    o.baseURL = EnvOrEmpty("OPENAI_BASE_URL");
  } else {
    o.baseURL = EnvOrEmpty("OPENAI_API_BASE");
  }
  o.organization = EnvOrEmpty("OPENAI_ORGANIZATION");
  for (const auto& f : opts) {
    if (f) f(o);
  }
  if ((o.apiType == oc::kAPITypeAzure || o.apiType == oc::kAPITypeAzureAD) && o.apiVersion.empty()) {
    o.apiVersion = "2023-05-15";
    if (o.model.empty()) return base::Fail(ErrMissingAzureModel);
    if (o.embeddingModel.empty()) return base::Fail(ErrMissingAzureEmbeddingModel);
  }
  if (o.token.empty()) return base::Fail(ErrMissingToken);
  auto client = oc::New(o.token, o.model, o.baseURL, o.organization, o.apiType, o.apiVersion, o.httpClient,
                        o.embeddingModel, o.responseFormat);
  if (!client) return base::Fail(client.error());
  return std::make_shared<LLM>(std::move(*client));
}

base::Result<std::string> LLM::Call(const base::Context& ctx, const std::string& prompt, const std::vector<CallOption>& options) {
  return GenerateFromSinglePrompt(ctx, *this, prompt, options);
}

base::Result<std::shared_ptr<ContentResponse>> LLM::GenerateContent(const base::Context& ctx,
                                                                    const std::vector<MessageContent>& messages,
                                                                    const std::vector<CallOption>& opts) {
  CallOptions o = ApplyCallOptions(opts);
  std::vector<std::shared_ptr<oc::ChatMessage>> wire;
  for (const auto& mc : messages) {
    auto m = ConvertContent(mc);
    if (!m) return base::Fail(m.error());
    wire.push_back(std::move(*m));
  }
  auto req = BuildRequest(*client_, o, std::move(wire), true);
  if (!req) return base::Fail(req.error());
  auto resp = client_->CreateChat(ctx, std::move(*req));
  if (!resp) return base::Fail(resp.error());
  if (resp->Choices.empty()) return base::Fail(ErrEmptyResponse);
  auto out = std::make_shared<ContentResponse>();
  for (const auto& c : resp->Choices) {
    if (!c) continue;
    auto choice = std::make_shared<ContentChoice>();
    choice->Content = c->Message.Content;
    choice->StopReason = c->FinishReason;
    choice->GenerationInfo = {
        {"CompletionTokens", static_cast<int>(resp->Usage.CompletionTokens)},
        {"PromptTokens", static_cast<int>(resp->Usage.PromptTokens)},
        {"TotalTokens", static_cast<int>(resp->Usage.TotalTokens)},
        {"ReasoningTokens", static_cast<int>(resp->Usage.CompletionTokensDetails.ReasoningTokens)},
    };
    if (c->FinishReason == "function_call" && c->Message.FunctionCall) {
      choice->FuncCall = std::make_shared<FunctionCall>(FunctionCall{c->Message.FunctionCall->Name, c->Message.FunctionCall->Arguments});
    }
    for (const auto& tc : c->Message.ToolCalls) {
      choice->ToolCalls.push_back(ToolCall{tc.ID, tc.Type, std::make_shared<FunctionCall>(FunctionCall{tc.Function.Name, tc.Function.Arguments})});
    }
    if (!choice->ToolCalls.empty()) choice->FuncCall = choice->ToolCalls[0].FunctionCall;
    out->Choices.push_back(std::move(choice));
  }
  return out;
}

base::Result<definition::MessagePtr> LLM::Generate(const base::Context& ctx, const std::vector<definition::MessagePtr>& messages,
                                                   const std::vector<CallOption>& opts) {
  CallOptions o = ApplyCallOptions(opts);
  std::vector<std::shared_ptr<oc::ChatMessage>> wire;
  for (const auto& m : messages) {
    if (!m) continue;
    auto cm = ConvertMessage(*m);
    if (!cm) return base::Fail(cm.error());
    wire.push_back(std::move(*cm));
  }
  LogConversation("openai", wire.size(), [&]() -> base::Result<std::string> {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& m : wire) {
      auto j = oc::MarshalChatMessage(*m);
      if (!j) return base::Fail(j.error());
      all.push_back(std::move(*j));
    }
    return all.dump(2);
  });
  auto req = BuildRequest(*client_, o, std::move(wire), false);
  if (!req) return base::Fail(req.error());
  auto resp = client_->CreateChat(ctx, std::move(*req));
  if (!resp) return base::Fail(resp.error());
  auto msg = std::make_shared<definition::Message>();
  msg->Role = definition::kRoleAssistant;
  msg->ResponseMeta.ID = resp->ID;
  for (const auto& c : resp->Choices) {
    if (!c || c->Index != 0) continue;
    msg->Content = c->Message.Content;
    msg->ResponseMeta.FinishReason = c->FinishReason;
    if (!c->Message.ToolCalls.empty()) {
      msg->ToolCalls.clear();
      for (size_t i = 0; i < c->Message.ToolCalls.size(); ++i) {
        const auto& tc = c->Message.ToolCalls[i];
        definition::ToolCall call;
        call.Index = static_cast<int64_t>(i);
        call.ID = tc.ID;
        call.Type = tc.Type;
        call.Function = {tc.Function.Name, tc.Function.Arguments};
        msg->ToolCalls.push_back(std::move(call));
      }
    }
  }
  msg->ResponseMeta.Usage.PromptTokens = resp->Usage.PromptTokens;
  msg->ResponseMeta.Usage.CompletionTokens = resp->Usage.CompletionTokens;
  msg->ResponseMeta.Usage.TotalTokens = resp->Usage.TotalTokens;
  return msg;
}

Embeddings LLM::CreateEmbedding(const base::Context& ctx, const std::vector<std::string>& texts) const {
  Embeddings out;
  auto vectors = client_->CreateEmbedding(ctx, oc::EmbeddingRequest{client_->EmbeddingModel, texts});
  if (!vectors) {
    out.Err = vectors.error().Wrap("failed to create openai embeddings");
    return out;
  }
  out.Vectors = std::move(*vectors);
  if (out.Vectors.size() != texts.size()) out.Err = ErrUnexpectedResponseLength;
  return out;
}

}  // namespace kemor::agent_graph::llms::openai
