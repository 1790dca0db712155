#include "core/transport/handler/rpc/rpc.h"

#include <algorithm>
#include <stdexcept>

#include "core/trace/trace.h"
#include "core/transport/handler/rpc/workspace_manager.h"
#include "util/folders.h"
#include "util/language.h"

namespace kemor::core::transport::handler::rpc {

namespace log = common::logging;

const base::ContextKey<std::shared_ptr<standin::ProjectFileIndex>> kFileIndexerKey{"fileIndexer"};
const base::ContextKey<ProjectConfiguration> kContextKeyProjectConfiguration{"context_key_project_configuration"};
const base::ContextKey<std::string> kIdeKey{"ide"};
const base::ContextKey<std::shared_ptr<standin::Processor>> kProcessorKey{"processor"};
const base::ContextKey<std::optional<TracingMeta>> kTracingMetaKey{"context_key_tracing_meta"};
const base::ContextKey<base::Duration> kTimeoutKey{"_api_router_timeout"};
const base::ContextKey<monitor::DataTransformer> kMonitorTransformerKey{"_api_router_monitor_data_transformer"};

// ---- response writer ----

base::Status DefaultResponseWriter::Reply(const base::Context& ctx, const tr::WireRequest& req,
                                          const tr::RawMessage& result, const std::optional<tr::Error>& err) {
  if (client_ && client_->GetPeer()) return client_->GetPeer()->Reply(ctx, req, result, err);
  return tr::ReplyToClient(ctx, req, result, err);  // its errors, and the default client of a context without one
}

base::Status DefaultResponseWriter::ReplyError(const base::Context& ctx, const tr::WireRequest& req, int64_t code,
                                               const std::string& message) {
  return Reply(ctx, req, std::nullopt, tr::Error{code, message, std::nullopt});
}

base::Status DefaultResponseWriter::ReplyErrorWithData(const base::Context& ctx, const tr::WireRequest& req,
                                                       int64_t code, const std::string& message,
                                                       const tr::RawMessage& data) {
  return Reply(ctx, req, std::nullopt, tr::Error{code, message, data});
}

base::Status DefaultResponseWriter::ReplySuccess(const base::Context& ctx, const tr::WireRequest& req,
                                                 const tr::RawMessage& result) {
  return Reply(ctx, req, result, std::nullopt);
}

// ---- processors and projects ----

std::shared_ptr<standin::Processor> ProcessorSelector::GetDefaultProcessor() const {
  auto it = processors_->find("others");
  return it == processors_->end() ? nullptr : it->second;
}

std::shared_ptr<standin::Processor> ProcessorSelector::GetProcessor(const std::string& fileName) const {
  const std::string lang = util::GetLanguageByFilePath(fileName);
  if (lang == "java" || lang == "python") {
    if (auto it = processors_->find(lang); it != processors_->end()) return it->second;
  }
  return GetDefaultProcessor();
}

std::pair<ProjectConfiguration, bool> ProjectManager::GetConfig(const tr::ClientPtr& client) const {
  return server_->projectConfigurations.Get(client);
}

void ProjectManager::SetConfig(const tr::ClientPtr& client, ProjectConfiguration cfg) {
  server_->projectConfigurations.Set(client, std::move(cfg));
}

// ---- handler context ----

base::Context HandlerContext::Ctx() const {
  std::lock_guard lk(mu_);
  return ctx_;
}

void HandlerContext::SetCtx(base::Context ctx) {
  std::lock_guard lk(mu_);
  ctx_ = std::move(ctx);
}

void HandlerContext::AfterResponse(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  after_.push_back(std::move(fn));
}

std::vector<std::function<void()>> HandlerContext::TakeAfterResponseCallbacks() {
  std::lock_guard lk(mu_);
  return std::exchange(after_, {});
}

namespace {

// What the server's per-client tables hold for one client.
struct ClientTables {
  std::pair<definition::WorkspaceInfo, bool> workspace;
  std::pair<std::shared_ptr<standin::ProjectFileIndex>, bool> fileIndex;
  std::pair<definition::IdeConfig, bool> ide;
  std::pair<ProjectConfiguration, bool> project;
};

ClientTables LookUp(const ZarnServer& server, const tr::ClientPtr& client) {
  if (!client) return {};
  return {server.workspaces.Get(client), server.fileIndexer.Get(client), server.ideInfo.Get(client),
          server.projectConfigurations.Get(client)};
}

base::Context Prefill(const base::Context& ctx, ZarnServer& server, const tr::ClientPtr& client, const ClientTables& t) {
  base::Context c = ctx;
  if (client) {
    if (t.workspace.second) c = definition::WithWorkspace(c, t.workspace.first);
    if (t.fileIndex.second) c = base::WithValue(c, kFileIndexerKey, t.fileIndex.first);
    if (t.ide.second) c = base::WithValue(c, kContextKeyIdeConfig, t.ide.first);
    if (t.project.second) c = base::WithValue(c, kContextKeyProjectConfiguration, t.project.first);
    if (t.ide.second) c = base::WithValue(c, kIdeKey, t.ide.first.ideSeries);
  }
  return base::WithValue(c, kProcessorKey, server.GetProcessor(""));
}

}  // namespace

base::Context prefillContext(const base::Context& ctx, ZarnServer& server) {
  auto client = tr::GetClient(ctx);
  return Prefill(ctx, server, client, LookUp(server, client));
}

base::Result<std::shared_ptr<HandlerContext>> createHandlerContext(const base::Context& ctx, ZarnServer& server,
                                                                 const tr::WireRequest& req) {
  auto client = tr::GetClient(ctx);
  if (!client) return base::Fail("no client found in context");
  auto hc = std::make_shared<HandlerContext>();
  hc->Client = client;
  // one look-up of each table serves the handler context and the request's context
  const ClientTables tables = LookUp(server, client);
  if (tables.workspace.second) hc->Workspace = tables.workspace.first;
  if (tables.fileIndex.second) hc->FileIndexer = tables.fileIndex.first;
  if (tables.ide.second) hc->IdeConfig = tables.ide.first;
  hc->Selector = std::make_shared<ProcessorSelector>(&server.processors());
  hc->Projects = std::make_shared<ProjectManager>(&server);
  hc->Workspaces = std::make_shared<DefaultWorkspaceManager>(&server);

  base::Context c = Prefill(ctx, server, client, tables);
  const std::string uuid = core::trace::NewTraceId();
  auto logger = log::FromContext(ctx).With({{"traceId", Json(uuid).dump()}});
  c = log::WithLogger(c, logger);
  c = core::trace::WithTraceId(c, uuid);
  hc->traceId_ = uuid;
  hc->logger_ = logger;

  if (req.Params) {
    std::optional<TracingMeta> meta;
    try {
      Json p = Json::parse(*req.Params);
      if (p.is_object()) {
        if (auto m = p.find("_meta"); m != p.end() && m->is_object()) {
          if (auto t = m->find("ai-coding/traceparent"); t != m->end() && t->is_string()) {
            meta = TracingMeta{t->get<std::string>()};
            hc->traceId_ = meta->traceparent;
          }
        }
      }
    } catch (const std::exception& e) {
      logger.Errorf("marshal tracing params failed, err: {}", e.what());
    }
    hc->Trace = meta;
    c = base::WithValue(c, kTracingMetaKey, meta);
  }
  hc->ctx_ = c;
  hc->Writer = std::make_shared<DefaultResponseWriter>(client);
  hc->Request = req;
  return hc;
}

// ---- registry and middlewares ----

namespace {

bool SecretKey(std::string k) {
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  k.erase(std::remove_if(k.begin(), k.end(), [](char c) { return c == '_' || c == '-'; }), k.end());
  for (const char* w : {"token", "secret", "password", "passwd", "passkey", "passphrase", "apikey", "accesskey",
                        "privatekey", "authorization", "credential", "cookie"}) {
    if (k.find(w) != std::string::npos) return true;
  }
  return k == "key" || k == "ak" || k == "sk";
}

// Bounded by depth even though the link refuses deeper messages: the text may come from anywhere.
void MaskAt(Json& j, size_t depth) {
  if (depth >= tr::kMaxJsonDepth) {
    j = "<nested too deeply>";
    return;
  }
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      if (SecretKey(k) && !v.is_null() && !(v.is_string() && v.get<std::string>().empty())) {
        v = "******";
      } else {
        MaskAt(v, depth + 1);
      }
    }
  } else if (j.is_array()) {
    for (auto& v : j) MaskAt(v, depth + 1);
  }
}

}  // namespace

