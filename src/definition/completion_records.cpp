#include "definition/completion_records.h"

namespace kemor::definition {

void to_json(Json& j, const CompletionParseReport&) { j = Json::object(); }
void from_json(const Json&, CompletionParseReport&) {}

}  // namespace kemor::definition
