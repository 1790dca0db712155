#include "config/records/borrowed_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

void to_json(nlohmann::ordered_json& j, const Document& v) {
  j = nlohmann::ordered_json::object();
  j["PageContent"] = v.PageContent;
  j["Metadata"] = v.Metadata.is_null() ? nlohmann::ordered_json::object() : v.Metadata;
  j["Score"] = v.Score;
}
void from_json(const nlohmann::json& j, Document& v) {
  recjson::Str(j, "PageContent", v.PageContent);
  recjson::Obj(j, "Metadata", v.Metadata);
  recjson::Num(j, "Score", v.Score);
}

}  // namespace kemor::config::records
