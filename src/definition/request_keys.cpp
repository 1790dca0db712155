#include "definition/request_keys.h"

namespace kemor::definition {

const base::ContextKey<AskParams> kContextKeyChatAskParams{"key_chat_ask_params"};
const base::ContextKey<std::string> kContextKeyRequestId{"key_request_id"};

}  // namespace kemor::definition
