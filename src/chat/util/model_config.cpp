#include "chat/util/model_config.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "common/remoting/client/client_manager.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/comm_server.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "util/process_values.h"

namespace kemor::chat::util {

using definition::Json;

namespace {

std::shared_mutex g_modelListMu;
std::vector<ModelConfig>& ModelList() {
  static auto* m = new std::vector<ModelConfig>();
  return *m;
}
RemoteModelFetcher& Fetcher() {
  static auto* f = new RemoteModelFetcher();
  return *f;
}

std::shared_mutex rateConfigMutex;
std::map<std::string, bool>& RateConfigResult() {
  static auto* m = new std::map<std::string, bool>();
  return *m;
}

std::mutex g_mcpToolsMu;
std::vector<McpToolName>& McpTools() {
  static auto* v = new std::vector<McpToolName>();
  return *v;
}

ModelConfig EvalModel(const std::string& key, const std::string& display, bool vl, bool reasoning) {
  ModelConfig m;
  m.key = key;
  m.display_name = display;
  m.format = "openapi";
  m.source = "system";
  m.max_input_tokens = 180000;
  m.is_vl = vl;
  m.is_reasoning = reasoning;
  return m;
}

const std::map<std::string, ModelConfig>& modelConfigMap() {
  static const auto* m = new std::map<std::string, ModelConfig>{
      {"lurvan_dravo3_coder", EvalModel("lurvan_dravo3_coder", "dravo3-coder", false, false)},
      {"lurvan_dravo_max_0815", EvalModel("lurvan_dravo_max_0815", "dravo3-max-preview", false, false)},
      {"proxy_inner_azure_gpt_5_response", EvalModel("proxy_inner_azure_gpt_5_response", "gpt-5-response", true, true)},
  };
  return *m;
}

bool EvaluationRun() {
  if (!::kemor::util::process::DebugMode) return false;
  const char* mode = std::getenv("TAVISH_CLIENT_EVALUATION_MODE");
  const char* model = std::getenv("EVALUATION_MODEL");
  return mode && std::string_view(mode) == "true" && model && *model;
}

std::string ComposedKey(const std::string& scope, const std::string& key) { return scope + "_" + key; }

std::optional<int64_t> ParseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::string Normalize(std::string s) {
  for (char& c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return s;
}

}  // namespace

void SetModelListCache(std::vector<ModelConfig> models) {
  std::unique_lock lk(g_modelListMu);
  ModelList() = std::move(models);
}

void ClearModelCache(const base::Context& ctx) {
  {
    std::unique_lock lk(g_modelListMu);
    ModelList().clear();
  }
  const std::string empty = "{}";
  core::transport::SendBroadcast(ctx, "config/refreshModels", empty);
  core::transport::SendBroadcast(ctx, "model/refresh", empty);
}

base::Result<ModelConfig> GetModelConfigFromCache(const std::string& key) {
  std::shared_lock lk(g_modelListMu);
  for (const auto& m : ModelList()) {
    if (m.key == key) return m;
  }
  return base::Fail("no model config found");
}

void SetRemoteModelFetcher(RemoteModelFetcher f) {
  std::unique_lock lk(g_modelListMu);
  Fetcher() = std::move(f);
}

base::Result<ModelConfig> GetRemoteModelConfig(const std::string& key) {
  RemoteModelFetcher f;
  {
    std::shared_lock lk(g_modelListMu);
    f = Fetcher();
  }
  if (!f) return base::Fail("remote model config is empty");
  auto list = f();
  if (!list) return base::Fail(list.error());
  if (list->empty()) return base::Fail("remote model config is empty");
  for (const auto& m : *list) {
    if (m.key == key) return m;
  }
  return base::Fail("no remote model config named: " + key);
}

std::optional<ModelConfig> PrepareModelConfig(const definition::AskParams& ask) {
  auto logger = ::kemor::common::logging::Default();
  if (ask.customModel) {
    ModelConfig m;
    m.key = "custom_model";
    m.source = "system";
    m.is_vl = ask.customModel->is_vl;
    m.is_reasoning = ask.customModel->is_reasoning;
    m.max_input_tokens = ask.customModel->max_input_tokens;
    return m;
  }
  auto it = ask.extra.find("modelConfig");
  if (it == ask.extra.end()) return std::nullopt;
  definition::CustomModelExtra extra;
  try {
    extra = it->second.get<definition::CustomModelExtra>();
  } catch (const std::exception& e) {
    logger.Errorf("PrepareModelConfig error: {}", e.what());
    return std::nullopt;
  }
  if (EvaluationRun()) {
    if (auto hit = modelConfigMap().find(extra.key); hit != modelConfigMap().end()) return hit->second;
    return EvalModel(extra.key, extra.key, false, false);
  }
  auto cached = GetModelConfigFromCache(extra.key);
  if (cached) return *cached;
  logger.Errorf("fail to get model config from cache: {}, try load it from remote", cached.error());
  auto remote = GetRemoteModelConfig(extra.key);
  if (!remote) {
    logger.Errorf("fail to get model config from remote: {}", remote.error());
    return std::nullopt;
  }
  logger.Infof("model config from remote: {}", remote->key);
  return *remote;
}

bool GetConfigResult(const std::string& key, const std::string& scope, bool def) {
  std::shared_lock lk(rateConfigMutex);
  auto it = RateConfigResult().find(ComposedKey(scope, key));
  return it == RateConfigResult().end() ? def : it->second;
}

void SetConfigResult(const std::string& key, const std::string& scope, bool result) {
  std::unique_lock lk(rateConfigMutex);
  RateConfigResult()[ComposedKey(scope, key)] = result;
}

void SampleRateFlags(const std::vector<std::pair<std::string, std::string>>& oldFlags,
                     const std::vector<std::pair<std::string, std::string>>& newFlags, const std::string& scope,
                     const std::function<int()>& draw) {
  std::map<std::string, std::string> old(oldFlags.begin(), oldFlags.end());
  for (const auto& [key, value] : newFlags) {
    if (!key.ends_with(".rate")) continue;
    int64_t oldValue = -1;
    if (auto it = old.find(key); it != old.end()) oldValue = ParseInt(it->second).value_or(-1);
    const int64_t newValue = ParseInt(value).value_or(oldValue);
    if (oldValue == newValue) continue;
    int drawn = 0;
    if (draw) {
      drawn = draw();
    } else {
      std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
      drawn = static_cast<int>(std::uniform_int_distribution<int>(0, 99)(gen));
    }
    SetConfigResult(key, scope, drawn < newValue);
  }
}

void RegisterRateSampling(core::experiment::ExperimentalCenter& center) {
  center.RegisterCallback([](const core::experiment::Configs& oldFlags, const core::experiment::Configs& newFlags) {
    for (const auto& [scope, items] : newFlags) {
      std::vector<std::pair<std::string, std::string>> before, after;
      if (auto it = oldFlags.find(scope); it != oldFlags.end()) {
        for (const auto& [k, item] : it->second) before.emplace_back(item.Key, item.Value);
      }
      for (const auto& [k, item] : items) after.emplace_back(item.Key, item.Value);
      SampleRateFlags(before, after, scope);
    }
  });
}

bool NeedEditFile(const base::Context& ctx) {
  const auto* ask = ctx.Value(chains::common::CtxKeyChatAskParams);
  if (ask == nullptr) return true;
  auto m = PrepareModelConfig(*ask);
  if (!m) return true;
  if (m->key == "lite" || m->key == "efficient") return true;
  return !GetConfigResult("edit.file.apply.remove.rate", "client", false);
}

std::pair<definition::ModelQueueStatusResult, bool> GetQueueErrorFromString(const std::string& text) {
  auto message = [](const std::string& t) -> std::optional<std::string> {
    Json j = Json::parse(t, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto m = j.find("message");
    if (m == j.end()) return std::string();
    if (!m->is_string()) return std::nullopt;
    return m->get<std::string>();
  };
  auto outer = message(text);
  if (!outer) return {{}, false};
  auto inner = message(*outer);
  if (!inner) return {{}, false};
  Json status = Json::parse(*inner, nullptr, false);
  if (!status.is_object()) return {{}, false};
  try {
    return {status.get<definition::ModelQueueStatusResult>(), true};
  } catch (const std::exception&) {
    return {{}, false};
  }
}

std::pair<definition::ModelQueueStatusResult, bool> GetQueueError(const base::Error& err) {
  auto [u, ok] = core::errors::IsUnifiedError(err);
  if (!ok) return {{}, false};
  return GetQueueErrorFromString(u->Message);
}

void SetMcpTools(std::vector<McpToolName> tools) {
  std::lock_guard lk(g_mcpToolsMu);
  McpTools() = std::move(tools);
}

std::string McpModelFacingName(const McpToolName& t) { return "mcp_" + Normalize(t.Server) + "_" + Normalize(t.Tool); }

std::string enhanceToolSchemaError(const std::string& message, const std::vector<Json>& tools) {
  static const RE2 pattern(R"(tools\.(\d+)\.)");
  std::string digits;
  if (!RE2::PartialMatch(message, pattern, &digits)) return message;
  auto logger = ::kemor::common::logging::Default();
  auto index = ParseInt(digits);
  if (!index) {
    logger.Errorf("enhanceToolSchemaError: failed to parse tool index [{}]: {}", digits, "invalid number");
    return message;
  }
  if (*index < 0 || *index >= static_cast<int64_t>(tools.size())) {
    logger.Errorf("enhanceToolSchemaError: tool index [{}] out of range, tools count: {}", *index, tools.size());
    return message;
  }
  const Json& tool = tools[static_cast<size_t>(*index)];
  std::string name;
  if (auto f = tool.find("function"); f != tool.end() && f->is_object()) {
    if (auto n = f->find("name"); n != f->end() && n->is_string()) name = n->get<std::string>();
  }
  std::lock_guard lk(g_mcpToolsMu);
  for (const auto& t : McpTools()) {
    if (McpModelFacingName(t) == name) {
      return fmt::format("{} [[MCP_SERVER_NAME:{}]] [[TOOL_NAME:{}]]", message, t.Server, t.Tool);
    }
  }
  logger.Errorf("enhanceToolSchemaError: failed to parse MCP tool [{}]: {}", name,
                core::errors::New(51404, "tool not found: " + name)->String());
  return message;
}

base::Error SetToolSchemaError(const base::Error& err, const std::vector<Json>& tools) {
  auto [u, ok] = core::errors::IsUnifiedError(err);
  if (!ok || u->Code != 80410) return err;
  return core::errors::AsError(core::errors::New(u->Code, enhanceToolSchemaError(u->Message, tools), u->Details));
}

void SendAskFinish(const base::Context& ctx, const definition::AskFinishParam& p) {
  remoting::HttpPayload body;
  body.payload = Json(p).dump();
  body.encodeVersion = "1";
  auto req = remoting::BuildBigModelSignRequest("POST", "/api/v2/service/ask/finish", remoting::RequestBody::Of(body));
  if (!req) return;
  try {
    auto client = remoting::GetClientManager()->MustGetClient("default");
    if (client) (void)client->Do(ctx, *req);
  } catch (const std::exception&) {
    // The report is best effort.
  }
}

}  // namespace kemor::chat::util
