#include "tokenizer/counters.h"

#include "agent-graph/tokenizer/tokenizer.h"

namespace kemor::tokenizer {

int64_t CalDravoTokenCount(std::string_view text) { return ::kemor::agent_graph::tokenizer::CalDravoTokenCount(text); }
int64_t GetDravoTokenSize(std::string_view text) { return ::kemor::agent_graph::tokenizer::CalDravoTokenCount(text); }

}  // namespace kemor::tokenizer
