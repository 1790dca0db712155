#pragma once
// The engine side of the JSON-RPC link: the method registry, the per-call handler context with its
// middlewares, the response writer, and the engine-wide server that keeps per-client state.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "common/logging/logging.h"
#include "core/monitor/monitor.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "core/transport/wire.h"
#include "definition/records.h"
#include "util/collection/synchronized_map.h"

namespace kemor::core::transport::handler::rpc {

namespace tr = core::transport;
using definition::Json;

inline const base::Error ErrHandlerNotFound = base::Error::Sentinel("handler not found");
inline constexpr std::chrono::seconds kDefaultTimeout{30};

struct QuestConfiguration {
  Json runtime;  // {argv, filePath}
  std::string worktreeSetup;
  int64_t worktreeCleanupIntervalHours = 0;
  int64_t worktreeMaxCount = 0;
};
struct ProjectConfiguration {
  std::shared_ptr<QuestConfiguration> Quest;
};
struct TracingMeta {
  std::string traceparent;
};

// Context values every call carries.
inline const base::ContextKey<definition::IdeConfig>& kContextKeyIdeConfig = definition::kContextKeyIdeConfig;            // "context_key_ideConfig"
extern const base::ContextKey<std::shared_ptr<standin::ProjectFileIndex>> kFileIndexerKey;  // "fileIndexer"
extern const base::ContextKey<ProjectConfiguration> kContextKeyProjectConfiguration;  // "context_key_project_configuration"
extern const base::ContextKey<std::string> kIdeKey;                                   // "ide"
extern const base::ContextKey<std::shared_ptr<standin::Processor>> kProcessorKey;     // "processor"
extern const base::ContextKey<std::optional<TracingMeta>> kTracingMetaKey;            // "context_key_tracing_meta"
extern const base::ContextKey<base::Duration> kTimeoutKey;                            // "_api_router_timeout"
extern const base::ContextKey<monitor::DataTransformer> kMonitorTransformerKey;  // "_api_router_monitor_data_transformer"

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual base::Status Reply(const base::Context& ctx, const tr::WireRequest& req, const tr::RawMessage& result,
                             const std::optional<tr::Error>& err) = 0;
  virtual base::Status ReplyError(const base::Context& ctx, const tr::WireRequest& req, int64_t code,
                                  const std::string& message) = 0;
  virtual base::Status ReplyErrorWithData(const base::Context& ctx, const tr::WireRequest& req, int64_t code,
                                          const std::string& message, const tr::RawMessage& data) = 0;
  virtual base::Status ReplySuccess(const base::Context& ctx, const tr::WireRequest& req, const tr::RawMessage& result) = 0;
};

// Answers on the connection that read the request: the peer of the call's client, found once.
class DefaultResponseWriter : public ResponseWriter {
 public:
  explicit DefaultResponseWriter(tr::ClientPtr client) : client_(std::move(client)) {}
  base::Status Reply(const base::Context& ctx, const tr::WireRequest& req, const tr::RawMessage& result,
                     const std::optional<tr::Error>& err) override;
  base::Status ReplyError(const base::Context& ctx, const tr::WireRequest& req, int64_t code,
                          const std::string& message) override;
  base::Status ReplyErrorWithData(const base::Context& ctx, const tr::WireRequest& req, int64_t code,
                                  const std::string& message, const tr::RawMessage& data) override;
  base::Status ReplySuccess(const base::Context& ctx, const tr::WireRequest& req, const tr::RawMessage& result) override;

 private:
  tr::ClientPtr client_;
};

using Processors = std::map<std::string, std::shared_ptr<standin::Processor>>;

class ProcessorSelector {
 public:
  explicit ProcessorSelector(const Processors* p) : processors_(p) {}
  std::shared_ptr<standin::Processor> GetDefaultProcessor() const;
  std::shared_ptr<standin::Processor> GetProcessor(const std::string& fileName) const;

 private:
  const Processors* processors_;
};

class ZarnServer;
class WorkspaceManager;

class ProjectManager {
 public:
  explicit ProjectManager(ZarnServer* s) : server_(s) {}
  std::pair<ProjectConfiguration, bool> GetConfig(const tr::ClientPtr& client) const;
  void SetConfig(const tr::ClientPtr& client, ProjectConfiguration cfg);

 private:
  ZarnServer* server_;
};

// The per-call context. Itself a context: Ctx() is the call's context, replaced (under a lock) by the
// time-limit and custom middlewares.
class HandlerContext {
 public:
  base::Context Ctx() const;
  void SetCtx(base::Context ctx);
  bool Done() const { return Ctx().Done(); }
  std::optional<base::Error> Err() const { return Ctx().Err(); }

  const std::string& GetTraceId() const { return traceId_; }
  const common::logging::Logger& GetLogger() const { return logger_; }
  void AfterResponse(std::function<void()> fn);
  std::vector<std::function<void()>> TakeAfterResponseCallbacks();

  tr::ClientPtr Client;
  definition::WorkspaceInfo Workspace;
  std::shared_ptr<standin::ProjectFileIndex> FileIndexer;
  std::shared_ptr<ProcessorSelector> Selector;
  std::shared_ptr<ProjectManager> Projects;
  std::shared_ptr<WorkspaceManager> Workspaces;
  std::optional<definition::IdeConfig> IdeConfig;
  std::shared_ptr<ResponseWriter> Writer;
  tr::WireRequest Request;
  std::optional<TracingMeta> Trace;

