#pragma once
// The token estimate that sizes code chunks.
#include "tokenizer/counters.h"

namespace kemor::codesplitter::helper {

using ::kemor::tokenizer::GetTokenCountWithSimpleAsciiTokenizer;
using ::kemor::tokenizer::SimpleAsciiTokenCountOfSize;

}  // namespace kemor::codesplitter::helper
