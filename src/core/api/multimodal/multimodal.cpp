#include "core/api/multimodal/multimodal.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "auth/user_info.h"
#include "components/standin_deps.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "util/plan_image.h"
#include "util/uuid.h"

namespace kemor::core::api::multimodal {

namespace {

constexpr std::array<std::string_view, 4> kSupportedImageTypes = {"jpg", "jpeg", "png", "webp"};

definition::ImageUploadResult Failure(std::string requestId, std::string code, std::string message, const std::string& clientRequestId) {
  definition::ImageUploadResult r;
  r.requestId = std::move(requestId);
  r.errorCode = std::move(code);
  r.errorMessage = std::move(message);
  r.ResultBody.RequestId = clientRequestId;
  r.ResultBody.Success = false;
  return r;
}

void Notify(const base::Context& ctx, const definition::ImageUploadResult& r) {
  rpc::Json j;
  to_json(j, r);
  transport::SendBroadcastWithTimeout(ctx, "image/uploadResultNotification", j.dump());
}

}  // namespace

base::Result<definition::ImageUploadResult> UploadImageHandler(rpc::HandlerContext& hc, definition::ImageUploadParams& p) {
  struct stat st {};
  if (p.ImageUri.empty() || ::stat(p.ImageUri.c_str(), &st) != 0) {
    hc.GetLogger().Infof("image not exist. path: {}", p.ImageUri);
    return Failure(util::NewUUID(), "unknown_error", "Unknown Error", p.RequestId);
  }
  auto ext = util::DetectImageExt(p.ImageUri);
  std::string type = ext ? *ext : "";
  if (!type.empty() && type.front() == '.') type.erase(0, 1);
  bool supported = false;
  for (auto t : kSupportedImageTypes) supported |= type == t;
  if (!ext || !supported) {
    hc.GetLogger().Warnf("image type not support. path: {}, detected ext: {}, error: {}", p.ImageUri, type,
                         ext ? std::string("<nil>") : ext.error().String());
    return Failure(util::NewUUID(), "not_support_image_type", "This image format is not supported. Please use JPEG, PNG, or WebP",
                   p.RequestId);
  }
  auto bg = transport::CopyContext(hc.Ctx());
  const std::string path = p.ImageUri, clientRequestId = p.RequestId;
  auto log = hc.GetLogger();
  stable::GoSafe(bg, [bg, path, clientRequestId, log] {
    const auto uploadFailure = Failure("", "image_upload_error", "image upload failed", clientRequestId);
    base::Result<components::UploadImageReply> reply =
        ::kemor::auth::GetCachedUserInfo() ? components::UploadImage(bg, path) : base::Fail("user not login");
    if (!reply) {
      Notify(bg, uploadFailure);
      log.Errorf("Failed to upload image: {}", reply.error().String());
      return;
    }
    log.Debugf("uploaded image: {{Url:{} RequestId:{} Success:{} Message:{}}}", reply->url, reply->requestId, reply->success, reply->message);
    if (reply->success && !reply->url.empty()) {
      definition::ImageUploadResult ok;
      ok.ResultBody = {reply->url, clientRequestId, true};
      Notify(bg, ok);
      return;
    }
    Notify(bg, uploadFailure);
    log.Errorf("Failed to upload image: {{Success:{} Message:{}}} ", reply->success, reply->message);
  }, stable::SceneAgentChat);
  definition::ImageUploadResult accepted;
  accepted.requestId = util::NewUUID();
  accepted.ResultBody.Success = true;
  return accepted;
}

}  // namespace kemor::core::api::multimodal
