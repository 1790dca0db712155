#pragma once
// temporary: replaced by the real package.
// One model of the server's model list, as far as request building reads it.

#include <string>

#include "util/record.h"

namespace kemor::agent {

// Keys left out when empty; read tolerantly (a value that is not text is left out).
struct ModelConfig {
  std::string Key;     // empty: no model headers
  std::string Model;
  std::string Source;
  KEMOR_FIELDS(io.opt("key", s.Key); io.opt("model", s.Model); io.opt("source", s.Source);)
};
KEMOR_RECORD(ModelConfig);

}  // namespace kemor::agent
