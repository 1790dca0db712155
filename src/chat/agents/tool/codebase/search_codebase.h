#pragma once
// The codebase search as other features call it directly (not as a model tool). Least form until the
// hybrid search of the workspace index lands: a well-formed request fails with
// "codebase search is not available".
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::codebase {

struct SearchCodebaseRequest {
  std::string query;
  std::string target;  // empty: the query
};

struct SearchCodebaseResult {
  std::string content;  // the text for the model
};

// Searches for the scene "Enhance" (at most 10 results); wikiScope (may be empty) widens the grep and
// vector searches to that wiki. Errors: "nil SearchCodebaseRequest", "empty SearchCodebaseRequest".
base::Result<SearchCodebaseResult> SearchCodebase(const base::Context& ctx, const SearchCodebaseRequest* request,
                                                  const std::string& wikiScope);

}  // namespace kemor::chat::agents::tool::codebase