std::string MaskSecrets(const std::string& raw) {
  if (!tr::JsonDepthWithin(raw)) return "<params nested too deeply>";
  std::string out;
  try {
    Json j = Json::parse(raw);
    MaskAt(j, 0);
    out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "<unparsable params>";
  }
  if (out.size() <= kMaxLoggedParams) return out;
  // cut at a character boundary, saying how much there was
  size_t cut = kMaxLoggedParams;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...(cut, {} bytes)", std::string_view(out).substr(0, cut), out.size());
}

HandlerFunc LoggingMiddleware(HandlerFunc next) {
  return [next = std::move(next)](HandlerContext& hc) -> base::Status {
    const std::string& method = hc.Request.Method;
    std::string lower = method;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* quiet : {"textdocument/precompletion", "workingspacefile/getfullcontent", "textdocument/didsave",
                              "textdocument/didclose"}) {
      if (lower == quiet) return next(hc);
    }
    auto logger = hc.GetLogger().Named("|Inbound|");
    const auto start = std::chrono::steady_clock::now();
    const std::string type = hc.Client ? tr::ConnectionTypeString(hc.Client->GetConnectionType()) : "unknown";
    if ((method.rfind("webview/", 0) == 0 || method == "chat/ask") && hc.Request.Params) {
      logger.Debugf("Call begin >> {}, params: {}, client: {} ({})", method, MaskSecrets(*hc.Request.Params),
                    fmt::ptr(hc.Client.get()), type);
    } else {
      logger.Debugf("Call begin >> {}, client: {} ({})", method, fmt::ptr(hc.Client.get()), type);
    }
    auto s = next(hc);
    const auto rt = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (s) {
      logger.Debugf("Call finish << {}, RT: {}us", method, rt.count());
    } else {
      logger.Errorf("Call error << {}, RT: {}us, error: {}", method, rt.count(), s.error());
    }
    return s;
  };
}

