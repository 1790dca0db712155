#pragma once
// The kit's Model over any service speaking the OpenAI Chat Completions and Embeddings interfaces.
// Settings come from OPENAI_API_KEY, OPENAI_MODEL, OPENAI_BASE_URL (else OPENAI_API_BASE) and
// OPENAI_ORGANIZATION, read when New runs, then from the option makers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/llms/llms.h"
#include "agent-graph/llms/openai/openaiclient/client.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::llms::openai {

extern const base::Error ErrEmptyResponse;               // "no response"
extern const base::Error ErrMissingToken;                // "missing the OpenAI API key, ..."
extern const base::Error ErrMissingAzureModel;           // "model needs to be provided when using Azure API"
extern const base::Error ErrMissingAzureEmbeddingModel;  // "embeddings model needs to be provided when using Azure API"
extern const base::Error ErrUnexpectedResponseLength;    // "unexpected length of response"

// Put on a request when the call options ask for JSON mode.
extern const std::shared_ptr<openaiclient::ResponseFormat> ResponseFormatJSON;

struct options {
  std::string token;
  std::string model;
  std::string baseURL;
  std::string organization;
  openaiclient::APIType apiType = openaiclient::kAPITypeOpenAI;
  std::shared_ptr<openaiclient::Doer> httpClient;  // null: the engine's default HTTP client
  std::shared_ptr<openaiclient::ResponseFormat> responseFormat;
  std::string apiVersion;
  std::string embeddingModel;
};
using Option = std::function<void(options&)>;

Option WithToken(std::string token);
Option WithModel(std::string model);
Option WithBaseURL(std::string baseURL);
Option WithOrganization(std::string organization);
Option WithAPIType(openaiclient::APIType apiType);
Option WithHTTPClient(std::shared_ptr<openaiclient::Doer> doer);
Option WithResponseFormat(std::shared_ptr<openaiclient::ResponseFormat> format);
Option WithAPIVersion(std::string apiVersion);
Option WithEmbeddingModel(std::string embeddingModel);

// Vectors and, when their number differs from the texts', ErrUnexpectedResponseLength beside them.
struct Embeddings {
  std::vector<std::vector<float>> Vectors;
  std::optional<base::Error> Err;
};

class LLM final : public Model {
 public:
  explicit LLM(std::shared_ptr<openaiclient::Client> client) : client_(std::move(client)) {}

  base::Result<std::string> Call(const base::Context& ctx, const std::string& prompt,
                                 const std::vector<CallOption>& options = {}) override;
  base::Result<definition::MessagePtr> Generate(const base::Context& ctx, const std::vector<definition::MessagePtr>& messages,
                                                const std::vector<CallOption>& options = {}) override;
  base::Result<std::shared_ptr<ContentResponse>> GenerateContent(const base::Context& ctx,
                                                                 const std::vector<MessageContent>& messages,
                                                                 const std::vector<CallOption>& options = {}) override;
  Embeddings CreateEmbedding(const base::Context& ctx, const std::vector<std::string>& texts) const;

  const openaiclient::Client& client() const { return *client_; }

 private:
  std::shared_ptr<openaiclient::Client> client_;
};

base::Result<std::shared_ptr<LLM>> New(const std::vector<Option>& opts = {});

}  // namespace kemor::agent_graph::llms::openai
