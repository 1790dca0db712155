#pragma once
// Text helpers the whole program shares.

#include <string_view>

namespace kemor::base {

// s without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

}  // namespace kemor::base
