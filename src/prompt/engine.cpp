#include "prompt/engine.h"

#include <cstdlib>
#include <mutex>

#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "prompt/embedded_texts.h"
#include "prompt/store_key.h"
#include "util/uuid.h"

namespace kemor::prompt {

namespace tt = util::texttemplate;

namespace {

base::Result<tt::Value> AddFunc(std::span<const tt::Value> args) {
  if (args.size() != 2) return base::Failf("wrong number of args for add: want 2 got {}", args.size());
  for (const auto& a : args) {
    if (a.kind != tt::Value::Kind::Int) return base::Failf("add: arguments must be integers");
  }
  return tt::Value::Int(args[0].i + args[1].i);
}

const tt::FuncMap& FuncMap() {
  static const tt::FuncMap funcs{{"add", &AddFunc}};
  return funcs;
}

base::Result<Template> ParseTemplate(std::string_view key, std::string text) {
  return Template::Parse(std::string(key), std::move(text), &FuncMap());
}

// The embedded configuration of the agent store: key to source path. Absent: every text is sealed.
std::shared_mutex g_agentConfigMu;
std::optional<std::map<std::string, std::string, std::less<>>> g_agentConfig;

}  // namespace

std::string_view RecordTypeName(const Value& v) {
  return v.type != nullptr ? v.type->name : std::string_view("<nil>");
}

std::string AgentStoreKey() {
  if (const char* k = std::getenv(kAgentStoreKeyEnv); k != nullptr && *k != '\0') return k;
  return kAgentStoreDefaultKey;
}

EngineService& Engine() {
  static EngineService engine;
  return engine;
}

EncryptedEngineService& EncryptedEngine() {
  static EncryptedEngineService engine;
  return engine;
}

// ---- plain store and remote overlay ----

std::optional<EngineService::Found> EngineService::get(std::string_view key) const {
  {
    std::shared_lock lk(remoteMu);
    if (auto it = remoteTemplateMap.find(key); it != remoteTemplateMap.end()) {
      return Found{it->second.Tmpl, it->second.Version};
    }
  }
  if (auto it = templateMap.find(key); it != templateMap.end()) return Found{it->second, {}};
  return std::nullopt;
}

std::optional<EngineService::Found> EngineService::getVersionedRemote(std::string_view key) const {
  std::shared_lock lk(remoteMu);
  auto it = remoteTemplateMap.find(key);
  if (it == remoteTemplateMap.end() || it->second.Version.empty()) return std::nullopt;
  return Found{it->second.Tmpl, it->second.Version};
}

base::Status EngineService::registerTemplate(std::string_view key, std::string text) {
  auto t = ParseTemplate(key, std::move(text));
  if (!t) return base::Fail(t.error());
  templateMap.insert_or_assign(std::string(key), std::move(*t));
  return {};
}

base::Status EngineService::registerRemoteTemplate(std::string_view key, std::string text, std::string version) {
  auto t = ParseTemplate(key, std::move(text));
  if (!t) return base::Fail(t.error());
  std::unique_lock lk(remoteMu);
  remoteTemplateMap.insert_or_assign(std::string(key), RemoteTemplate{std::move(*t), std::move(version)});
  return {};
}

std::string EngineService::remoteChecksum() const {
  std::shared_lock lk(remoteMu);
  return remoteTemplateChecksum;
}

void EngineService::setRemoteChecksum(std::string checksum) {
  std::unique_lock lk(remoteMu);
  remoteTemplateChecksum = std::move(checksum);
}

void EngineService::reset() {
  templateMap.clear();
  std::unique_lock lk(remoteMu);
  remoteTemplateMap.clear();
  remoteTemplateChecksum.clear();
}

base::Result<std::string> EngineService::renderPrompt(const Value& input, const BaseInput& base,
                                                      std::string_view key) const {
  auto found = get(key);
  if (!found) return base::Failf("template not found. template: {}", key);
  if (input.kind == Value::Kind::Nil) return base::Failf("input is nil");
  std::string out;
  if (auto st = renderTemplate(found->tmpl, key, found->version, out, input, base); !st) {
    // The record's values (user code, rules, memories) stay out of the log.
    common::logging::Errorf("parse template error. input: {}, template: {}, error: {}", RecordTypeName(input), key,
                    st.error().String());
    return base::Fail(st.error());
  }
  return out;
}

// ---- agent store ----

void EncryptedEngineService::registerEncryptedTemplate(std::string_view key, std::string storedText) {
  templateMap.insert_or_assign(std::string(key), EncryptedTemplate{std::move(storedText)});
}

bool EncryptedEngineService::has(std::string_view key) const { return templateMap.contains(key); }

void EncryptedEngineService::reset(std::string key) {
  templateMap.clear();
  masterKey = std::move(key);
}

bool agentTextIsPlain(std::string_view key) {
  std::shared_lock lk(g_agentConfigMu);
  if (!g_agentConfig || global::IsReleaseVersion()) return false;
  return g_agentConfig->contains(key);
}

base::Result<std::string> EncryptedEngineService::renderEncryptedPrompt(const Value& input, const BaseInput& base,
                                                                        std::string_view key) const {
  std::string out;
  if (auto remote = Engine().getVersionedRemote(key)) {
    if (auto st = renderTemplate(remote->tmpl, key, remote->version, out, input, base); !st) return base::Fail(st.error());
    return out;
  }
  auto it = templateMap.find(key);
  if (it == templateMap.end()) return base::Failf("template not found: {}", key);
  std::string text;
  if (agentTextIsPlain(key)) {
    text = it->second.EncryptedContent;
  } else {
    auto plain = decryptTemplate(it->second.EncryptedContent, masterKey);
    if (!plain) {
      common::logging::Errorf("decrypt template error: {}, templateKey is: {}", plain.error().String(), key);
      return base::Fail(plain.error());
    }
    text = std::move(*plain);
  }
  auto t = ParseTemplate(key, std::move(text));
  if (!t) return base::Fail(t.error());
  if (auto st = renderTemplate(*t, key, "", out, input, base); !st) return base::Fail(st.error());
  return out;
}

base::Result<std::string> decryptTemplate(std::string_view storedText, std::string_view key) {
  auto raw = encrypt::Base64Decode(storedText);
  if (!raw) return base::Fail(raw.error());
  return encrypt::AesGcmOpen(*raw, key);
}

// ---- rendering ----

base::Status renderTemplate(const Template& tmpl, std::string_view key, std::string_view version, std::string& out,
                            const Value& input, const BaseInput& base) {
  auto st = tmpl.Execute(out, input);
  if (version.empty()) return st;
  // The reporter queues the event and returns at once.
  if (!st) {
    core::telemetry::Report("agent-prompt-render-error", util::NewUUID(),
                      {{"prompt_key", std::string(key)},
                       {"prompt_version", std::string(version)},
                       {"error_msg", "parse template error: " + st.error().String()}});
  } else {
    core::telemetry::Report("agent-prompt-abtest", base.getRequestId(),
                      {{"prompt_key", std::string(key)},
                       {"prompt_version", std::string(version)},
                       {"request_id", base.getRequestId()},
                       {"session_id", base.getSessionId()}});
  }
  return st;
}

base::Status InitializeRepo() { return InitializeRepoWith(PlainTexts(), AgentTexts()); }

base::Status InitializeRepoWith(std::span<const EmbeddedText> plainTexts, std::span<const EmbeddedText> agentTexts) {
  Engine().reset();
  EncryptedEngine().reset(AgentStoreKey());
  {
    std::unique_lock lk(g_agentConfigMu);
    g_agentConfig.emplace();
    for (const auto& t : agentTexts) g_agentConfig->emplace(std::string(t.key), std::string(t.path));
  }
  for (const auto& t : plainTexts) {
    if (auto st = Engine().registerTemplate(t.key, std::string(t.text)); !st) return st;
  }
  for (const auto& t : agentTexts) EncryptedEngine().registerEncryptedTemplate(t.key, std::string(t.text));
  return {};
}

}  // namespace kemor::prompt