 private:
  friend base::Result<std::shared_ptr<HandlerContext>> createHandlerContext(const base::Context&, ZarnServer&,
                                                                          const tr::WireRequest&);
  mutable std::mutex mu_;
  base::Context ctx_;
  std::string traceId_;
  common::logging::Logger logger_;
  std::vector<std::function<void()>> after_;
};

using HandlerFunc = std::function<base::Status(HandlerContext&)>;
using MiddlewareFunc = std::function<HandlerFunc(HandlerFunc)>;

// Written at start-up only, read without locks afterwards.
struct HandlerRegistry {
  std::map<std::string, HandlerFunc> requestHandlers;
  std::map<std::string, HandlerFunc> notificationHandlers;
  std::vector<MiddlewareFunc> middlewares;
  // Requests answered on the connection's reader thread: they neither block nor take long.
  std::set<std::string> answeredAtOnce;
};
HandlerRegistry& GlobalRegistry();

// Wraps with the time limit (innermost) and the custom middlewares (first outermost).
HandlerFunc WrapWithMiddlewares(HandlerFunc h, const std::vector<MiddlewareFunc>& custom);
// Throws std::logic_error "handler <method> is already registered" on a second registration.
void RegisterHandler(const std::string& method, HandlerFunc handler, const std::vector<MiddlewareFunc>& custom = {});
bool IsRegistered(const std::string& method);
// Marks a registered request method as answered on the reader thread (no hand-off to a handler task).
void AnswerAtOnce(const std::string& method);

// Longest parameter text a log line carries.
inline constexpr size_t kMaxLoggedParams = 4096;
// The parameter text with the values of secret-looking keys (tokens, keys, passwords, passkeys,
// credentials, authorisation headers) replaced by "******", at any depth, cut to kMaxLoggedParams bytes;
// unparsable or too deeply nested text is not logged.
std::string MaskSecrets(const std::string& raw);

HandlerFunc LoggingMiddleware(HandlerFunc next);
HandlerFunc TimeoutMiddleware(HandlerFunc next);
MiddlewareFunc WithNoTimeout();
MiddlewareFunc WithMonitor(monitor::DataTransformer transformer);
std::optional<monitor::DataTransformer> getMonitorDataTransformer(const HandlerContext& hc);

base::Result<std::shared_ptr<HandlerContext>> createHandlerContext(const base::Context& ctx, ZarnServer& server,
                                                                 const tr::WireRequest& req);
base::Context prefillContext(const base::Context& ctx, ZarnServer& server);

base::Status HandleRequest(const base::Context& ctx, const tr::WireRequest& req, ZarnServer& server);
base::Status HandleNotification(const base::Context& ctx, const tr::WireRequest& req, ZarnServer& server);

class ZarnServer : public tr::Handler {
 public:
  ZarnServer(Processors processors, bool remoteAgentMode);

  base::Status Deliver(const base::Context& ctx, tr::WireRequest request) override;
  base::Result<definition::IdeConfig> GetIdeInfo(const tr::ClientPtr& client) override;
  void UnregisterClient(const tr::ClientPtr& client) override;
  bool AnswersAtOnce(const std::string& method) const override;

  std::shared_ptr<standin::Processor> GetProcessor(const std::string& fileName) const;
  std::shared_ptr<standin::Processor> GetDefaultProcessor() const;
  base::Result<std::shared_ptr<standin::ProjectFileIndex>> GetFileIndexer(const base::Context& ctx) const;
  base::Result<definition::IdeConfig> GetIdeInfoWithCtx(const base::Context& ctx) const;
  std::vector<std::string> GetWorkspaces() const;
  tr::ClientPtr GetAnyClient() const;
  std::vector<tr::ClientPtr> ListClientsByWorkspace(const std::string& uri) const;

  const Processors& processors() const { return Processors_; }
  const std::string& Wd() const { return Wd_; }

  // Per-client tables.
  util::collection::SynchronizedMap<tr::ClientPtr, definition::WorkspaceInfo> workspaces;
  util::collection::SynchronizedMap<tr::ClientPtr, definition::IdeConfig> ideInfo;
  util::collection::SynchronizedMap<tr::ClientPtr, ProjectConfiguration> projectConfigurations;
  util::collection::SynchronizedMap<tr::ClientPtr, std::shared_ptr<standin::ProjectFileIndex>> fileIndexer;
  std::shared_ptr<standin::GlobalFileIndex> indexerManager;
  bool remoteAgentMode = false;

  // One lock per client, so that a client's initialise runs one at a time.
  std::shared_ptr<std::mutex> ClientLock(const tr::ClientPtr& client);

 private:
  Processors Processors_;
  std::string Wd_;
  std::mutex locks_mu_;
  std::map<tr::ClientPtr, std::shared_ptr<std::mutex>> locks_;
};

Processors InitializeProcessors(const std::string& wd);
std::shared_ptr<ZarnServer> NewZarnServer(Processors processors, bool remoteAgentMode);
std::shared_ptr<ZarnServer> ZarnServerInst();
void SetZarnServerInst(std::shared_ptr<ZarnServer> s);

// JSON of the records above.
void to_json(Json& j, const QuestConfiguration& v);
void from_json(const Json& j, QuestConfiguration& v);
void to_json(Json& j, const ProjectConfiguration& v);
void from_json(const Json& j, ProjectConfiguration& v);

}  // namespace kemor::core::transport::handler::rpc
