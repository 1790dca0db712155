#include "components/embedder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>

#include "base/clock.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "remoting/clients.h"
#include "remoting/request.h"

namespace kemor::components {

namespace lg = common::logging;
using nlohmann::json;

std::atomic<int32_t> EmbeddingBatchSize{1};

namespace {

constexpr int kQueryRateLimitTries = 3;
constexpr int kDocumentRateLimitTries = 6;

// Rate-limited answers of document requests, shared by all calls; never below 0.
std::atomic<int32_t> limitTimes{0};

struct ErrorAnswer {
  int statusCode = 0;
  std::string message;
};

// The vectors of one request, or the service's own error answer.
struct Answer {
  std::vector<Embedding> vectors;
  std::optional<ErrorAnswer> error;
};

std::vector<Embedding> SortOutput(size_t count, const json& items) {
  std::vector<std::pair<int64_t, const json*>> placed;
  for (const auto& it : items) {
    if (!it.is_object()) continue;
    placed.emplace_back(it.value("textIndex", int64_t{-1}), &it);
  }
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Embedding> out(count);
  for (const auto& [idx, item] : placed) {
    if (idx < 0 || static_cast<size_t>(idx) >= count) continue;
    const auto e = item->find("embedding");
    if (e == item->end() || !e->is_array()) continue;
    Embedding v;
    v.reserve(e->size());
    for (const auto& x : *e) v.push_back(x.get<float>());
    out[static_cast<size_t>(idx)] = std::move(v);
  }
  return out;
}

base::Result<Answer> executeEmbedRequest(const TavishEmbedder& e, const std::vector<std::string>& texts,
                                         const std::string& textType) {
  nlohmann::ordered_json body = {{"input", texts},
                                 {"type", textType},
                                 {"model", e.Model.empty() ? std::string(DefaultEmbeddingModel) : e.Model},
                                 {"dims", e.Dims == 0 ? DefaultEmbeddingDims : e.Dims}};
  remoting::HttpPayload payload{body.dump(), config::Remote().MessageEncode, ""};
  auto req = remoting::BuildBigModelAuthRequest("POST", _getEndPoint(textType), remoting::RequestBody::Of(payload));
  if (!req) return std::unexpected(req.error());
  auto client = e.HttpClient ? e.HttpClient : remoting::GetDocEmbeddingClient();
  auto resp = client->Do(base::Background(), *req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) {
    return base::Failf("create embedding failed. status code: {}. response body: {}", resp->status, resp->body);
  }
  json answer;
  try {
    answer = json::parse(resp->body);
  } catch (const std::exception& ex) {
    return base::Failf("{}", ex.what());
  }
  if (!answer.is_object()) return base::Fail("cannot decode embedding response: not an object");
  const std::string message = answer.value("message", std::string());
  if (!message.empty()) {
    try {
      json inner = json::parse(message);
      if (!inner.is_object()) return base::Fail("cannot decode embedding error response: not an object");
      return Answer{{}, ErrorAnswer{inner.value("statusCode", 0), inner.value("message", std::string())}};
    } catch (const std::exception& ex) {
      return base::Failf("{}", ex.what());
    }
  }
  json items = json::array();
  if (auto o = answer.find("output"); o != answer.end() && o->is_object()) {
    if (auto em = o->find("embeddings"); em != o->end() && em->is_array()) items = *em;
  }
  return Answer{SortOutput(texts.size(), items), std::nullopt};
}

double RandomSeconds(double lo, double hi) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// One batch, with the service's throttling answered by waiting and trying again.
base::Result<std::vector<Embedding>> dealRateLimit(const base::Context& ctx, const TavishEmbedder& e,
                                                   const std::vector<std::string>& texts, const std::string& textType) {
  const bool query = textType == EmbeddingTypeQuery;
  for (int attempt = 1;; ++attempt) {
    auto a = executeEmbedRequest(e, texts, textType);
    if (!a) return std::unexpected(a.error());
    if (!a->error) {
      if (!query) {
        int32_t cur = limitTimes.load();
        while (cur > 0 && !limitTimes.compare_exchange_weak(cur, cur - 1)) {
        }
      }
      return std::move(a->vectors);
    }
    if (a->error->statusCode != 429) {
      lg::Errorf("embedding detect unknown error, error code: {}, error message: {}", a->error->statusCode,
                 a->error->message);
      return base::Fail(a->error->message);
    }
    if (attempt >= (query ? kQueryRateLimitTries : kDocumentRateLimitTries)) {
      lg::Error("embedding rate limiting error too many times");
      return base::Fail("embedding rate limiting error too many times");
    }
    double secs;
    if (query) {
      secs = RandomSeconds(1.0, 2.0);
      lg::Debugf("[query|memory] embedding detect rate limiting, to sleep time: [{:.2f}s]", secs);
    } else {
      const int k = std::min(limitTimes.fetch_add(1) + 1, 10);
      secs = std::min(static_cast<double>(1 << k), 60.0);
      lg::Debugf("[index building] embedding detect rate limiting, to sleep time: [{:.2f}s]", secs);
    }
    base::SleepFor(base::WithoutCancel(ctx), std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(secs)));
  }
}

}  // namespace

