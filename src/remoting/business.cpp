#include "remoting/business.h"

#include "base/clock.h"
#include "global/global.h"
#include "util/uuid.h"

namespace kemor::remoting {

definition::BusinessInfo InitBusinessInfo(const base::Context&, const std::string& type, const std::string& id) {
  definition::BusinessInfo b;
  b.product = global::BuildFormType == "plugin" ? "jb_plugin" : "ide";
  b.version = global::ZarnVersion;
  b.type = type;
  b.id = id.empty() ? ::kemor::util::NewUUID() : id;
  b.begin_at = base::UnixMillis(base::Now());
  b.stage = "start";
  return b;
}

void AsyncFinishBusiness(const base::Context&, const std::string&, definition::BusinessInfo) {}

}  // namespace kemor::remoting
