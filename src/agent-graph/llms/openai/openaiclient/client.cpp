#include "agent-graph/llms/openai/openaiclient/client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/chan.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "common/remoting/client/http.h"

namespace kemor::agent_graph::llms::openai::openaiclient {

namespace http = ::kemor::common::remoting::client;

namespace {

constexpr const char* kDefaultChatModel = "gpt-3.5-turbo";
constexpr const char* kDefaultEmbeddingModel = "text-embedding-ada-002";
// Bytes a streamed body may hold unread before the transfer waits for its reader.
constexpr size_t kPipeHighWater = 256 * 1024;

// The body of an answer still arriving: the transfer task appends, the reader takes.
struct BodyPipe {
  std::mutex mu;
  std::condition_variable cv;
  bool head = false;  // status and headers known
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string buf;
  size_t off = 0;
  bool finished = false;
  bool closed = false;
  std::optional<base::Error> error;
  base::CancelFunc cancel;  // stops the transfer
};

class PipeBody final : public ResponseBody {
 public:
  explicit PipeBody(std::shared_ptr<BodyPipe> p) : p_(std::move(p)) {}
  ~PipeBody() override { Close(); }

  base::Result<size_t> Read(char* out, size_t n) override {
    std::unique_lock lock(p_->mu);
    p_->cv.wait(lock, [&] { return p_->closed || p_->off < p_->buf.size() || p_->finished; });
    if (!p_->closed && p_->off < p_->buf.size()) {
      size_t k = std::min(n, p_->buf.size() - p_->off);
      std::memcpy(out, p_->buf.data() + p_->off, k);
      p_->off += k;
      if (p_->off == p_->buf.size()) {
        p_->buf.clear();
        p_->off = 0;
      }
      p_->cv.notify_all();
      return k;
    }
    if (!p_->closed && p_->error) return base::Fail(*p_->error);
    return size_t{0};
  }

  void Close() override {
    base::CancelFunc cancel;
    {
      std::lock_guard lock(p_->mu);
      if (p_->closed) return;
      p_->closed = true;
      cancel = p_->cancel;
      p_->cv.notify_all();
    }
    if (cancel) cancel();
  }

 private:
  std::shared_ptr<BodyPipe> p_;
};

class HTTPDoer final : public Doer {
 public:
  explicit HTTPDoer(std::shared_ptr<const http::Client> client) : client_(std::move(client)) {}

  base::Result<HTTPResponse> Do(const base::Context& ctx, const http::Request& in) override {
    auto pipe = std::make_shared<BodyPipe>();
    auto [tctx, cancel] = base::WithCancel(ctx);
    pipe->cancel = cancel;
    auto req = std::make_shared<http::Request>(in);
    req->on_head = [pipe](int status, const std::vector<std::pair<std::string, std::string>>& headers) {
      std::lock_guard lock(pipe->mu);
      pipe->status = status;
      pipe->headers = headers;
      pipe->head = true;
      pipe->cv.notify_all();
      return !pipe->closed;
    };
    req->on_body = [pipe](std::string_view data) {
      std::unique_lock lock(pipe->mu);
      pipe->cv.wait(lock, [&] { return pipe->closed || pipe->buf.size() - pipe->off < kPipeHighWater; });
      if (pipe->closed) return false;
      pipe->buf.append(data);
      pipe->cv.notify_all();
      return true;
    };
    auto client = client_;
    base::Go([pipe, req, client, tctx = tctx, cancel = cancel] {
      auto resp = client ? client->Do(tctx, *req) : http::DefaultTransport()->RoundTrip(tctx, *req, base::Duration::zero());
      std::lock_guard lock(pipe->mu);
      if (resp && !pipe->head) {  // an answer without body
        pipe->status = resp->status;
        pipe->headers = resp->headers;
        pipe->head = true;
      }
      if (!resp && !pipe->closed) pipe->error = resp.error();
      pipe->finished = true;
      pipe->cancel = nullptr;
      pipe->cv.notify_all();
      cancel();
    });
    auto body = std::make_shared<PipeBody>(pipe);
    std::unique_lock lock(pipe->mu);
    pipe->cv.wait(lock, [&] { return pipe->head || pipe->finished; });
    if (!pipe->head) {
      base::Error err = pipe->error.value_or(base::Error("no answer"));
      lock.unlock();
      return base::Fail(err);
    }
    HTTPResponse out{pipe->status, pipe->headers, body};
    return out;
  }

