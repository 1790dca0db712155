#pragma once
// Plan files of the agent's plan mode and chat images, kept per session in the engine's folders;
// image format detection and shrinking of images to a size a model request can carry.
//
// Files are keyed by the whole session id (letters, digits, ".", "_" and "-"), so clearing one
// session never touches another's files. Plans and images hold conversation content: they are
// written 0600 in 0700 folders.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::util {

// Images whose header declares more pixels than this are refused before decoding.
inline constexpr int64_t kMaxImagePixels = 50'000'000;
inline constexpr int kDefaultImageTargetSize = 3 * 1024 * 1024;
inline constexpr int kDefaultImagePixelLimit = 7200;

// ---- plans ----
std::string GetPlanDir();
std::string GetPlanNameFromArguments(std::string_view arguments);
std::string GetPlanContentFromArguments(std::string_view arguments);
// "<name>_<sessionId>.md" in the plans folder; blanks, "/", "\" and ":" of both become "_".
std::string BuildPlanFilePath(const std::string& planName, const std::string& sessionId);
// Removes the session's other plan files and creates the new one empty.
base::Status MakePlanFile(const std::string& planFilePath, const std::string& sessionId);
void ClearSessionPlanFiles(const std::string& sessionId);

// ---- images ----
base::Result<std::string> DetectImageExt(const std::string& filePath);
// ".png" when the format can't be told.
std::string DetectImageExtFromBytes(std::string_view data);
base::Result<std::string> GetImageMIMEType(const std::string& filePath);
// The extension for a MIME type of a saved base64 image (".png" for unknown types).
std::string ImageExtFromMIMEType(std::string_view mime);

base::Result<std::string> CompressImageBytes(std::string_view data, int targetSize, int pixelLimit);
base::Result<std::string> CompressImageBase64String(std::string_view b64, int targetSize, int pixelLimit);

// Both return the saved path, or "" (nothing saved; the reason is logged).
std::string SaveImageBytesToLocal(std::string_view data, const std::string& sessionId, const std::string& sourceName,
                                  const std::string& ext);
std::string SaveBase64ImageToLocal(std::string_view b64, const std::string& sessionId, const std::string& mimeType);
// "<cacheDir>/images/<session>/<name>-<random8><ext>"; "default" for an empty session id.
std::string GenerateImagePath(const std::string& cacheDir, const std::string& sessionId, const std::string& sourceName,
                              const std::string& ext);
base::Status SaveImageToLocal(std::string_view data, const std::string& path);
void ClearSessionImages(const std::string& sessionId);

// ---- pieces shared with tests ----
namespace image {
struct Size {
  int Width = 0;
  int Height = 0;
};
// Width and height read from the header alone, without decoding the pixels.
base::Result<Size> ReadImageSize(std::string_view data, std::string_view ext);
// Target ÷ size cut to one decimal; 0.1 when that is 0.
float SizeScale(int64_t target, int64_t size);
// A Lanczos (a = 3) resize of 4-channel pixels; the result is never narrower or lower than 1 pixel.
std::vector<uint8_t> ResizeLanczos(const std::vector<uint8_t>& rgba, int w, int h, int nw, int nh);
std::string Base64Encode(std::string_view data);
base::Result<std::string> Base64Decode(std::string_view b64);
}  // namespace image

}  // namespace kemor::util
