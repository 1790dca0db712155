#include "remoting/sse/agent_request.h"

#include <condition_variable>
#include <mutex>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "definition/records.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"

namespace kemor::remoting::sse {
namespace lg = common::logging;

void updateToolCalls(std::vector<oai::ToolCall>& collected, const std::vector<std::shared_ptr<oai::ToolCall>>& delta) {
  for (const auto& piece : delta) {
    if (!piece) continue;
    oai::ToolCall* target = nullptr;
    if (!piece->ID.empty()) {
      for (auto& c : collected) {
        if (c.ID == piece->ID) target = &c;
      }
    } else if (!collected.empty()) {
      target = &collected.back();  // a piece without id continues the last call
    }
    if (target == nullptr) {
      collected.push_back(*piece);
      continue;
    }
    if (target->Type.empty()) target->Type = piece->Type;
    if (target->Function.Name.empty()) target->Function.Name = piece->Function.Name;
    target->Function.Arguments += piece->Function.Arguments;
  }
}

namespace {

// What the stream task collects; read by the caller only under the lock.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
  bool timed_out = false;
  CommonAgentResponse resp;
  std::string text1;                 // format 1
  std::string content2;              // format 2
  std::vector<oai::ToolCall> tools2;
  std::optional<oai::ChatUsage> usage2;
  bool stream_done = false;
};

}  // namespace

