#pragma once
// Marks on errors that travel between the chains of a turn and the chat service.
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace kemor::chat::chains {

// The chain already told the client how the turn ended; the service does not finish it again.
struct FinishReported {};
inline base::Error MarkFinishReported(const base::Error& err) { return err.Wrap("turn finished", FinishReported{}); }
inline bool IsFinishReported(const base::Error& err) { return err.As<FinishReported>() != nullptr; }

// The model key of the queue a re-run turn passed, for its ask-finish report.
inline const base::ContextKey<std::string> kCtxKeyQueueModelKey{"chat_queue_model_key"};

}  // namespace kemor::chat::chains
