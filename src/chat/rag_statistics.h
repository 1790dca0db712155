#pragma once
// The statistics of a chat ask that used knowledge-base or workspace retrieval: which retrieved chunks
// were handed to the model, with their scores, sent as one "cloud_chat_statistics" event.
namespace kemor::definition {
struct AskParams;
struct ChatAskExtraParams;
}  // namespace kemor::definition

namespace kemor::chat {

// Reads the ask's "rag_report_chat_statistics" and "rag_report_retrieval_doc" extras; sends nothing when
// no document was retrieved. The chatter runs it in a guarded task of its own.
void logRagAsk(const definition::AskParams& ask, const definition::ChatAskExtraParams& extra);

}  // namespace kemor::chat
