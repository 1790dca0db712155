#pragma once
// The kit's Model over the Anthropic Messages service (and its older text-completion call). The key
// comes from ANTHROPIC_API_KEY, read when New runs, unless WithToken gives one.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/llms/anthropic/anthropicclient/client.h"
#include "agent-graph/llms/llms.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::llms::anthropic {

extern const base::Error ErrEmptyResponse;           // "no response"
extern const base::Error ErrMissingToken;            // "missing the Anthropic API key, ..."
extern const base::Error ErrInvalidContentType;      // "invalid content type"
extern const base::Error ErrUnsupportedMessageType;  // "unsupported message type"
extern const base::Error ErrUnsupportedContentType;  // "unsupported content type"

struct options {
  std::string token;
  std::string model;
  std::string baseURL;
  std::shared_ptr<anthropicclient::Doer> httpClient;  // null: the engine's default HTTP client
  bool useLegacyTextCompletionsAPI = false;
  std::string anthropicBetaHeader;
  std::string bearerHost;  // "host:port" that takes the key as a bearer token
};
using Option = std::function<void(options&)>;

Option WithToken(std::string token);
Option WithModel(std::string model);
Option WithBaseURL(std::string baseURL);
Option WithHTTPClient(std::shared_ptr<anthropicclient::Doer> doer);
Option WithLegacyTextCompletionsAPI();
Option WithAnthropicBetaHeader(std::string value);
Option WithBearerHost(std::string hostPort);

class LLM final : public Model {
 public:
  explicit LLM(std::shared_ptr<anthropicclient::Client> client) : client_(std::move(client)) {}

  base::Result<std::string> Call(const base::Context& ctx, const std::string& prompt,
                                 const std::vector<CallOption>& options = {}) override;
  base::Result<definition::MessagePtr> Generate(const base::Context& ctx, const std::vector<definition::MessagePtr>& messages,
                                                const std::vector<CallOption>& options = {}) override;
  base::Result<std::shared_ptr<ContentResponse>> GenerateContent(const base::Context& ctx,
                                                                 const std::vector<MessageContent>& messages,
                                                                 const std::vector<CallOption>& options = {}) override;

  const anthropicclient::Client& client() const { return *client_; }

 private:
  base::Result<std::shared_ptr<ContentResponse>> generateMessagesContent(const base::Context& ctx,
                                                                         const std::vector<MessageContent>& messages,
                                                                         const CallOptions& o);
  base::Result<std::shared_ptr<ContentResponse>> generateCompletionsContent(const base::Context& ctx,
                                                                            const std::vector<MessageContent>& messages,
                                                                            const CallOptions& o);

  std::shared_ptr<anthropicclient::Client> client_;
};

base::Result<std::shared_ptr<LLM>> New(const std::vector<Option>& opts = {});

}  // namespace kemor::agent_graph::llms::anthropic