std::pair<CommonAgentResponse, base::Status> ExecuteStreamedAgentRequestWithModelConfig(
    const base::Context& ctx, CommonAgentRequestParams params, const agent::ModelConfig* model) {
  lg::Logger log = lg::FromContext(ctx);
  const std::string agent = params.AgentId;
  RequestOptions opts;
  std::vector<std::pair<std::string, std::string>> status_headers;
  if (auto status = service::tarvel::Instance()) {
    status->AddStatusHeaders(definition::GetWorkspacePathFromContext(ctx), status_headers);
  }
  for (const auto& [k, v] : status_headers) AddCustomHeader(&opts, k, v);
  BigModelSvcRequest svc{params.ServiceName, params.FetchKey, true, params.ModelRequest, params.RequestId, params.AgentId};
  auto built = BuildBigModelSvcRequestWithConfig(std::move(svc), model, &opts);
  if (!built) {
    log.Errorf("Build new request failed, err: {}", built.error().String());
    return {CommonAgentResponse{}, base::Failf("build agent request error")};
  }

  auto sh = std::make_shared<Shared>();
  const bool v2 = params.OutputFormatVersion == "2";
  CloseChan close(1);
  auto signal = [sh](std::optional<base::Error> err) {
    // Only the first signal counts.
    if (sh->signalled) return;
    sh->resp.err = std::move(err);
    sh->signalled = true;
    sh->cv.notify_all();
  };

  auto handler = [sh, v2, agent, log, signal](const HttpRequest&, const HttpResponse&, const Event& ev, CloseChan& cc) {
    std::lock_guard lock(sh->mu);
    if (sh->signalled) {
      cc.TrySend(std::nullopt);
      return;
    }
    if (ev.Event == "error") {
      std::string m = fmt::format("execute agent request error. agentId: {}", agent);
      log.Warn(m);
      signal(base::Errorf("{}", m));
      cc.TrySend(std::nullopt);
      return;
    }
    if (ev.Event == "finish") {
      if (ev.Data == "forceFinish") {
        std::string m = fmt::format("execute agent request stream silent, forced finish. agentId: {}", agent);
        log.Warn(m);
        signal(base::Errorf("{}", m));
      } else {
        signal(std::nullopt);
      }
      cc.TrySend(std::nullopt);
      return;
    }
    auto decoded = definition::DecodeChatResponse(ev.Data);
    if (!decoded) {
      std::string m = fmt::format("execute agent request unmarshal response error. agentId: {}, error: {}, data: {}", agent,
                                  decoded.error().String(), ev.Data);
      log.Warn(m);
      signal(base::Errorf("{}", m));
      cc.TrySend(std::nullopt);
      return;
    }
    const definition::ChatResponse& cr = *decoded;
    if (cr.statusCodeValue != 200) {
      std::string m = fmt::format("execute agent request finished unexpected, agentId: {}, reason: {}, statusCode: {}",
                                  agent, cr.body, cr.statusCode);
      log.Warn(m);
      signal(base::Errorf("{}", m));
      cc.TrySend(std::nullopt);
      return;
    }
    if (v2) {
      if (cr.body == "[DONE]") return;
      auto chunk = oai::DecodeStreamChunk(cr.body);
      if (!chunk) {
        log.Errorf("failed to decode stream payload: {}", chunk.error().String());
        return;
      }
      sh->resp.RequestId = chunk->ID;
      if (chunk->Usage) sh->usage2 = *chunk->Usage;
      if (chunk->Choices.empty()) return;
      const auto& d = chunk->Choices[0].Delta;
      sh->content2 += d.Content;
      if (d.FunctionCall) log.Warnf("execute agent request function call not supported. agentId: {}", agent);
      sse::updateToolCalls(sh->tools2, d.ToolCalls);
      return;
    }
    auto body = definition::NewChatBody(cr.body);
    if (!body) {
      log.Warnf("execute agent request parse body error. agentId: {}, reason: {}, body: {}", agent,
                body.error().String(), cr.body);
      signal(base::Errorf("execute agent request parse body error. agentId: {}, reason: {}", agent, body.error().String()));
      cc.TrySend(std::nullopt);
      return;
    }
    sh->text1 = body->GetOutputText();
    sh->resp.RequestId = body->request_id;
    sh->resp.Usage = body->usage;
  };
  auto timeout_handler = [sh, agent, log, signal](const HttpRequest&, const HttpResponse&) {
    std::lock_guard lock(sh->mu);
    std::string m = fmt::format("execute agent request timeout. execute agent agentId: {}", agent);
    log.Warn(m);
    signal(base::Errorf("{}", m));
  };

  auto client = std::shared_ptr<Client>(NewSseChatClient({}));
  HttpRequest req = std::move(*built);
  base::Duration timeout = params.Timeout;
  core::stable::GoSafe(ctx, [client, req, timeout, handler, timeout_handler, close, sh, agent, log, signal]() mutable {
    auto st = client->SubscribeWithContext(base::Background(), timeout, req, handler, timeout_handler, close);
    std::lock_guard lock(sh->mu);
    sh->stream_done = true;
    if (!sh->signalled) {
      // The stream ended without a finish or error event: a failure, reported at once.
      std::string m = st ? fmt::format("execute agent request stream ended without finish. agentId: {}", agent)
                         : fmt::format("execute agent request stream failed. agentId: {}, error: {}", agent,
                                       st.error().String());
      log.Warn(m);
      signal(base::Errorf("{}", m));
    }
    sh->cv.notify_all();
  }, core::stable::SceneAgentChat);

  auto snapshot = [&]() {
    CommonAgentResponse r = sh->resp;
    if (v2) {
      r.Text = sh->content2;
      r.Tools = sh->tools2;
      if (sh->usage2) r.ChatUsage = *sh->usage2;
    } else {
      r.Text = sh->text1;
    }
    return r;
  };

  // The wait: a timer of Timeout minus one second, the completion signal, or the context's end.
  auto wait_for = timeout - std::chrono::seconds(1);
  std::shared_ptr<base::Timer> timer;
  if (wait_for > base::Duration::zero()) {
    std::weak_ptr<Shared> weak = sh;
    timer = base::GetClock().AfterFunc(wait_for, [weak] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->timed_out = true;
        s->cv.notify_all();
      }
    });
  }
  auto stop = ctx.OnDone([weak = std::weak_ptr<Shared>(sh)] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    }
  });
  std::unique_lock lock(sh->mu);
  sh->cv.wait(lock, [&] { return sh->signalled || sh->timed_out || wait_for <= base::Duration::zero() || ctx.Done(); });
  if (timer) timer->Stop();
  if (sh->signalled) {
    CommonAgentResponse r = snapshot();
    if (!v2 && !r.err) r.Text = sh->text1;
    lock.unlock();
    close.TrySend(std::nullopt);
    if (r.err) return {r, base::Fail(*r.err)};
    return {r, base::Ok()};
  }
  if (ctx.Done()) {
    std::string m = fmt::format("execute agent request canceled. agentId: {}", agent);
    log.Warn(m);
    CommonAgentResponse r = snapshot();
    r.err = base::Errorf("{}", m);
    lock.unlock();
    close.TrySend(std::nullopt);
    return {r, base::Fail(*r.err)};
  }
  log.Warnf("execute agent request async operation timed out. agentId: {}", agent);
  CommonAgentResponse r = snapshot();
  lock.unlock();
  close.TrySend(std::nullopt);
  return {r, base::Fail(core::errors::NewTimeoutError())};
}

}  // namespace kemor::remoting::sse
