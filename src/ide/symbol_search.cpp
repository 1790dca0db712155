#include "ide/symbol_search.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/chan.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/request_keys.h"
#include "ide/common/invoke_tool.h"
#include "ide/lsp/lsp_client.h"
#include "ide/symbol_cache.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::ide {

KEMOR_RECORD_JSON(Symbol)
KEMOR_RECORD_JSON(IdeSearchSymbolRequest)
KEMOR_RECORD_JSON(IdeSearchSymbolResponse)
KEMOR_RECORD_JSON(Relationships)
KEMOR_RECORD_JSON(IdeSearchRelationResponse)
KEMOR_RECORD_JSON(RelationshipLimit)

namespace {

using definition::Json;
using ToolResult = base::Result<common::ToolInvokeResponse>;
namespace logging = ::kemor::common::logging;

constexpr auto kSymbolWait = std::chrono::milliseconds(2100);
constexpr auto kRelationWait = std::chrono::milliseconds(3300);
constexpr int64_t kSymbolToolSeconds = 10;
constexpr int64_t kRelationToolSeconds = 3;

// The request id of a search: the chat turn's, else a new one.
std::string SearchRequestId(const base::Context& ctx) {
  const std::string* id = ctx.Value(definition::kContextKeyRequestId);
  return id && !id->empty() ? *id : util::NewUUID();
}

// The chat turn's request id for telemetry: its ask's, else the context's request id.
std::string TurnRequestId(const base::Context& ctx) {
  if (const auto* ask = ctx.Value(definition::kContextKeyChatAskParams)) return ask->requestId;
  const std::string* id = ctx.Value(definition::kContextKeyRequestId);
  return id ? *id : std::string();
}

template <class T>
base::Result<T> DecodeResult(const Json& j) {
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    return base::Fail(std::string("unmarshal JSON result error:") + e.what());
  }
}

// Runs InvokeTool in a task of its own that hands its outcome over through a one-slot queue, so it never
// blocks when the caller has stopped waiting. onResponse runs in that task, before the hand-over.
base::Chan<ToolResult> InvokeInBackground(const base::Context& ctx, common::ToolInvokeRequest request, int64_t toolSeconds,
                                          const char* crashLog, const char* crashError,
                                          std::function<void(const common::ToolInvokeResponse&)> onResponse) {
  base::Chan<ToolResult> out(1);
  base::Go([ctx, request = std::move(request), toolSeconds, crashLog, crashError, onResponse = std::move(onResponse), out]() mutable {
    try {
      auto r = common::InvokeTool(ctx, request, toolSeconds);
      if (r && onResponse) onResponse(*r);
      out.TrySend(std::move(r));
    } catch (...) {
      auto caught = std::current_exception();
      logging::FromContext(ctx).Errorf("{} goroutine recovered from panic: {}, {}", crashLog,
                                       core::errors::GetRecoverMessage(caught), core::stable::CaptureStack());
      out.TrySend(base::Fail(crashError));
    }
  });
  return out;
}

Json LimitJson(const RelationshipLimit& l) { return Json(l); }

// The reply of the language server, decoded from its result's result.
template <class T>
base::Result<T> AskLanguageServer(const base::Context& ctx, const std::string& method, Json params, int64_t readMs) {
  auto client = lsp::GetLspClient(ctx);
  if (!client || !client->IsConnected()) return base::Fail("lsp client not connected");
  lsp::LspSearchRequest request;
  request.method = method;
  request.id = SearchRequestId(ctx);
  request.params = std::move(params);
  auto reply = client->SendRequest(ctx, readMs, request);
  if (!reply) return base::Fail(reply.error());
  if (!reply->result.success && !reply->result.errorMessage.empty()) {
    // a refusal is not an empty answer
    return base::Fail("language server error: " + reply->result.errorMessage);
  }
  return DecodeResult<T>(reply->result.result);
}

base::Result<std::vector<Symbol>> SymbolsFromLanguageServer(const base::Context& ctx, const IdeSearchSymbolRequest& req) {
  Json params{{"query", req.query}, {"filepath", req.filepath}, {"maxResultCount", req.MaxResultCount}, {"timeout", 2000}};
  auto found = AskLanguageServer<IdeSearchSymbolResponse>(ctx, "kemor/search_symbol", std::move(params), 2100);
  if (!found) return base::Fail(found.error());
  if (!found->symbols.empty()) {
    GetGlobalCacheManager()->Set(req.workspacePath, req.query, found->symbols);
    logging::FromContext(ctx).Debugf("Cached LSP search result for workspacePath: {}, query: {}", req.workspacePath, req.query);
  }
  return std::move(found->symbols);
}

base::Result<std::vector<Symbol>> SymbolsFromEditor(const base::Context& ctx, const IdeSearchSymbolRequest& req) {
  common::ToolInvokeRequest invoke;
  invoke.requestId = SearchRequestId(ctx);
  invoke.toolCallId = util::NewUUID();
  invoke.name = "search_symbol";
  invoke.async = false;
  invoke.parameters = {{"workspacePath", ""},           {"query", req.query},     {"filepath", req.filepath},
                       {"startLine", req.startLine},    {"endLine", req.endLine}, {"maxResultCount", req.MaxResultCount},
                       {"timeout", 10000}};
  auto log = logging::FromContext(ctx);
  // a late answer still fills the cache, for the next identical query
  auto out = InvokeInBackground(ctx, std::move(invoke), kSymbolToolSeconds, "searchSymbolByIde",
                                "internal panic occurred during symbol search",
                                [req, log](const common::ToolInvokeResponse& resp) {
                                  auto decoded = DecodeResult<IdeSearchSymbolResponse>(Json(resp.result));
                                  if (!decoded || decoded->symbols.empty()) return;
                                  GetGlobalCacheManager()->Set(req.workspacePath, req.query, decoded->symbols);
                                  log.Debugf("Cached IDE search result in goroutine for workspacePath: {}, query: {}",
                                             req.workspacePath, req.query);
                                });
  auto got = out.RecvFor(kSymbolWait);
  if (!got) return base::Fail("search symbol timeout");
  if (!*got) return base::Fail(got->error());
  auto decoded = DecodeResult<IdeSearchSymbolResponse>(Json((*got)->result));
  if (!decoded) return base::Fail(decoded.error());
  if (decoded->symbols.empty()) return base::Fail("no symbols found");
  return std::move(decoded->symbols);
}

}  // namespace

