#include "remoting/business.h"

namespace kemor::remoting {

void AsyncFinishBusiness(const base::Context&, const std::string&, definition::BusinessInfo) {}

}  // namespace kemor::remoting
