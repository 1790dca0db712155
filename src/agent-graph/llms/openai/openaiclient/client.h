#pragma once
// The OpenAI-compatible HTTP client: chat completions (whole or streamed), the legacy completion call
// sent as a one-message chat, and embeddings, against the vendor's service, a compatible one or an Azure
// deployment. Requests go out through a Doer, by default the engine's HTTP client.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-graph/llms/openai/openaiclient/records.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::common::remoting::client {
class Client;
struct Request;
}  // namespace kemor::common::remoting::client

namespace kemor::agent_graph::llms::openai::openaiclient {

using APIType = std::string;
inline constexpr const char* kAPITypeOpenAI = "OPEN_AI";
inline constexpr const char* kAPITypeAzure = "AZURE";
inline constexpr const char* kAPITypeAzureAD = "AZURE_AD";

// Used when a client is made without a base URL.
inline constexpr const char* kDefaultBaseURL = "https://api.openai.com/v1";

struct ResponseFormatJSONSchemaProperty {
  std::string Type;
  std::string Description;
  std::vector<OJson> Enum;
  std::shared_ptr<ResponseFormatJSONSchemaProperty> Items;
  std::map<std::string, std::shared_ptr<ResponseFormatJSONSchemaProperty>> Properties;
  bool AdditionalProperties = false;
  std::vector<std::string> Required;
  std::string Ref;
};

struct ResponseFormatJSONSchema {
  std::string Name;
  bool Strict = false;
  std::shared_ptr<ResponseFormatJSONSchemaProperty> Schema;
};

struct ResponseFormat {
  std::string Type;  // "json_object" for JSON mode
  std::shared_ptr<ResponseFormatJSONSchema> JSONSchema;
};

struct FunctionDefinition {
  std::string Name;
  std::string Description;
  OJson Parameters;  // a JSON schema; written as null when unset
  bool Strict = false;
};

struct Tool {
  ToolType Type;
  FunctionDefinition Function;
};

using FunctionCallBehavior = std::string;

struct ChatRequest {
  std::string Model;
  std::vector<std::shared_ptr<ChatMessage>> Messages;
  double Temperature = 0;
  double TopP = 0;
  int64_t MaxTokens = 0;  // kept for callers; not sent
  int64_t MaxCompletionTokens = 0;
  int64_t N = 0;
  std::vector<std::string> StopWords;
  bool Stream = false;
  double FrequencyPenalty = 0;
  double PresencePenalty = 0;
  int64_t Seed = 0;
  std::shared_ptr<openaiclient::ResponseFormat> ResponseFormat;
  bool LogProbs = false;
  int64_t TopLogProbs = 0;
  std::vector<Tool> Tools;
  OJson ToolChoice;  // left out when null
  std::shared_ptr<openaiclient::StreamOptions> StreamOptions;
  StreamCallback StreamingFunc;  // not sent; when set, the call streams
  std::vector<FunctionDefinition> Functions;
  openaiclient::FunctionCallBehavior FunctionCallBehavior;
  std::map<std::string, OJson> Metadata;
  bool ParallelToolCalls = false;
};

struct CompletionRequest {
  std::string Model;
  std::string Prompt;
  double Temperature = 0;
  int64_t MaxTokens = 0;
  int64_t MaxCompletionTokens = 0;
  int64_t N = 0;
  double FrequencyPenalty = 0;
  double PresencePenalty = 0;
  double TopP = 0;
  std::vector<std::string> StopWords;
  int64_t Seed = 0;
  StreamCallback StreamingFunc;
};

struct Completion {
  std::string Text;
};

struct EmbeddingRequest {
  std::string Model;
  std::vector<std::string> Input;
};

// The body of a failed call: {"error":{"message","type"}}.
struct ErrorMessage {
  std::string Message;
  std::string Type;
};

// Carried by the error of a call the service answered with a status other than 200.
struct APIError {
  int StatusCode = 0;
  std::string Message;  // the body's "error"."message", "" when it had none
  std::string Type;
};

// JSON of the request records.
void to_json(OJson& j, const ResponseFormatJSONSchemaProperty& v);
void to_json(OJson& j, const ResponseFormatJSONSchema& v);
void to_json(OJson& j, const ResponseFormat& v);
void to_json(OJson& j, const FunctionDefinition& v);
void to_json(OJson& j, const Tool& v);
// A chat request's body; fails when a message cannot be written.
base::Result<OJson> MarshalChatRequest(const ChatRequest& r);

// An answer whose body is read as it arrives.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Up to n bytes into buf; 0 at the end of the body.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Ends the transfer and wakes a pending Read (which then sees the end); callable from any task.
  virtual void Close() = 0;
  // Everything left, up to the end or the first failure.
  std::string ReadAll();
};

