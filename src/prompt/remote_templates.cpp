#include "prompt/remote_templates.h"

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "definition/completion_records.h"
#include "definition/service_records.h"
#include "prompt/engine.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::prompt {

namespace lg = common::logging;

KEMOR_RECORD_JSON(PromptObject)
KEMOR_RECORD_JSON(AgentConfig)
KEMOR_RECORD_JSON(RemoteABTestResponse)

bool IsUpdateRequired(const std::string& checksum) { return checksum != Engine().remoteChecksum(); }

bool registerAgentConfigs(const AgentConfig& config) {
  bool all = true;
  for (const auto& [key, prompt] : config.Prompts) {
    if (auto st = Engine().registerRemoteTemplate(key, prompt.Prompt, config.Version); !st) {
      lg::Errorf("Failed to parse remote prompt template {}: {}", key, st.error().String());
      all = false;
    }
  }
  return all;
}

void UpdateRemoteTemplate() {
  const std::string requestId = util::NewUUID();
  remoting::BigModelSvcRequest svc{"prompt_config", "agent_prompt_abtest", false, {}, requestId, ""};
  auto req = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), nullptr, nullptr);
  if (!req) {
    lg::Infof("Failed to build update template request: {}", req.error().String());
    return;
  }
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) {
    lg::Infof("Failed to call remote for template update: {}", resp.error().String());
    return;
  }
  if (resp->status != 200) {
    lg::Errorf("unexpected status code: {}, body: {}", resp->status, resp->body);
    return;
  }
  definition::ApiResponse api;
  try {
    api = nlohmann::ordered_json::parse(resp->body).get<definition::ApiResponse>();
  } catch (const std::exception& e) {
    lg::Errorf("Failed to unmarshal prompt config response body: {}", e.what());
    return;
  }
  definition::GraphResult graph;
  try {
    graph = nlohmann::ordered_json::parse(api.result.body).get<definition::GraphResult>();
  } catch (const std::exception& e) {
    lg::Errorf("Failed to unmarshal prompt config response result: {}", e.what());
    return;
  }
  if (!graph.Outputs.is_object()) return;
  auto it = graph.Outputs.find("agent_prompt_abtest");
  if (it == graph.Outputs.end() || !it->is_object()) return;
  RemoteABTestResponse config;
  try {
    config = it->get<RemoteABTestResponse>();
  } catch (const std::exception& e) {
    lg::Infof("Failed to parse response body: {}", e.what());
    return;
  }
  // A key in both groups ends with the askAgent text and version.
  const bool common = registerAgentConfigs(config.CommonAgent);
  const bool ask = registerAgentConfigs(config.AskAgent);
  if (common && ask) Engine().setRemoteChecksum(config.Checksum);
}

void CheckRemoteTemplates(const std::string& checksum) {
  if (IsUpdateRequired(checksum)) UpdateRemoteTemplate();
}

}  // namespace kemor::prompt
