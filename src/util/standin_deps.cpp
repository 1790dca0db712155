#include "util/standin_deps.h"


namespace kemor::util::standin {

std::string Localize(const std::string& key, const std::string& /*language*/) { return key; }

}  // namespace kemor::util::standin
