#pragma once
// Least forms of two records owned elsewhere: the retrieved chunk of the document-chain framework and
// the caller's connection of a profile-page request.

#include <nlohmann/json.hpp>

#include <string>

namespace kemor::config::records {

// A retrieved chunk: page content, metadata and score.
struct Document {
  std::string PageContent;
  nlohmann::ordered_json Metadata = nlohmann::ordered_json::object();
  float Score = 0;
};
void to_json(nlohmann::ordered_json& j, const Document& v);
void from_json(const nlohmann::json& j, Document& v);

// The connection a profile-page request came in on; it carries no fields of its own.
struct Conn {
  virtual ~Conn() = default;
};
inline void to_json(nlohmann::ordered_json& j, const Conn&) { j = nlohmann::ordered_json::object(); }

}  // namespace kemor::config::records
