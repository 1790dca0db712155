#pragma once
// Token counts under the byte-pair encoding of the engine's own model family ("dravo_base").

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent-graph/tokenizer/encoding.h"
#include "base/result.h"

namespace kemor::agent_graph::tokenizer {

// The number of tokens of text under the engine's encoding, every special token allowed. The encoding
// loads on the first call, once per process; when it cannot load, the failure is logged once and
// counts are the byte length / 4.
int64_t CalDravoTokenCount(std::string_view text);

// The one place that says which tables make the engine's encoding. The "dravo_base" tables are not
// shipped: the cl100k ranks stand in, read from cl100k_base.json in the resource folder.
base::Result<std::shared_ptr<const Encoding>> LoadDravoEncoding();

// The resource folder: $KEMOR_RES_DIR, else `res` beside the executable.
std::string ResourceDir();

// Counts with an encoding loaded on first use by loader (once, whichever thread comes first; the
// others wait). A failed load is logged as "init dravo tokenizer fail" and counts fall back to
// bytes / 4.
class TokenCounter {
 public:
  using Loader = std::function<base::Result<std::shared_ptr<const Encoding>>()>;
  explicit TokenCounter(Loader loader) : loader_(std::move(loader)) {}

  int64_t Count(std::string_view text);
  // The result of the load (made now if no count ran yet).
  base::Status LoadStatus();

 private:
  void Load();

  Loader loader_;
  std::once_flag once_;
  std::shared_ptr<const Encoding> encoding_;
  base::Status status_ = base::Ok();
};

}  // namespace kemor::agent_graph::tokenizer
