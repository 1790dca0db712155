#pragma once
// Reading helpers for the configuration files: keys match exactly first, then without regard to case.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util::jsonread {

using Json = nlohmann::json;

const Json* Find(const Json& obj, std::string_view key);

// Each reads the key into out when present and not null; a value of another type is an error.
base::Status String(const Json& obj, std::string_view key, std::string& out);
base::Status Bool(const Json& obj, std::string_view key, bool& out);
base::Status Int(const Json& obj, std::string_view key, int64_t& out);
base::Status StringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>& out);

}  // namespace kemor::util::jsonread
