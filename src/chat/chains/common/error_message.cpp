#include "chat/chains/common/error_message.h"

#include "chat/chains/common/context_keys.h"

namespace kemor::chat::chains::common {
namespace {

// No catalogue is loaded yet, so every key answers with itself.
std::string Localize(const std::string& key, const std::string& /*language*/) { return key; }

}  // namespace

std::string GetErrorMessage(const base::Context& ctx, const std::string& code) {
  std::string language = "en";
  if (const auto* l = ctx.Value(CtxKeyPreferredLanguage); l != nullptr && !l->empty()) language = *l;
  return Localize("error_code_" + code, language);
}

}  // namespace kemor::chat::chains::common
