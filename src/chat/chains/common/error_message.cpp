#include "chat/chains/common/error_message.h"

#include "chat/chains/common/context_keys.h"
#include "core/locale/locale.h"

namespace kemor::chat::chains::common {

std::string GetErrorMessage(const base::Context& ctx, const std::string& code) {
  std::string language = "en";
  if (const auto* l = ctx.Value(CtxKeyPreferredLanguage); l != nullptr && !l->empty()) language = *l;
  return ::kemor::core::locale::Localize("error_code_" + code, language);
}

}  // namespace kemor::chat::chains::common
