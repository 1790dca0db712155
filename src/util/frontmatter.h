#pragma once
// Front matter of Markdown documents (skills, slash commands, custom agents): the settings block
// between two "---" lines, and a reader for it that falls back from YAML to a forgiving line reader.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kemor::util {

struct FrontmatterParts {
  std::string Frontmatter;
  std::string Body;
};

// Splits a document into front matter and body (lines joined with line feeds, carriage returns
// dropped). Errors carry an agent_graph::definition::ToolError: "INVALID_PARAMETER" for a missing
// or unclosed block, "INTERNAL_ERROR" for an unreadable body.
base::Result<FrontmatterParts> ParseFrontmatter(std::string_view content);

// Fills mapInfo with the settings of the front matter: as YAML (added to the map), else with the
// line reader (the map replaced). Fails with "failed to parse frontmatter: <text>" when no setting
// line is found, leaving the map as it was.
base::Status FormatParseFrontmatter(std::string_view frontmatter, std::map<std::string, nlohmann::json>& mapInfo);

}  // namespace kemor::util
