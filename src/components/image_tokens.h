#pragma once
// The token estimate of an image sent with a chat ask: ceil(width / 28) × ceil(height / 28), read from
// the image's header. Only images the engine may read are measured: "data:" URLs, local files ("file:"
// URIs and absolute paths) and images on the service's upload host; each is capped in size, and a
// download has a short time-out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::components {

struct ImageTokenSources {
  // "host" or "host:port" (lower case) whose http and https images may be downloaded; empty: none.
  std::string uploadHost;
  base::Duration timeout = std::chrono::seconds(3);
  size_t maxBytes = 20u << 20;
};

// The sources of the running engine: the host of the routed image-upload endpoint.
ImageTokenSources DefaultImageTokenSources();

// Errors: "failed to download image: <cause>", "bad status: <code>", "failed to decode image: <cause>",
// "image source not allowed: <scheme or host>", "image larger than <n> bytes".
base::Result<int64_t> CalculateTokens(const base::Context& ctx, const std::string& imageUrl,
                                      const ImageTokenSources& sources);

// "host[:port]" of an http or https URL, lower case; empty for anything else.
std::string UrlHost(const std::string& url);

}  // namespace kemor::components