 private:
  std::shared_ptr<const http::Client> client_;
};

template <class T>
void PutIfSet(OJson& j, const char* key, const T& v) {
  if (v != T{}) j[key] = v;
}

OJson ParseBodyJson(std::string_view text) { return OJson::parse(text, nullptr, false); }

}  // namespace

std::string ResponseBody::ReadAll() {
  std::string out;
  char tmp[8192];
  while (true) {
    auto r = Read(tmp, sizeof tmp);
    if (!r || *r == 0) return out;
    out.append(tmp, *r);
  }
}

std::shared_ptr<Doer> NewHTTPDoer(std::shared_ptr<const http::Client> client) {
  return std::make_shared<HTTPDoer>(std::move(client));
}

void to_json(OJson& j, const ResponseFormatJSONSchemaProperty& v) {
  j = OJson{{"type", v.Type}};
  PutIfSet(j, "description", v.Description);
  if (!v.Enum.empty()) j["enum"] = v.Enum;
  if (v.Items) j["items"] = *v.Items;
  if (!v.Properties.empty()) {
    OJson props = OJson::object();
    for (const auto& [k, p] : v.Properties) props[k] = p ? OJson(*p) : OJson();
    j["properties"] = std::move(props);
  }
  j["additionalProperties"] = v.AdditionalProperties;
  if (!v.Required.empty()) j["required"] = v.Required;
  PutIfSet(j, "$ref", v.Ref);
}

void to_json(OJson& j, const ResponseFormatJSONSchema& v) {
  j = OJson{{"name", v.Name}, {"strict", v.Strict}, {"schema", v.Schema ? OJson(*v.Schema) : OJson()}};
}

void to_json(OJson& j, const ResponseFormat& v) {
  j = OJson{{"type", v.Type}};
  if (v.JSONSchema) j["json_schema"] = *v.JSONSchema;
}

void to_json(OJson& j, const FunctionDefinition& v) {
  j = OJson{{"name", v.Name}};
  PutIfSet(j, "description", v.Description);
  j["parameters"] = v.Parameters;
  if (v.Strict) j["strict"] = true;
}

void to_json(OJson& j, const Tool& v) { j = OJson{{"type", v.Type}, {"function", v.Function}}; }

base::Result<OJson> MarshalChatRequest(const ChatRequest& r) {
  OJson j{{"model", r.Model}};
  OJson msgs = OJson::array();
  for (const auto& m : r.Messages) {
    if (!m) {
      msgs.push_back(nullptr);
      continue;
    }
    auto mj = MarshalChatMessage(*m);
    if (!mj) return base::Fail(mj.error());
    msgs.push_back(std::move(*mj));
  }
  j["messages"] = std::move(msgs);
  j["temperature"] = r.Temperature;
  PutIfSet(j, "top_p", r.TopP);
  PutIfSet(j, "max_completion_tokens", r.MaxCompletionTokens);
  PutIfSet(j, "n", r.N);
  if (!r.StopWords.empty()) j["stop"] = r.StopWords;
  PutIfSet(j, "stream", r.Stream);
  PutIfSet(j, "frequency_penalty", r.FrequencyPenalty);
  PutIfSet(j, "presence_penalty", r.PresencePenalty);
  PutIfSet(j, "seed", r.Seed);
  if (r.ResponseFormat) j["response_format"] = *r.ResponseFormat;
  PutIfSet(j, "logprobs", r.LogProbs);
  PutIfSet(j, "top_logprobs", r.TopLogProbs);
  if (!r.Tools.empty()) j["tools"] = r.Tools;
  if (!r.ToolChoice.is_null()) j["tool_choice"] = r.ToolChoice;
  if (r.StreamOptions) {
    OJson so = OJson::object();
    if (r.StreamOptions->IncludeUsage) so["include_usage"] = true;
    j["stream_options"] = std::move(so);
  }
  if (!r.Functions.empty()) j["functions"] = r.Functions;
  PutIfSet(j, "function_call", r.FunctionCallBehavior);
  if (!r.Metadata.empty()) {
    OJson md = OJson::object();
    for (const auto& [k, v] : r.Metadata) md[k] = v;
    j["metadata"] = std::move(md);
  }
  j["parallel_tool_calls"] = r.ParallelToolCalls;
  return j;
}

base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL,
                                          std::string organization, APIType apiType, std::string apiVersion,
                                          std::shared_ptr<Doer> httpClient, std::string embeddingModel,
                                          std::shared_ptr<openaiclient::ResponseFormat> responseFormat,
                                          std::vector<Option> opts) {
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  std::shared_ptr<Client> c(new Client());
  c->token_ = std::move(token);
  c->Model = std::move(model);
  // Filled here, once, so that parallel first requests never write it.
  c->baseURL_ = baseURL.empty() ? kDefaultBaseURL : std::move(baseURL);
  c->organization_ = std::move(organization);
  c->apiType_ = std::move(apiType);
  c->httpClient_ = httpClient ? std::move(httpClient) : NewHTTPDoer();
  c->EmbeddingModel = std::move(embeddingModel);
  c->apiVersion_ = std::move(apiVersion);
  c->ResponseFormat = std::move(responseFormat);
  for (auto& opt : opts) {
    if (!opt) continue;
    if (auto st = opt(*c); !st) return base::Fail(st.error());
  }
  return c;
}

