#pragma once
// The prompt engine: the plain store (parsed once at start), the agent store (stored texts, plain or
// sealed, parsed on every render) and the remote overlay of A/B templates, which takes precedence.
// Callers use the named render operations of render.h; they never name a key.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "prompt/embedded_texts.h"
#include "prompt/inputs.h"
#include "util/texttemplate/template.h"

namespace kemor::prompt {

using util::texttemplate::Template;
using util::texttemplate::Value;

struct RemoteTemplate {
  Template Tmpl;
  std::string Version;  // may be empty
};

// The plain store and the remote overlay.
class EngineService {
 public:
  struct Found {
    Template tmpl;
    std::string version;  // empty for a plain-store template
  };
  // The remote overlay first (whatever its version), then the plain store.
  std::optional<Found> get(std::string_view key) const;
  // The remote entry of key when its version is not empty.
  std::optional<Found> getVersionedRemote(std::string_view key) const;

  // The render road of the plain store; input is the record (nil: "input is nil") and base its common part.
  base::Result<std::string> renderPrompt(const Value& input, const BaseInput& base, std::string_view key) const;

  base::Status registerTemplate(std::string_view key, std::string text);
  base::Status registerRemoteTemplate(std::string_view key, std::string text, std::string version);

  std::string remoteChecksum() const;
  void setRemoteChecksum(std::string checksum);

  void reset();

 private:
  std::map<std::string, Template, std::less<>> templateMap;  // written only at start
  mutable std::shared_mutex remoteMu;
  std::map<std::string, RemoteTemplate, std::less<>> remoteTemplateMap;
  std::string remoteTemplateChecksum;
};

struct EncryptedTemplate {
  std::string EncryptedContent;  // plain template text or base64 of a sealed one
};

// The agent store.
class EncryptedEngineService {
 public:
  base::Result<std::string> renderEncryptedPrompt(const Value& input, const BaseInput& base, std::string_view key) const;
  void registerEncryptedTemplate(std::string_view key, std::string storedText);
  bool has(std::string_view key) const;
  void reset(std::string masterKey);

 private:
  std::map<std::string, EncryptedTemplate, std::less<>> templateMap;  // written only at start
  std::string masterKey;
};

// The process-wide stores.
EngineService& Engine();
EncryptedEngineService& EncryptedEngine();

// Fills both stores from the texts compiled into the program; a built-in text that does not parse is
// the error. Rendering works from then on.
base::Status InitializeRepo();
// The same from the given texts.
base::Status InitializeRepoWith(std::span<const EmbeddedText> plainTexts, std::span<const EmbeddedText> agentTexts);

// Executes tmpl on the input into out; with a version, reports the render to telemetry (success:
// "agent-prompt-abtest" with the input's ids; failure: "agent-prompt-render-error").
base::Status renderTemplate(const Template& tmpl, std::string_view key, std::string_view version, std::string& out,
                            const Value& input, const BaseInput& base);

// Base64 of nonce + cipher text + tag, sealed with AES-256-GCM under key, back to the template text.
base::Result<std::string> decryptTemplate(std::string_view storedText, std::string_view key);

// How logs name the record of a value (never its field values).
std::string_view RecordTypeName(const Value& v);

// Whether the embedded configuration names key as a plain agent-store text (development builds).
bool agentTextIsPlain(std::string_view key);

}  // namespace kemor::prompt
