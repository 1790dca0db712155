#include "components/business.h"

#include "base/clock.h"
#include "global/global.h"
#include "util/uuid.h"

namespace kemor::components {

definition::BusinessInfo InitBusinessInfo(const base::Context&, const std::string& businessType,
                                          const std::string& businessId) {
  definition::BusinessInfo b;
  b.product = global::BuildFormType == "plugin" ? "jb_plugin" : "ide";
  b.version = global::ZarnVersion;
  b.type = businessType;
  b.id = businessId.empty() ? ::kemor::util::NewUUID() : businessId;
  b.begin_at = base::UnixMillis(base::Now());
  b.stage = "start";
  return b;
}

}  // namespace kemor::components
