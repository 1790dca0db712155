#pragma once
// Least forms of two records owned elsewhere: the retrieved chunk of the document-chain framework and
// the caller's connection of a profile-page request.

#include <nlohmann/json.hpp>

#include <string>

#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

// A retrieved chunk: page content, metadata and score.
struct Document {
  std::string PageContent;
  Json Metadata = Json::object();
  float Score = 0;
  KEMOR_FIELDS(io("PageContent", s.PageContent); io.object("Metadata", s.Metadata); io("Score", s.Score);)
};
KEMOR_RECORD(Document);

// The connection a profile-page request came in on; it carries no fields of its own.
struct Conn {
  virtual ~Conn() = default;
};
inline void to_json(Json& j, const Conn&) { j = Json::object(); }

}  // namespace kemor::definition
