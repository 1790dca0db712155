#pragma once
// Time columns as the SQL access layer stores them: "2025-03-01 14:05:09.123456+08:00" (a blank between
// date and time, up to nine fraction digits with trailing zeros dropped, the machine's zone offset). The
// zero time is written in UTC. Reading also takes RFC 3339 with "T", a "Z" zone, or no zone (UTC).
#include <string>
#include <string_view>

#include "base/result.h"
#include "definition/record_time.h"

namespace kemor::storage::database {

std::string FormatSqlTime(const definition::Time& t);
base::Result<definition::Time> ParseSqlTime(std::string_view text);

}  // namespace kemor::storage::database