void Client::setHeaders(http::Request& req) const {
  req.SetHeader("Content-Type", "application/json");
  if (apiType_ == kAPITypeOpenAI || apiType_ == kAPITypeAzureAD) {
    req.SetHeader("Authorization", "Bearer " + token_);
  } else {
    req.SetHeader("api-key", token_);
  }
  if (!organization_.empty()) req.SetHeader("OpenAI-Organization", organization_);
}

std::string buildAzureURL(std::string_view baseURL, std::string_view deployment, std::string_view path,
                          std::string_view apiVersion) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return fmt::format("{}/openai/deployments/{}{}?api-version={}", baseURL, deployment, path, apiVersion);
}

std::string Client::buildURL(std::string_view path, std::string_view model) const {
  if (apiType_ == kAPITypeAzure || apiType_ == kAPITypeAzureAD) return buildAzureURL(baseURL_, model, path, apiVersion_);
  return baseURL_ + std::string(path);
}

base::Result<HTTPResponse> Client::post(const base::Context& ctx, const std::string& url, std::string body) const {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.body = std::move(body);
  setHeaders(req);
  return httpClient_->Do(ctx, req);
}

base::Error statusError(int status, const std::string& body) {
  std::string text = fmt::format("API returned unexpected status code: {}", status);
  APIError api{status, "", ""};
  OJson j = ParseBodyJson(body);
  if (!j.is_object() && !j.is_null()) return base::Error::WithPayload(api, text);
  if (j.is_object()) {
    if (auto e = j.find("error"); e != j.end() && e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) api.Message = m->get<std::string>();
      if (auto t = e->find("type"); t != e->end() && t->is_string()) api.Type = t->get<std::string>();
    }
  }
  std::string message = api.Message;
  return base::Error::WithPayload(std::move(api), fmt::format("{}: {}", text, message));
}

base::Result<ChatCompletionResponse> parseStreamingChatResponse(const base::Context& ctx, const HTTPResponse& resp,
                                                                const StreamCallback& streamingFunc) {
  base::Chan<StreamedChatResponsePayload> chunks(0);  // unbuffered: one chunk handed over at a time
  auto [rctx, stop] = base::WithCancel(ctx);
  auto body = resp.Body;
  base::WaitGroup wg;
  wg.Add();
  base::Go([chunks, rctx = rctx, body, &wg]() mutable {
    StreamLineReader reader([body](char* buf, size_t n) { return body->Read(buf, n); });
    while (auto chunk = reader.Next()) {
      if (!chunks.Send(rctx, std::move(*chunk))) break;
    }
    chunks.Close();
    wg.Done();
  });
  auto out = CombineStreamingChatResponse(
      ctx,
      [&]() -> std::optional<StreamedChatResponsePayload> {
        auto c = chunks.Recv(ctx);
        if (!c) {
          if (!ctx.Done()) return std::nullopt;
          StreamedChatResponsePayload p;  // cancelled: what was read so far is not an answer
          p.Error = *ctx.Err();
          return p;
        }
        return std::move(*c);
      },
      streamingFunc);
  // Releases a reader still waiting to send or to read.
  stop();
  body->Close();
  wg.Wait();
  return out;
}

