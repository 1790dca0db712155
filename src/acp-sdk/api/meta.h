#pragma once
// `_meta`: the map of extra values every protocol record carries, and its typed getters.

#include <cstdint>
#include <string>
#include <string_view>

#include "acp-sdk/util/values.h"

namespace kemor::acp_sdk::api {

using Meta = util::Map;

bool GetBool(const Meta& m, std::string_view key);
bool GetBoolOrDefault(const Meta& m, std::string_view key, bool def);
std::string GetString(const Meta& m, std::string_view key);
std::string GetStringOrDefault(const Meta& m, std::string_view key, std::string def);
// Numbers: a float from the wire truncates toward zero; GetInt also reads decimal text.
int64_t GetInt(const Meta& m, std::string_view key);
int64_t GetIntOrDefault(const Meta& m, std::string_view key, int64_t def);
int64_t GetInt64(const Meta& m, std::string_view key);
int64_t GetInt64OrDefault(const Meta& m, std::string_view key, int64_t def);
double GetFloat64(const Meta& m, std::string_view key);
double GetFloat64OrDefault(const Meta& m, std::string_view key, double def);

}  // namespace kemor::acp_sdk::api
