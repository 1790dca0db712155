// temporary: replaced by the real package.
#include "remoting/standin_deps.h"

namespace kemor::remoting::standin {

std::pair<std::string, std::string> fetchToken(bool) { return {}; }

}  // namespace kemor::remoting::standin