base::Result<ChatCompletionResponse> Client::createChat(const base::Context& ctx, ChatRequest& req) const {
  if (req.StreamingFunc) {
    req.Stream = true;
    if (!req.StreamOptions) req.StreamOptions = std::make_shared<openaiclient::StreamOptions>(StreamOptions{true});
  }
  auto payload = MarshalChatRequest(req);
  if (!payload) return base::Fail(payload.error());
  auto resp = post(ctx, buildURL("/chat/completions", req.Model), payload->dump());
  if (!resp) return base::Fail(resp.error());
  struct Closer {
    std::shared_ptr<ResponseBody> b;
    ~Closer() { b->Close(); }
  } closer{resp->Body};
  if (resp->StatusCode != 200) return base::Fail(statusError(resp->StatusCode, resp->Body->ReadAll()));
  if (req.StreamingFunc) return parseStreamingChatResponse(ctx, *resp, req.StreamingFunc);
  std::string text = resp->Body->ReadAll();
  OJson j = ParseBodyJson(text);
  if (j.is_discarded() || !j.is_object()) return base::Failf("failed to decode chat completion response: invalid JSON");
  try {
    return j.get<ChatCompletionResponse>();
  } catch (const std::exception& e) {
    return base::Failf("failed to decode chat completion response: {}", e.what());
  }
}

base::Result<ChatCompletionResponse> Client::CreateChat(const base::Context& ctx, ChatRequest req) const {
  if (req.Model.empty()) req.Model = Model.empty() ? kDefaultChatModel : Model;
  auto resp = createChat(ctx, req);
  if (!resp) return resp;
  if (resp->Choices.empty()) return base::Fail(ErrEmptyResponse);
  return resp;
}

base::Result<Completion> Client::CreateCompletion(const base::Context& ctx, const CompletionRequest& in) const {
  ChatRequest req;
  req.Model = in.Model.empty() ? (Model.empty() ? kDefaultChatModel : Model) : in.Model;
  auto msg = std::make_shared<ChatMessage>();
  msg->Role = "user";
  msg->Content = in.Prompt;
  req.Messages.push_back(std::move(msg));
  req.Temperature = in.Temperature;
  req.TopP = in.TopP;
  req.MaxCompletionTokens = in.MaxTokens == 0 ? 2048 : in.MaxTokens;
  req.N = in.N;
  req.StopWords = in.StopWords;
  req.FrequencyPenalty = in.FrequencyPenalty;
  req.PresencePenalty = in.PresencePenalty;
  req.Seed = in.Seed;
  req.StreamingFunc = in.StreamingFunc;
  auto resp = CreateChat(ctx, std::move(req));
  if (!resp) return base::Fail(resp.error());
  if (resp->Choices.empty() || !resp->Choices[0]) return base::Fail(ErrEmptyResponse);
  return Completion{resp->Choices[0]->Message.Content};
}

base::Result<std::vector<std::vector<float>>> Client::CreateEmbedding(const base::Context& ctx,
                                                                      const EmbeddingRequest& req) const {
  OJson payload{{"model", req.Model.empty() ? kDefaultEmbeddingModel : req.Model}, {"input", req.Input}};
  return createEmbedding(ctx, std::move(payload));
}

base::Result<std::vector<std::vector<float>>> Client::createEmbedding(const base::Context& ctx, OJson payload) const {
  if (Model.empty()) payload["model"] = EmbeddingModel.empty() ? kDefaultEmbeddingModel : EmbeddingModel;
  std::string body;
  try {
    body = payload.dump();
  } catch (const std::exception& e) {
    return base::Failf("marshal payload: {}", e.what());
  }
  http::Request req;
  req.method = "POST";
  req.url = buildURL("/embeddings", EmbeddingModel);
  req.body = std::move(body);
  setHeaders(req);
  auto resp = httpClient_->Do(ctx, req);
  if (!resp) return base::Fail(resp.error().Wrap("send request"));
  struct Closer {
    std::shared_ptr<ResponseBody> b;
    ~Closer() { b->Close(); }
  } closer{resp->Body};
  if (resp->StatusCode != 200) return base::Fail(statusError(resp->StatusCode, resp->Body->ReadAll()));
  OJson j = ParseBodyJson(resp->Body->ReadAll());
  if (j.is_discarded() || !j.is_object()) return base::Failf("decode response: invalid JSON");
  std::vector<std::vector<float>> out;
  try {
    if (auto d = j.find("data"); d != j.end() && d->is_array()) {
      for (const auto& item : *d) {
        std::vector<float> v;
        if (auto e = item.find("embedding"); e != item.end() && !e->is_null()) e->get_to(v);
        out.push_back(std::move(v));
      }
    }
  } catch (const std::exception& e) {
    return base::Failf("decode response: {}", e.what());
  }
  if (out.empty()) return base::Fail(ErrEmptyResponse);
  return out;
}

}  // namespace kemor::agent_graph::llms::openai::openaiclient
