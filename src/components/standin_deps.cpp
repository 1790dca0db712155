#include "components/standin_deps.h"

namespace kemor::components {

base::Result<DocListPage> GetRelevantDocumentList(const base::Context&, const std::string&, const std::string&, const std::string&, int,
                                                  int) {
  return base::Fail("knowledge base listing is not available");
}

base::Result<UploadImageReply> UploadImage(const base::Context&, const std::string&) {
  return base::Fail("image upload is not available");
}

}  // namespace kemor::components
