#pragma once
// "file:" URIs from editor clients to local paths.

#include <string>
#include <string_view>

namespace kemor::util::uri {

// The local path of a "file:" URI (percent-decoded, cleaned; "/C:/x" becomes "C:/x"); any other
// text, or a URI that does not parse, comes back unchanged.
std::string URIToPath(std::string_view text);

// Percent-decodes `s`; false on a bad escape.
bool PercentDecode(std::string_view s, std::string& out);

}  // namespace kemor::util::uri
