#include "acp-sdk/api/meta.h"

namespace kemor::acp_sdk::api {

bool GetBool(const Meta& m, std::string_view key) { return util::GetValue<bool>(m, key).first; }
bool GetBoolOrDefault(const Meta& m, std::string_view key, bool def) { return util::GetValueOrDefault<bool>(m, key, def); }
std::string GetString(const Meta& m, std::string_view key) { return util::GetValue<std::string>(m, key).first; }
std::string GetStringOrDefault(const Meta& m, std::string_view key, std::string def) {
  return util::GetValueOrDefault<std::string>(m, key, std::move(def));
}
int64_t GetInt(const Meta& m, std::string_view key) { return util::GetNumberValue<util::Int>(m, key).first.value; }
int64_t GetIntOrDefault(const Meta& m, std::string_view key, int64_t def) {
  return util::GetNumberValueOrDefault<util::Int>(m, key, util::Int{def}).value;
}
int64_t GetInt64(const Meta& m, std::string_view key) { return util::GetNumberValue<util::Int64>(m, key).first.value; }
int64_t GetInt64OrDefault(const Meta& m, std::string_view key, int64_t def) {
  return util::GetNumberValueOrDefault<util::Int64>(m, key, util::Int64{def}).value;
}
double GetFloat64(const Meta& m, std::string_view key) { return util::GetNumberValue<double>(m, key).first; }
double GetFloat64OrDefault(const Meta& m, std::string_view key, double def) {
  return util::GetNumberValueOrDefault<double>(m, key, def);
}

}  // namespace kemor::acp_sdk::api
