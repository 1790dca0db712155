#include "chat/chains/common/error_message.h"

#include <gtest/gtest.h>

#include "chat/chains/common/context_keys.h"

namespace kemor::chat::chains::common {
namespace {

TEST(GetErrorMessage, LanguageKey) {
  // Without a catalogue the key comes back; the key is "error_code_" and the code.
  EXPECT_EQ(GetErrorMessage(base::Background(), "E42"), "error_code_E42");
  auto ctx = base::WithValue(base::Background(), CtxKeyPreferredLanguage, std::string("zh"));
  EXPECT_EQ(GetErrorMessage(ctx, "E1"), "error_code_E1");
}

}  // namespace
}  // namespace kemor::chat::chains::common
