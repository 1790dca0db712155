// temporary: replaced by the real package.
#include "remoting/standin_deps.h"

namespace kemor::remoting::standin {

std::pair<std::string, std::string> fetchToken(bool) { return {}; }

void SetCodebaseStatusHeaders(const std::string&, std::vector<std::pair<std::string, std::string>>&) {}

}  // namespace kemor::remoting::standin
