#pragma once
// URL checks and query texts.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>

namespace kemor::util {

// Query component escaping: blank as "+", everything but letters, digits and "-_.~" as %XX.
std::string QueryEscape(std::string_view s);
// The reverse; false on a bad escape.
bool QueryUnescape(std::string_view s, std::string& out);

// "k=v&..." with each value query-escaped; keys as they are.
std::string BuildParameter(const std::map<std::string, std::string>& params);

// The query pairs of a request's full URL. Items without "=" are skipped, a later key wins, a value
// with a bad escape is empty, and a fragment stays part of the last value.
std::map<std::string, std::string> ParseParameters(std::string_view requestURL);

// True when the text parses as a URL with a scheme and a host.
bool IsValidURL(std::string_view text);

// The URL with the pairs appended as a query ("?" or "&"); values in their text form (strings as
// they are, numbers, booleans; other values as the empty text). An empty map leaves the URL as is.
std::string BuildUrlQuery(std::string_view url, const std::map<std::string, nlohmann::json>& params);

// An absolute "http" or "https" URL with a host and no blanks.
bool CheckUrlValidate(std::string_view text);

}  // namespace kemor::util