base::Result<std::vector<Symbol>> IdeSearcher::SearchSymbolByIde(const base::Context& ctx, IdeSearchSymbolRequest request) const {
  auto start = base::Now();
  if (request.startLine == -1) request.startLine = 0;
  if (request.endLine == -1) request.endLine = 0;
  bool cacheHit = false;
  base::Result<std::vector<Symbol>> result = [&]() -> base::Result<std::vector<Symbol>> {
    if (auto cached = GetGlobalCacheManager()->Get(request.workspacePath, request.query)) {
      cacheHit = true;
      logging::FromContext(ctx).Debugf("Cache hit for workspacePath: {}, query: {}", request.workspacePath, request.query);
      return std::move(*cached);
    }
    if (config::IsRemoteAgentMode()) return SymbolsFromLanguageServer(ctx, request);
    return SymbolsFromEditor(ctx, request);
  }();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count();
  std::string turnId = TurnRequestId(ctx);
  core::telemetry::EventData data{{"request_id", turnId},
                                  {"query", request.query},
                                  {"workspace_path", request.workspacePath},
                                  {"filepath", request.filepath},
                                  {"cache_hit", cacheHit ? "true" : "false"},
                                  {"success", result ? "true" : "false"},
                                  {"has_error", result ? "false" : "true"},
                                  {"total_duration_ms", std::to_string(ms)},
                                  {"result_count", std::to_string(result ? result->size() : 0)}};
  if (!result) data["error_message"] = result.error().String();
  core::telemetry::Report("chat-codebase-ide-symbol-search-cache-stats", turnId, std::move(data));  // queued
  return result;
}

base::Result<IdeSearchRelationResponse> IdeSearcher::SearchRelationByIde(const base::Context& ctx,
                                                                         const IdeSearchRelationRequest& request) const {
  if (config::IsRemoteAgentMode()) {
    Json params{{"filepath", request.Filepath},
                {"startOffset", request.StartOffset},
                {"endOffset", request.EndOffset},
                {"relationshipLimit", LimitJson(request.Limit)},
                {"timeout", 3000}};
    return AskLanguageServer<IdeSearchRelationResponse>(ctx, "kemor/symbol_relationship", std::move(params), 3300);
  }
  common::ToolInvokeRequest invoke;
  invoke.requestId = SearchRequestId(ctx);
  invoke.toolCallId = util::NewUUID();
  invoke.name = "search_symbol_relationship";
  invoke.async = false;
  invoke.parameters = {{"workspacePath", request.WorkspacePath},     {"filepath", request.Filepath},
                       {"startOffset", request.StartOffset},         {"endOffset", request.EndOffset},
                       {"relationshipLimit", LimitJson(request.Limit)}, {"timeout", 3000}};
  auto out = InvokeInBackground(ctx, std::move(invoke), kRelationToolSeconds, "searchRelationByIde",
                                "internal panic occurred during relation search", nullptr);
  auto got = out.RecvFor(kRelationWait);
  if (!got) return base::Fail("search relation timeout");
  if (!*got) return base::Fail(got->error());
  return DecodeResult<IdeSearchRelationResponse>(Json((*got)->result));
}

base::Result<definition::JsonMap> InvokeLsp(const base::Context& ctx, const LspRequest& request, int64_t timeoutSeconds) {
  common::ToolInvokeRequest invoke;
  invoke.requestId = util::NewUUID();
  invoke.toolCallId = util::NewUUID();
  invoke.name = "lsp";
  invoke.async = false;
  invoke.parameters = {{"operation", request.Operation},
                       {"filePath", request.FilePath},
                       {"line", request.Line},
                       {"character", request.Character},
                       {"query", request.Query}};
  if (timeoutSeconds <= 0) timeoutSeconds = 3;
  auto log = logging::FromContext(ctx);
  log.Infof("Invoking LSP: {}", Json(invoke).dump());
  auto out = InvokeInBackground(ctx, std::move(invoke), timeoutSeconds, "InvokeLsp",
                                "internal panic occurred during LSP invocation", nullptr);
  auto [waitCtx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(timeoutSeconds) + std::chrono::milliseconds(500));
  auto got = out.Recv(waitCtx);
  cancel();
  // a cancelled caller's call also fails in the editor task: the cancellation is the answer
  if (ctx.Done()) return base::Fail("LSP invocation cancelled");
  if (!got) return base::Fail("LSP invocation timeout");
  if (!*got) {
    log.Errorf("Error invoking LSP: {}", got->error().String());
    return base::Fail(got->error());
  }
  log.Infof("LSP invocation result: {}", Json((*got)->result).dump());
  if ((*got)->success) return std::move((*got)->result);
  return base::Fail("LSP invocation failed: " + (*got)->errorMessage);
}

}  // namespace kemor::ide