HandlerFunc TimeoutMiddleware(HandlerFunc next) {
  return [next = std::move(next)](HandlerContext& hc) -> base::Status {
    base::Duration limit = kDefaultTimeout;
    const base::Context outer = hc.Ctx();
    if (const auto* d = outer.Value(kTimeoutKey); d && d->count() != 0) limit = *d;
    if (limit.count() < 0) return next(hc);
    auto [c, cancel] = base::WithTimeout(outer, limit);
    hc.SetCtx(c);
    struct Guard {
      base::CancelFunc cancel;
      ~Guard() { cancel(); }
    } guard{cancel};
    return next(hc);
  };
}

MiddlewareFunc WithNoTimeout() {
  return [](HandlerFunc next) -> HandlerFunc {
    return [next = std::move(next)](HandlerContext& hc) {
      hc.SetCtx(base::WithValue(hc.Ctx(), kTimeoutKey, base::Duration(-1)));
      return next(hc);
    };
  };
}

MiddlewareFunc WithMonitor(monitor::DataTransformer transformer) {
  return [transformer = std::move(transformer)](HandlerFunc next) -> HandlerFunc {
    return [next = std::move(next), transformer](HandlerContext& hc) {
      hc.SetCtx(base::WithValue(hc.Ctx(), kMonitorTransformerKey, transformer));
      return next(hc);
    };
  };
}

std::optional<monitor::DataTransformer> getMonitorDataTransformer(const HandlerContext& hc) {
  const auto* t = hc.Ctx().Value(kMonitorTransformerKey);
  if (!t || !*t) return std::nullopt;
  return *t;
}

HandlerRegistry& GlobalRegistry() {
  // Never destroyed: calls may still be dispatched while the process exits.
  static auto* r = [] {
    auto* reg = new HandlerRegistry();
    reg->middlewares.push_back(LoggingMiddleware);
    return reg;
  }();
  return *r;
}

HandlerFunc WrapWithMiddlewares(HandlerFunc h, const std::vector<MiddlewareFunc>& custom) {
  HandlerFunc wrapped = TimeoutMiddleware(std::move(h));
  for (auto it = custom.rbegin(); it != custom.rend(); ++it) wrapped = (*it)(std::move(wrapped));
  return wrapped;
}

void RegisterHandler(const std::string& method, HandlerFunc handler, const std::vector<MiddlewareFunc>& custom) {
  auto& reg = GlobalRegistry();
  if (reg.requestHandlers.contains(method)) throw std::logic_error("handler " + method + " is already registered");
  reg.requestHandlers[method] = WrapWithMiddlewares(std::move(handler), custom);
}

