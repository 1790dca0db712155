#pragma once
// The title of a new chat session: a short task name asked of the model for a free question, else the
// given text; pushed to the client ("session/title/update") and stored with the session.
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::coder {

// Fails with "sessionId not found" / "sessionTitle not found" for an empty id or title, with the push's
// error (the title is then not stored) or with the store's error.
base::Status SyncSessionTitle(const base::Context& ctx, const std::string& sessionId, const std::string& title,
                              const std::string& chatTask);

// The model's task name for the question: more than 60 code points are cut to 57 and "..."; the question
// itself when the call fails or answers nothing. Runs under a context of its own, not under ctx.
std::string getSessionTitleFromLLM(const base::Context& ctx, const std::string& question);

// The rendered title system prompt; empty when it does not render.
std::string buildSystemPrompt(const std::string& sessionId, const std::string& requestId);

}  // namespace kemor::chat::agents::coder
