#include "agent-graph/llms/anthropic/anthropicclient/client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/chan.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "common/remoting/client/http.h"

namespace kemor::agent_graph::llms::anthropic::anthropicclient {

namespace http = ::kemor::common::remoting::client;
namespace oc = ::kemor::agent_graph::llms::openai::openaiclient;

const base::Error ErrInvalidEventType("invalid event type field type");
const base::Error ErrInvalidMessageField("invalid message field type");
const base::Error ErrInvalidUsageField("invalid usage field type");
const base::Error ErrInvalidIndexField("invalid index field type");
const base::Error ErrInvalidDeltaField("invalid delta field type");
const base::Error ErrInvalidDeltaTypeField("invalid delta type field type");
const base::Error ErrInvalidDeltaTextField("invalid delta text field type");
const base::Error ErrContentIndexOutOfRange("content index out of range");
const base::Error ErrFailedCastToTextContent("failed to cast content to TextContent");
const base::Error ErrInvalidFieldType("invalid field type");

namespace {

constexpr int64_t kDefaultMaxTokens = 2048;
constexpr size_t kMaxStreamLine = 65536;

std::string StringMember(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads a body line by line (LF ends a line, a CR before it is dropped); a line that with its end does
// not fit in 64 KiB is an error.
class BodyLineReader {
 public:
  explicit BodyLineReader(std::shared_ptr<oc::ResponseBody> body) : body_(std::move(body)) {}

  // The next line; nullopt at the end of the body.
  base::Result<std::optional<std::string>> Next() {
    while (true) {
      size_t nl = buf_.find('\n', off_ + scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(off_, nl - off_);
        off_ = nl + 1;
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buf_.size() - off_;
      if (scanned_ >= kMaxStreamLine) return base::Fail(base::Error("token too long"));
      if (eof_) {
        if (scanned_ == 0) return std::optional<std::string>();
        std::string line = buf_.substr(off_);
        buf_.clear();
        off_ = scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      // Drop the lines already handed out before reading more.
      buf_.erase(0, off_);
      off_ = 0;
      char tmp[16384];
      auto n = body_->Read(tmp, std::min(sizeof tmp, kMaxStreamLine - buf_.size()));
      if (!n) return base::Fail(n.error());
      if (*n == 0) eof_ = true;
      buf_.append(tmp, *n);
    }
  }

 private:
  std::shared_ptr<oc::ResponseBody> body_;
  std::string buf_;
  size_t off_ = 0;      // start of the unread part of buf_
  size_t scanned_ = 0;  // bytes after off_ known to hold no line end
  bool eof_ = false;
};

// The JSON text of a "data:" line (one blank after the colon dropped); nullopt for any other line.
std::optional<std::string_view> DataOf(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

ContentPtr CloneBlock(const ContentPtr& c) {
  if (auto* t = dynamic_cast<const TextContent*>(c.get())) return std::make_shared<TextContent>(*t);
  if (auto* u = dynamic_cast<const ToolUseContent*>(c.get())) {
    auto copy = std::make_shared<ToolUseContent>(*u);
    if (u->Input) copy->Input = std::make_shared<OJson>(*u->Input);
    return copy;
  }
  return c;
}

struct MessageEvent {
  std::shared_ptr<MessageResponsePayload> Response;
  std::optional<base::Error> Err;
};

struct CompletionEvent {
  CompletionResponsePayload Response;
  std::optional<base::Error> Err;
};

// The "host:port" part of a URL.
std::string HostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  size_t end = url.find_first_of("/?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

base::Result<std::shared_ptr<MessageResponsePayload>> ReadMessageStream(const base::Context& ctx, const oc::HTTPResponse& resp,
                                                                        const StreamingFunc& fn) {
  base::Chan<MessageEvent> events(0);
  auto [rctx, stop] = base::WithCancel(ctx);
  auto body = resp.Body;
  base::WaitGroup wg;
  wg.Add();
  base::Go([events, rctx = rctx, body, fn, &wg]() mutable {
    BodyLineReader lines(body);
    MessageStreamState state;
    while (true) {
      auto line = lines.Next();
      if (!line) {
        (void)events.Send(rctx, MessageEvent{nullptr, line.error().Wrap("issue scanning response")});
        break;
      }
      if (!*line) break;
      auto data = DataOf(**line);
      if (!data) continue;
      OJson event = OJson::parse(*data, nullptr, false);
      if (event.is_discarded() || !event.is_object()) {
        (void)events.Send(rctx, MessageEvent{nullptr, base::Error("failed to parse stream event: invalid JSON object")});
        break;
      }
      std::shared_ptr<MessageResponsePayload> result;
      std::optional<base::Error> eventError;
      auto applied = state.Apply(rctx, event, fn, result, eventError);
      if (!applied) {
        (void)events.Send(rctx, MessageEvent{nullptr, applied.error().Wrap("failed to process stream event")});
        break;
      }
      if (eventError && !events.Send(rctx, MessageEvent{nullptr, eventError})) break;
      if (result && !events.Send(rctx, MessageEvent{std::move(result), std::nullopt})) break;
    }
    events.Close();
    wg.Done();
  });
  base::Result<std::shared_ptr<MessageResponsePayload>> out = std::shared_ptr<MessageResponsePayload>();
  while (true) {
    auto ev = events.Recv(ctx);
    if (!ev) {
      if (ctx.Done()) out = base::Fail(ctx.Err().value_or(base::ErrCanceled));
      break;
    }
    if (ev->Err) {
      out = base::Fail(*ev->Err);
      break;
    }
    out = ev->Response;
  }
  // Releases a reader still waiting to send or to read.
  stop();
  body->Close();
  wg.Wait();
  return out;
}

base::Result<std::string> ReadCompletionStream(const base::Context& ctx, const oc::HTTPResponse& resp, const StreamingFunc& fn) {
  base::Chan<CompletionEvent> events(0);
  auto [rctx, stop] = base::WithCancel(ctx);
  auto body = resp.Body;
  base::WaitGroup wg;
  wg.Add();
  base::Go([events, rctx = rctx, body, &wg]() mutable {
    BodyLineReader lines(body);
    while (true) {
      auto line = lines.Next();
      if (!line) {
        std::fprintf(stderr, "issue scanning response: %s\n", line.error().String().c_str());
        break;
      }
      if (!*line) break;
      auto data = DataOf(**line);
      if (!data) continue;
      OJson j = OJson::parse(*data, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        (void)events.Send(rctx, CompletionEvent{{}, base::Error("failed to parse stream event: invalid JSON object")});
        break;
      }
      CompletionEvent ev;
      ev.Response = {StringMember(j, "completion"), StringMember(j, "log_id"), StringMember(j, "model"),
                     StringMember(j, "stop"), StringMember(j, "stop_reason")};
      if (!events.Send(rctx, std::move(ev))) break;
    }
    events.Close();
    wg.Done();
  });
  base::Result<std::string> out = std::string();
  while (true) {
    auto ev = events.Recv(ctx);
    if (!ev) {
      if (ctx.Done()) out = base::Fail(ctx.Err().value_or(base::ErrCanceled));
      break;
    }
    if (ev->Err) {
      out = base::Fail(*ev->Err);
      break;
    }
    out->append(ev->Response.Completion);
    if (fn) {
      if (auto st = fn(ctx, ev->Response.Completion); !st) {
        out = base::Fail(st.error().Wrap("streaming func returned an error"));
        break;
      }
    }
  }
  stop();
  body->Close();
  wg.Wait();
  return out;
}

struct BodyCloser {
  std::shared_ptr<oc::ResponseBody> b;
  ~BodyCloser() {
    if (b) b->Close();
  }
};

}  // namespace

base::Result<OJson> MarshalContent(const anthropicclient::Content& c) {
  if (auto* t = dynamic_cast<const TextContent*>(&c)) return OJson{{"type", t->Type}, {"text", t->Text}};
  if (auto* i = dynamic_cast<const ImageContent*>(&c)) return OJson{{"type", i->Type}, {"source", i->Source ? *i->Source : OJson()}};
  if (auto* u = dynamic_cast<const ToolUseContent*>(&c)) {
    return OJson{{"type", u->Type}, {"id", u->ID}, {"name", u->Name}, {"input", u->Input ? *u->Input : OJson::object()}};
  }
  if (auto* r = dynamic_cast<const ToolResultContent*>(&c)) {
    return OJson{{"type", r->Type}, {"tool_use_id", r->ToolUseID}, {"content", r->Content}};
  }
  return base::Fail(base::Errorf("unsupported content block type: {}", c.GetType()));
}

base::Result<OJson> MarshalMessageRequest(const MessageRequest& r) {
  OJson msgs = OJson::array();
  for (const auto& m : r.Messages) {
    OJson mj{{"role", m.Role}};
    if (const auto* text = std::get_if<std::string>(&m.Content)) {
      mj["content"] = *text;
    } else {
      OJson blocks = OJson::array();
      for (const auto& b : std::get<std::vector<ContentPtr>>(m.Content)) {
        if (!b) continue;
        auto bj = MarshalContent(*b);
        if (!bj) return base::Fail(bj.error());
        blocks.push_back(std::move(*bj));
      }
      mj["content"] = std::move(blocks);
    }
    msgs.push_back(std::move(mj));
  }
  OJson j{{"model", r.Model}, {"messages", std::move(msgs)}};
  if (!r.System.empty()) j["system"] = r.System;
  if (r.MaxTokens != 0) j["max_tokens"] = r.MaxTokens;
  if (!r.StopWords.empty()) j["stop_sequences"] = r.StopWords;
  if (r.Stream) j["stream"] = true;
  j["temperature"] = r.Temperature;
  if (!r.Tools.empty()) {
    OJson tools = OJson::array();
    for (const auto& t : r.Tools) {
      OJson tj{{"name", t.Name}};
      if (!t.Description.empty()) tj["description"] = t.Description;
      if (t.InputSchema && !t.InputSchema->is_null()) tj["input_schema"] = *t.InputSchema;
      tools.push_back(std::move(tj));
    }
    j["tools"] = std::move(tools);
  }
  if (r.TopP != 0) j["top_p"] = r.TopP;
  return j;
}

base::Result<MessageResponsePayload> ParseMessageResponse(const OJson& j) {
  if (!j.is_object()) return base::Fail(base::Error("message response is not an object"));
  MessageResponsePayload p;
  if (auto c = j.find("content"); c != j.end() && c->is_array()) {
    for (const auto& b : *c) {
      std::string type = b.is_object() ? StringMember(b, "type") : std::string();
      if (type == "text") {
        p.Content.push_back(std::make_shared<TextContent>("text", StringMember(b, "text")));
      } else if (type == "tool_use") {
        auto u = std::make_shared<ToolUseContent>();
        u->ID = StringMember(b, "id");
        u->Name = StringMember(b, "name");
        if (auto in = b.find("input"); in != b.end()) u->Input = std::make_shared<OJson>(*in);
        p.Content.push_back(std::move(u));
      } else {
        return base::Fail(base::Errorf("unknown content type: {}\n{}", type, b.dump()));
      }
    }
  }
  p.ID = StringMember(j, "id");
  p.Model = StringMember(j, "model");
  p.Role = StringMember(j, "role");
  p.StopReason = StringMember(j, "stop_reason");
  p.StopSequence = StringMember(j, "stop_sequence");
  p.Type = StringMember(j, "type");
  if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
    if (auto in = u->find("input_tokens"); in != u->end() && in->is_number()) p.Usage.InputTokens = in->get<int64_t>();
    if (auto o = u->find("output_tokens"); o != u->end() && o->is_number()) p.Usage.OutputTokens = o->get<int64_t>();
  }
  return p;
}

base::Status MessageStreamState::FinishToolInputs() {
  for (size_t i = 0; i < toolInput_.size() && i < answer_.Content.size(); ++i) {
    if (toolInput_[i].empty()) continue;
    auto* u = dynamic_cast<ToolUseContent*>(answer_.Content[i].get());
    if (u == nullptr) continue;
    OJson input = OJson::parse(toolInput_[i], nullptr, false);
    if (input.is_discarded() || !input.is_object()) {
      return base::Fail(base::Errorf("failed to parse tool input of block {}: not a JSON object", i));
    }
    u->Input = std::make_shared<OJson>(std::move(input));
    toolInput_[i].clear();
  }
  return base::Ok();
}

base::Status MessageStreamState::Apply(const base::Context& ctx, const OJson& event, const anthropicclient::StreamingFunc& fn,
                                       std::shared_ptr<MessageResponsePayload>& result,
                                       std::optional<base::Error>& eventError) {
  auto typeIt = event.find("type");
  if (typeIt == event.end() || !typeIt->is_string()) return base::Fail(ErrInvalidEventType);
  const std::string type = typeIt->get<std::string>();
  auto indexOf = [&](int64_t& index) -> bool {
    auto it = event.find("index");
    if (it == event.end() || !it->is_number()) return false;
    index = it->get<int64_t>();
    return true;
  };
  if (type == "ping" || type == "content_block_stop") {
    if (type == "content_block_stop") {
      if (auto st = FinishToolInputs(); !st) return st;
    }
    return base::Ok();
  }
  if (type == "error") {
    eventError = base::Errorf("received error event: {}", event.dump());
    return base::Ok();
  }
  if (type == "message_start") {
    auto m = event.find("message");
    if (m == event.end() || !m->is_object()) return base::Fail(ErrInvalidMessageField);
    auto u = m->find("usage");
    if (u == m->end() || !u->is_object()) return base::Fail(ErrInvalidUsageField);
    auto in = u->find("input_tokens");
    if (in == u->end() || !in->is_number()) return base::Fail(ErrInvalidFieldType);
    answer_.ID = StringMember(*m, "id");
    answer_.Model = StringMember(*m, "model");
    answer_.Role = StringMember(*m, "role");
    answer_.Type = StringMember(*m, "type");
    answer_.Usage.InputTokens = in->get<int64_t>();
    return base::Ok();
  }
  if (type == "content_block_start") {
    int64_t index = 0;
    if (!indexOf(index)) return base::Fail(ErrInvalidIndexField);
    if (index < 0 || static_cast<size_t>(index) < answer_.Content.size()) return base::Ok();
    OJson block = event.value("content_block", OJson::object());
    if (!block.is_object()) block = OJson::object();
    std::string blockType = StringMember(block, "type");
    if (blockType == "tool_use") {
      auto u = std::make_shared<ToolUseContent>();
      u->ID = StringMember(block, "id");
      u->Name = StringMember(block, "name");
      auto in = block.find("input");
      u->Input = std::make_shared<OJson>(in != block.end() && in->is_object() ? *in : OJson::object());
      answer_.Content.push_back(std::move(u));
    } else {
      answer_.Content.push_back(std::make_shared<TextContent>(blockType, ""));
    }
    toolInput_.resize(answer_.Content.size());
    return base::Ok();
  }
  if (type == "content_block_delta") {
    int64_t index = 0;
    if (!indexOf(index)) return base::Fail(ErrInvalidIndexField);
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return base::Fail(ErrInvalidDeltaField);
    auto dtype = delta->find("type");
    if (dtype == delta->end() || !dtype->is_string()) return base::Fail(ErrInvalidDeltaTypeField);
    const bool inRange = index >= 0 && static_cast<size_t>(index) < answer_.Content.size();
    if (*dtype == "text_delta") {
      auto text = delta->find("text");
      if (text == delta->end() || !text->is_string()) return base::Fail(ErrInvalidDeltaTextField);
      if (!inRange) return base::Fail(ErrContentIndexOutOfRange);
      auto* block = dynamic_cast<TextContent*>(answer_.Content[static_cast<size_t>(index)].get());
      if (block == nullptr) return base::Fail(ErrFailedCastToTextContent);
      const auto& piece = text->get_ref<const std::string&>();
      block->Text += piece;
      if (fn) {
        if (auto st = fn(ctx, piece); !st) return base::Fail(st.error().Wrap("streaming func returned an error"));
      }
    } else if (*dtype == "input_json_delta") {
      auto part = delta->find("partial_json");
      if (part == delta->end() || !part->is_string()) return base::Fail(ErrInvalidFieldType);
      if (!inRange) return base::Fail(ErrContentIndexOutOfRange);
      if (dynamic_cast<ToolUseContent*>(answer_.Content[static_cast<size_t>(index)].get()) == nullptr) {
        return base::Fail(ErrInvalidFieldType);
      }
      toolInput_[static_cast<size_t>(index)] += part->get_ref<const std::string&>();
    }
    return base::Ok();
  }
  if (type == "message_delta") {
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return base::Fail(ErrInvalidDeltaField);
    if (auto sr = delta->find("stop_reason"); sr != delta->end() && sr->is_string()) answer_.StopReason = sr->get<std::string>();
    auto u = event.find("usage");
    if (u == event.end() || !u->is_object()) return base::Fail(ErrInvalidUsageField);
    if (auto o = u->find("output_tokens"); o != u->end() && o->is_number()) answer_.Usage.OutputTokens = o->get<int64_t>();
    return base::Ok();
  }
  if (type == "message_stop") {
    if (auto st = FinishToolInputs(); !st) return st;
    auto copy = std::make_shared<MessageResponsePayload>(answer_);
    for (auto& b : copy->Content) b = CloneBlock(b);
    result = std::move(copy);
    return base::Ok();
  }
  std::fprintf(stderr, "unknown event type: %s - %s\n", type.c_str(), event.dump().c_str());
  return base::Ok();
}

Option WithHTTPClient(std::shared_ptr<Doer> doer) {
  return [doer = std::move(doer)](Client& c) {
    if (doer) c.httpClient_ = doer;
    return base::Ok();
  };
}
Option WithLegacyTextCompletionsAPI() {
  return [](Client& c) {
    c.UseLegacyTextCompletionsAPI = true;
    return base::Ok();
  };
}
Option WithAnthropicBetaHeader(std::string value) {
  return [value = std::move(value)](Client& c) {
    c.anthropicBetaHeader_ = value;
    return base::Ok();
  };
}
Option WithBearerHost(std::string hostPort) {
  return [hostPort = std::move(hostPort)](Client& c) {
    c.bearerHost_ = hostPort;
    return base::Ok();
  };
}

base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL, std::vector<Option> opts) {
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  std::shared_ptr<Client> c(new Client());
  c->token_ = std::move(token);
  c->Model = std::move(model);
  // Filled here, once, so that parallel first requests never write it.
  c->baseURL_ = baseURL.empty() ? kDefaultBaseURL : std::move(baseURL);
  c->httpClient_ = oc::NewHTTPDoer();
  for (auto& opt : opts) {
    if (!opt) continue;
    if (auto st = opt(*c); !st) return base::Fail(st.error());
  }
  return c;
}

void Client::setHeaders(http::Request& req) const {
  req.SetHeader("Content-Type", "application/json");
  if (!bearerHost_.empty() && HostOf(req.url) == bearerHost_) {
    req.SetHeader("Authorization", "Bearer " + token_);
  } else {
    req.SetHeader("x-api-key", token_);
  }
  req.SetHeader("anthropic-version", kAPIVersion);
  if (!anthropicBetaHeader_.empty()) req.SetHeader("anthropic-beta", anthropicBetaHeader_);
}

base::Result<oc::HTTPResponse> Client::do_(const base::Context& ctx, std::string_view path, std::string body) const {
  http::Request req;
  req.method = "POST";
  req.url = baseURL_ + std::string(path);
  req.body = std::move(body);
  setHeaders(req);
  auto resp = httpClient_->Do(ctx, req);
  if (!resp) return base::Fail(resp.error().Wrap("send request"));
  return resp;
}

base::Result<std::shared_ptr<MessageResponsePayload>> Client::CreateMessage(const base::Context& ctx, MessageRequest req) const {
  if (req.MaxTokens == 0) req.MaxTokens = kDefaultMaxTokens;
  if (req.Model.empty()) req.Model = Model.empty() ? kDefaultModel : Model;
  if (req.StreamingFunc) req.Stream = true;
  auto payload = MarshalMessageRequest(req);
  if (!payload) return base::Fail(payload.error().Wrap("marshal payload"));
  auto resp = do_(ctx, "/messages", payload->dump());
  if (!resp) return base::Fail(resp.error());
  BodyCloser closer{resp->Body};
  if (resp->StatusCode != 200) return base::Fail(oc::statusError(resp->StatusCode, resp->Body->ReadAll()));
  if (req.Stream) return ReadMessageStream(ctx, *resp, req.StreamingFunc);
  OJson j = OJson::parse(resp->Body->ReadAll(), nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Error("parse response: invalid JSON"));
  auto parsed = ParseMessageResponse(j);
  if (!parsed) return base::Fail(parsed.error().Wrap("parse response"));
  return std::make_shared<MessageResponsePayload>(std::move(*parsed));
}

base::Result<Completion> Client::CreateCompletion(const base::Context& ctx, CompletionRequest req) const {
  if (req.MaxTokens == 0) req.MaxTokens = kDefaultMaxTokens;
  if (req.Model.empty()) req.Model = Model.empty() ? kDefaultModel : Model;
  if (req.StreamingFunc) req.Stream = true;
  OJson j{{"model", req.Model}, {"prompt", req.Prompt}, {"temperature", req.Temperature}};
  if (req.MaxTokens != 0) j["max_tokens_to_sample"] = req.MaxTokens;
  if (req.TopP != 0) j["top_p"] = req.TopP;
  if (!req.StopWords.empty()) j["stop_sequences"] = req.StopWords;
  if (req.Stream) j["stream"] = true;
  auto resp = do_(ctx, "/complete", j.dump());
  if (!resp) return base::Fail(resp.error().Wrap("failed request"));
  BodyCloser closer{resp->Body};
  if (resp->StatusCode != 200) return base::Fail(oc::statusError(resp->StatusCode, resp->Body->ReadAll()));
  if (req.Stream) {
    auto text = ReadCompletionStream(ctx, *resp, req.StreamingFunc);
    if (!text) return base::Fail(text.error());
    return Completion{std::move(*text)};
  }
  OJson body = OJson::parse(resp->Body->ReadAll(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return base::Fail(base::Error("parse response: invalid JSON"));
  return Completion{StringMember(body, "completion")};
}

}  // namespace kemor::agent_graph::llms::anthropic::anthropicclient
