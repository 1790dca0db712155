#pragma once
// The chat service: the engine's entry for one chat turn. It prepares the chain value map of an ask,
// passes the ask through the content filter, runs the chain set of the ask's session type and mode and
// turns what the chains left into the ask's result; a queued turn is polled and run again when the
// model is free.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/chan.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "util/chain/chain.h"

namespace kemor::chat::agents::support {
class ChatContext;
class QuestContext;
}

namespace kemor::chat::chains {

class ChatService {
 public:
  virtual ~ChatService() = default;
  // Runs one ask in the caller's task and returns when the turn ends: the result (its requestId first)
  // and the failure, if any.
  virtual std::pair<definition::AskResult, base::Status> Ask(std::shared_ptr<agents::support::ChatContext> ctx,
                                                             const definition::AskParams& ask) = 0;
  // Runs a command-line quest ask through the quest set in the caller's task. The chains see and may change
  // the caller's ask; the result holds the quest's request id.
  virtual std::pair<definition::AskResult, base::Status> Quest(std::shared_ptr<agents::support::QuestContext> ctx,
                                                               std::shared_ptr<definition::AskParams> ask) = 0;
  // True when the request was waiting in the model queue; its polling signal is then closed.
  virtual bool StopPolling(const definition::ChatStopParam& p) = 0;
};

// The four chain sets; each is a sequence whose input key is "key_chat_ask_params".
struct ChainSets {
  ::kemor::util::chain::ChainPtr Delegate;             // every session type but "quest"
  ::kemor::util::chain::ChainPtr CLIDelegate;          // Quest
  ::kemor::util::chain::ChainPtr QuestDelegate;        // "quest", any mode but "design"
  ::kemor::util::chain::ChainPtr QuestDesignDelegate;  // "quest", mode "design"
};

// A set over chains, each wrapped in a LogChain when wrap is set; the key flow is checked here.
base::Result<::kemor::util::chain::ChainPtr> NewChainSet(std::vector<::kemor::util::chain::ChainPtr> chains, bool wrap,
                                                const std::string& name);
// The engine's sets; a set that fails its check is a programming error and fails here.
base::Result<ChainSets> BuildChainSets();

// The service over sets.
std::shared_ptr<ChatService> NewChatService(ChainSets sets);
// The engine's service over BuildChainSets; registers the rate sampling with the flag centre once.
std::shared_ptr<ChatService> InitializeChatService();
// The process-wide service, made on first use; tests and start-up may replace it.
std::shared_ptr<ChatService> GetChatService();
void SetChatService(std::shared_ptr<ChatService> s);

// The content filter's stage of a request: "filtering" while its handlers run (at most kFilterWatch,
// then the client gets chat/filterTimeout), "filtered" for kFilterStageKeep after a pass, else "".
inline constexpr const char* kFilterStageFiltering = "filtering";
inline constexpr const char* kFilterStageFiltered = "filtered";
inline constexpr std::chrono::seconds kFilterWatch{28};
inline constexpr std::chrono::seconds kFilterStageKeep{60};
std::string GetFilterStage(const std::string& requestId);

// The model-queue polling signals: a request waiting in the queue registers one; StopPolling closes it.
// A new registration for the same request replaces the earlier one.
base::Chan<bool> RegisterPolling(const std::string& requestId);
// Removes and closes the signal; true when there was one.
bool ClosePolling(const std::string& requestId);

// Asks the service whether a queued request may pass.
using QueueStatusChecker = std::function<base::Result<definition::ModelQueueStatusResult>(
    const base::Context& ctx, const std::string& requestSetId, const std::string& modelKey,
    const std::string& queueType)>;
base::Result<definition::ModelQueueStatusResult> checkModelQueueStatus(const base::Context& ctx,
                                                                       const std::string& requestSetId,
                                                                       const std::string& modelKey,
                                                                       const std::string& queueType);
// Replaces the checker (nullptr restores checkModelQueueStatus).
void SetQueueStatusChecker(QueueStatusChecker c);

}  // namespace kemor::chat::chains
