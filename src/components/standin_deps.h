#pragma once
// Stand-ins for the knowledge-base and image-upload clients of the remote retrieval services, which are
// not built yet: their interfaces with least behaviour.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/service_records.h"

namespace kemor::components {

// The service's answer to an image upload.
struct UploadImageReply {
  std::string url;
  std::string requestId;
  bool success = false;
  std::string message;
};

// Lists the knowledge bases the user may attach. Least behaviour: the listing service is not reached
// yet, so the call fails with "knowledge base listing is not available".
struct DocListPage {
  std::vector<definition::DocInfo> list;
  int pageTotal = 0;
};
base::Result<DocListPage> GetRelevantDocumentList(const base::Context& ctx, const std::string& sceneType, const std::string& query,
                                                  const std::string& state, int page, int pageSize);

// Uploads an image file for the signed-in user (the caller checks that one is). Least behaviour: the
// upload service is not reached yet, so the call fails with "image upload is not available".
base::Result<UploadImageReply> UploadImage(const base::Context& ctx, const std::string& path);

}  // namespace kemor::components