struct HTTPResponse {
  int StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::shared_ptr<ResponseBody> Body;  // never null
};

// Sends one request and gives the answer as soon as its status and headers are known.
class Doer {
 public:
  virtual ~Doer() = default;
  virtual base::Result<HTTPResponse> Do(const base::Context& ctx, const common::remoting::client::Request& req) = 0;
};

// A Doer over one of the engine's HTTP clients (null: the default transport with no time limit).
std::shared_ptr<Doer> NewHTTPDoer(std::shared_ptr<const common::remoting::client::Client> client = nullptr);

class Client;
// Edits a client while it is made; an error stops the making.
using Option = std::function<base::Status(Client&)>;

class Client {
 public:
  // Settings readable by everyone; the adapter owning the client may change these three.
  std::string Model;
  std::string EmbeddingModel;
  std::shared_ptr<openaiclient::ResponseFormat> ResponseFormat;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& organization() const { return organization_; }
  const APIType& apiType() const { return apiType_; }
  const std::string& apiVersion() const { return apiVersion_; }

  base::Result<ChatCompletionResponse> CreateChat(const base::Context& ctx, ChatRequest req) const;
  base::Result<Completion> CreateCompletion(const base::Context& ctx, const CompletionRequest& req) const;
  // One vector per input text, in the order of the answer's list.
  base::Result<std::vector<std::vector<float>>> CreateEmbedding(const base::Context& ctx, const EmbeddingRequest& req) const;

  // The headers every request carries (the key is never logged).
  void setHeaders(common::remoting::client::Request& req) const;
  // The URL of `path` for `model` (an Azure deployment).
  std::string buildURL(std::string_view path, std::string_view model) const;

 private:
  friend base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL,
                                                   std::string organization, APIType apiType, std::string apiVersion,
                                                   std::shared_ptr<Doer> httpClient, std::string embeddingModel,
                                                   std::shared_ptr<openaiclient::ResponseFormat> responseFormat,
                                                   std::vector<Option> opts);
  Client() = default;
  base::Result<ChatCompletionResponse> createChat(const base::Context& ctx, ChatRequest& req) const;
  base::Result<std::vector<std::vector<float>>> createEmbedding(const base::Context& ctx, OJson payload) const;
  // POSTs a JSON body to url with the client's headers.
  base::Result<HTTPResponse> post(const base::Context& ctx, const std::string& url, std::string body) const;

  std::string token_;
  std::string baseURL_;
  std::string organization_;
  APIType apiType_;
  std::shared_ptr<Doer> httpClient_;
  std::string apiVersion_;
};

// Makes a client: one trailing "/" is dropped from baseURL (an empty one becomes the vendor's
// endpoint), then the options run in order. httpClient null: NewHTTPDoer().
base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL,
                                          std::string organization, APIType apiType, std::string apiVersion,
                                          std::shared_ptr<Doer> httpClient, std::string embeddingModel,
                                          std::shared_ptr<openaiclient::ResponseFormat> responseFormat,
                                          std::vector<Option> opts = {});

// "%s/openai/deployments/%s%s?api-version=%s" with every trailing "/" of baseURL dropped.
std::string buildAzureURL(std::string_view baseURL, std::string_view deployment, std::string_view path,
                          std::string_view apiVersion);

// Reads a streamed answer body in a task of its own and collects it in the calling task; the body is
// closed when the call ends, so the reader never outlives it.
base::Result<ChatCompletionResponse> parseStreamingChatResponse(const base::Context& ctx, const HTTPResponse& resp,
                                                                const StreamCallback& streamingFunc);

// The error of an answer with a status other than 200, from its body.
base::Error statusError(int status, const std::string& body);

}  // namespace kemor::agent_graph::llms::openai::openaiclient
