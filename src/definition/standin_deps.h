#pragma once
// Temporary: replaced by the real package (util) when it lands.

#include <string>
#include <string_view>

namespace kemor::definition::standin {

// A "file:" URI as a clean local path ("/C:/x" loses its leading slash); other text unchanged.
std::string URIToPath(std::string_view text);

}  // namespace kemor::definition::standin