bool IsRegistered(const std::string& method) {
  const auto& reg = GlobalRegistry();
  return reg.requestHandlers.contains(method) || reg.notificationHandlers.contains(method);
}

void AnswerAtOnce(const std::string& method) {
  auto& reg = GlobalRegistry();
  if (!reg.requestHandlers.contains(method)) throw std::logic_error("handler " + method + " is not registered");
  reg.answeredAtOnce.insert(method);
}

namespace {

// The registered handler is wrapped by reference: the chain is built without copying it.
base::Status RunChain(const HandlerFunc& h, HandlerContext& hc) {
  const auto& mws = GlobalRegistry().middlewares;
  if (mws.empty()) return h(hc);
  HandlerFunc chain = [&h](HandlerContext& c) { return h(c); };
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) chain = (*it)(std::move(chain));
  return chain(hc);
}

}  // namespace

base::Status HandleRequest(const base::Context& ctx, const tr::WireRequest& req, ZarnServer& server) {
  const auto& reg = GlobalRegistry();
  auto it = reg.requestHandlers.find(req.Method);
  DefaultResponseWriter writer(tr::GetClient(ctx));
  if (it == reg.requestHandlers.end()) {
    (void)writer.ReplyError(ctx, req, tr::CodeMethodNotFound, fmt::format("method not found: {}", req.Method));
    return std::unexpected(ErrHandlerNotFound);
  }
  auto hc = createHandlerContext(ctx, server, req);
  if (!hc) return writer.ReplyError(ctx, req, tr::CodeInternalError, hc.error().String());
  return RunChain(it->second, **hc);
}

base::Status HandleNotification(const base::Context& ctx, const tr::WireRequest& req, ZarnServer& server) {
  const auto& reg = GlobalRegistry();
  HandlerFunc h;
  if (auto it = reg.notificationHandlers.find(req.Method); it != reg.notificationHandlers.end()) {
    h = it->second;
  } else if (auto r = reg.requestHandlers.find(req.Method); r != reg.requestHandlers.end()) {
    log::FromContext(ctx).Warnf("found request handler for notification, this is not correct, method:{}", req.Method);
    h = r->second;
  }
  if (!h) return std::unexpected(ErrHandlerNotFound);
  auto hc = createHandlerContext(ctx, server, req);
  if (!hc) return std::unexpected(hc.error());
  return RunChain(h, **hc);
}

// ---- server ----

ZarnServer::ZarnServer(Processors processors, bool remote)
    : indexerManager(std::make_shared<standin::GlobalFileIndex>()),
      remoteAgentMode(remote),
      Processors_(std::move(processors)),
      Wd_(util::GetZarnHomePath()) {}

base::Status ZarnServer::Deliver(const base::Context& ctx, tr::WireRequest request) {
  const bool isReq = request.Id.has_value();
  base::Status s = isReq ? HandleRequest(ctx, request, *this) : HandleNotification(ctx, request, *this);
  if (!s) {
    base::Error err = s.error();
    if (err.Is(ErrHandlerNotFound)) err = base::Error("unknown method: " + request.Method);
    log::FromContext(ctx).Errorf("err occur in {}, isReq: {}, err: {}", request.Method, isReq, err);
    return std::unexpected(err);
  }
  return s;
}

base::Result<definition::IdeConfig> ZarnServer::GetIdeInfo(const tr::ClientPtr& client) {
  auto [ide, ok] = ideInfo.Get(client);
  if (!ok) return base::Fail("cannot find current IDE type");
  return ide;
}

base::Result<definition::IdeConfig> ZarnServer::GetIdeInfoWithCtx(const base::Context& ctx) const {
  auto client = tr::GetClient(ctx);
  if (!client) return base::Fail("no client found in context");
  auto [ide, ok] = ideInfo.Get(client);
  if (!ok) return base::Fail("cannot find current IDE type");
  return ide;
}

bool ZarnServer::AnswersAtOnce(const std::string& method) const { return GlobalRegistry().answeredAtOnce.contains(method); }

void ZarnServer::UnregisterClient(const tr::ClientPtr& client) {
  for (const auto& [_, p] : Processors_) p->UnregisterClient(client);
  workspaces.Delete(client);
  std::lock_guard lk(locks_mu_);
  locks_.erase(client);
}

std::shared_ptr<standin::Processor> ZarnServer::GetProcessor(const std::string& fileName) const {
  return ProcessorSelector(&Processors_).GetProcessor(fileName);
}

