#pragma once
// The chat service as the chat methods meet it: running one ask, leaving the model queue, the ask's model
// and whether a session holds images. The pipeline behind Ask belongs to the chat chains.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {
class ChatContext;
}

namespace kemor::chat::chains {

class ChatService {
 public:
  virtual ~ChatService() = default;
  // Runs one ask in the caller's task and returns when the turn ends: the result (its requestId first)
  // and the failure, if any.
  virtual std::pair<definition::AskResult, base::Status> Ask(std::shared_ptr<agents::support::ChatContext> ctx,
                                                             const definition::AskParams& ask) = 0;
  // True when the request was waiting in the model queue; its polling signal is then closed.
  virtual bool StopPolling(const definition::ChatStopParam& p) = 0;
};

// The engine's chat service; the process-wide one is made on first use and may be replaced (tests, start-up).
std::shared_ptr<ChatService> InitializeChatService();
std::shared_ptr<ChatService> GetChatService();
void SetChatService(std::shared_ptr<ChatService> s);

// The model-queue polling signals: a request waiting in the queue registers one; StopPolling closes it.
base::Chan<bool> RegisterPolling(const std::string& requestId);
// Removes and closes the signal; true when there was one.
bool ClosePolling(const std::string& requestId);

// The model of an ask as the chat methods read it.
struct ModelConfig {
  std::string Key;
  bool IsVl = false;
  int64_t MaxInputTokens = 0;
};
// temporary: the model-list cache, filled by whoever fetched the list.
void SetModelListCache(std::vector<ModelConfig> models);
// The ask's customModel as "custom_model", else extra.modelConfig resolved by its key in the model list.
std::optional<ModelConfig> PrepareModelConfig(const definition::AskParams& ask);
// True when the ask's extra.context holds an image item with an imgUrl, or the session's stored records
// carry images.
bool HasImage(const std::string& sessionId, const definition::AskParams& ask);

}  // namespace kemor::chat::chains