std::string _getEndPoint(const std::string& textType) {
  return textType == EmbeddingTypeQuery ? "/api/v2/service/codebase/embedding_k2" : "/api/v2/service/codebase/embedding";
}

std::vector<std::string> CutTextLimit(const std::vector<std::string>& texts, int limit) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  const size_t window = static_cast<size_t>(limit) * 4;
  const size_t half = static_cast<size_t>(limit) * 2;
  for (const auto& t : texts) {
    const size_t estimate = t.size() > 3 ? t.size() / 3 : 1;
    if (estimate <= static_cast<size_t>(limit) || t.size() <= window) {
      out.push_back(t);
      continue;
    }
    std::string_view w(t.data(), window);
    size_t cut = w.rfind('\n');
    if (cut == std::string_view::npos || cut <= half) {
      cut = w.rfind(' ');
      if (cut == std::string_view::npos || cut <= half) cut = window;
    }
    out.emplace_back(t.substr(0, cut));
  }
  return out;
}

base::Result<std::vector<Embedding>> TavishEmbedder::_fitBatchSizeAndExecuteEmbeddingRequest(
    const base::Context& ctx, const std::vector<std::string>& input, const std::string& textType) const {
  const std::vector<std::string> texts = CutTextLimit(input, EmbeddingTextLimit);
  std::vector<Embedding> result(texts.size());
  if (texts.empty()) return result;

  const size_t batchSize = static_cast<size_t>(std::max<int32_t>(1, EmbeddingBatchSize.load()));
  std::vector<std::vector<size_t>> batches;
  std::vector<size_t> batch;
  for (size_t i = 0; i < texts.size(); ++i) {
    batch.push_back(i);
    if (batch.size() == batchSize || i + 1 == texts.size()) batches.push_back(std::exchange(batch, {}));
  }

  std::mutex mu;
  std::optional<base::Error> failure;
  base::WaitGroup wg;
  wg.Add(static_cast<int64_t>(batches.size()));
  for (const auto& b : batches) {
    base::Go([&, b] {
      struct Done {
        base::WaitGroup& wg;
        ~Done() { wg.Done(); }
      } done{wg};
      std::vector<std::string> part;
      for (size_t i : b) part.push_back(texts[i]);
      base::Result<std::vector<Embedding>> r = base::Fail("embedding task failed");
      try {
        r = dealRateLimit(ctx, *this, part, textType);
      } catch (const std::exception& ex) {
        r = base::Failf("embedding task failed: {}", ex.what());
      }
      if (r) {
        for (size_t k = 0; k < b.size() && k < r->size(); ++k) {
          if (result[b[k]].empty()) result[b[k]] = std::move((*r)[k]);
        }
      } else {
        std::lock_guard lock(mu);
        failure = r.error();
      }
    });
  }
  wg.Wait();
  if (failure) return std::unexpected(*failure);
  return result;
}

base::Result<std::vector<Embedding>> TavishEmbedder::CreateEmbedding(const base::Context& ctx,
                                                                     const std::vector<std::string>& texts,
                                                                     const std::string& textType) const {
  return _fitBatchSizeAndExecuteEmbeddingRequest(ctx, texts, textType);
}

namespace {
std::string StripLines(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}
}  // namespace

base::Result<std::vector<Embedding>> TavishEmbedder::EmbedDocuments(const base::Context& ctx,
                                                                    std::vector<std::string> texts) const {
  std::vector<Embedding> out;
  for (auto& t : texts) {
    if (StripNewLines) t = StripLines(std::move(t));
    auto r = CreateEmbedding(ctx, {t}, EmbeddingTypeDocument);
    if (!r) return std::unexpected(r.error());
    out.push_back(r->empty() ? Embedding{} : std::move(r->front()));
  }
  return out;
}

base::Result<Embedding> TavishEmbedder::EmbedQuery(const base::Context& ctx, std::string text) const {
  if (StripNewLines) text = StripLines(std::move(text));
  auto r = CreateEmbedding(ctx, {text}, EmbeddingTypeQuery);
  if (!r) return std::unexpected(r.error());
  return r->empty() ? Embedding{} : std::move(r->front());
}

std::shared_ptr<TavishEmbedder> NewTavishEmbedder() {
  auto e = std::make_shared<TavishEmbedder>();
  e->HttpClient = remoting::GetDocEmbeddingClient();
  e->Model = DefaultEmbeddingModel;
  e->Dims = DefaultEmbeddingDims;
  return e;
}

}  // namespace kemor::components
