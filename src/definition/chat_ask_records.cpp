#include "definition/chat_ask_records.h"

namespace kemor::definition {

void to_json(Json& j, const SessionListResult& v) {
  to_json(j, static_cast<const BaseResult&>(v));
  j["currentSessionIds"] = record_io::ToJson(v.currentSessionIds);
}

void from_json(const Json& j, SessionListResult& v) {
  from_json(j, static_cast<BaseResult&>(v));
  record_io::Reader r{j};
  r("currentSessionIds", v.currentSessionIds);
}

}  // namespace kemor::definition