std::shared_ptr<standin::Processor> ZarnServer::GetDefaultProcessor() const {
  return ProcessorSelector(&Processors_).GetDefaultProcessor();
}

base::Result<std::shared_ptr<standin::ProjectFileIndex>> ZarnServer::GetFileIndexer(const base::Context& ctx) const {
  auto client = tr::GetClient(ctx);
  if (!client) return base::Fail("no client found in context");
  auto [fi, ok] = fileIndexer.Get(client);
  if (!ok) return base::Fail("cannot find file indexer");
  return fi;
}

std::vector<std::string> ZarnServer::GetWorkspaces() const {
  std::vector<std::string> out;
  for (const auto& [_, ws] : workspaces.Dump()) {
    if (ws.WorkspaceFolders.empty()) continue;
    const std::string& uri = ws.WorkspaceFolders.front().uri;
    if (std::find(out.begin(), out.end(), uri) == out.end()) out.push_back(uri);
  }
  return out;
}

tr::ClientPtr ZarnServer::GetAnyClient() const {
  for (const auto& [client, _] : workspaces.Dump()) return client;
  return nullptr;
}

std::vector<tr::ClientPtr> ZarnServer::ListClientsByWorkspace(const std::string& uri) const {
  std::vector<tr::ClientPtr> out;
  if (uri.empty()) return out;
  for (const auto& [client, ws] : workspaces.Dump()) {
    for (const auto& f : ws.WorkspaceFolders) {
      if (f.uri == uri) {
        out.push_back(client);
        break;
      }
    }
  }
  return out;
}

std::shared_ptr<std::mutex> ZarnServer::ClientLock(const tr::ClientPtr& client) {
  std::lock_guard lk(locks_mu_);
  auto& m = locks_[client];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

Processors InitializeProcessors(const std::string&) {
  return {{"java", standin::NewProcessor("java")},
          {"python", standin::NewProcessor("python")},
          {"others", standin::NewProcessor("others")}};
}

std::shared_ptr<ZarnServer> NewZarnServer(Processors processors, bool remoteAgentMode) {
  return std::make_shared<ZarnServer>(std::move(processors), remoteAgentMode);
}

namespace {
struct Inst {
  std::mutex mu;
  std::shared_ptr<ZarnServer> server;
};
Inst& GInst() {
  static auto* i = new Inst();  // never destroyed, like the other process-wide state
  return *i;
}
}  // namespace

std::shared_ptr<ZarnServer> ZarnServerInst() {
  std::lock_guard lk(GInst().mu);
  return GInst().server;
}

void SetZarnServerInst(std::shared_ptr<ZarnServer> s) {
  std::lock_guard lk(GInst().mu);
  GInst().server = std::move(s);
}

// ---- JSON ----

void to_json(Json& j, const QuestConfiguration& v) {
  j = Json{{"runtime", v.runtime.is_null() ? Json::object() : v.runtime},
           {"worktreeSetup", v.worktreeSetup},
           {"worktreeCleanupIntervalHours", v.worktreeCleanupIntervalHours},
           {"worktreeMaxCount", v.worktreeMaxCount}};
}

void from_json(const Json& j, QuestConfiguration& v) {
  if (const Json* r = definition::FindKey(j, "runtime")) v.runtime = *r;
  if (const Json* r = definition::FindKey(j, "worktreeSetup"); r && r->is_string()) v.worktreeSetup = r->get<std::string>();
  if (const Json* r = definition::FindKey(j, "worktreeCleanupIntervalHours"); r && r->is_number()) {
    v.worktreeCleanupIntervalHours = r->get<int64_t>();
  }
  if (const Json* r = definition::FindKey(j, "worktreeMaxCount"); r && r->is_number()) v.worktreeMaxCount = r->get<int64_t>();
}

void to_json(Json& j, const ProjectConfiguration& v) {
  j = Json::object();
  j["quest"] = v.Quest ? Json(*v.Quest) : Json(nullptr);
}

void from_json(const Json& j, ProjectConfiguration& v) {
  v.Quest.reset();
  if (const Json* q = definition::FindKey(j, "quest"); q && q->is_object()) {
    v.Quest = std::make_shared<QuestConfiguration>(q->get<QuestConfiguration>());
  }
}

}  // namespace kemor::core::transport::handler::rpc
