#include "components/image_tokens.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "common/remoting/client/http.h"
#include "remoting/route.h"
#include "util/plan_image.h"
#include "util/uri/uri.h"

namespace kemor::components {

namespace {

constexpr int kImageTokenPatch = 28;

std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == prefix;
}

base::Result<int64_t> TokensOfImageBytes(std::string_view data) {
  const std::string ext = util::DetectImageExtFromBytes(data);
  auto size = util::image::ReadImageSize(data, ext);
  if (!size) return base::Failf("failed to decode image: {}", size.error().String());
  if (size->Width <= 0 || size->Height <= 0) return base::Fail("failed to decode image: empty image");
  const int64_t w = (static_cast<int64_t>(size->Width) + kImageTokenPatch - 1) / kImageTokenPatch;
  const int64_t h = (static_cast<int64_t>(size->Height) + kImageTokenPatch - 1) / kImageTokenPatch;
  return w * h;
}

// "data:[<type>][;base64],<payload>".
base::Result<int64_t> TokensOfDataUrl(const std::string& url, size_t maxBytes) {
  const size_t comma = url.find(',');
  if (comma == std::string::npos) return base::Fail("failed to decode image: data URL without payload");
  const std::string meta = LowerAscii(url.substr(5, comma - 5));
  std::string_view payload(url.data() + comma + 1, url.size() - comma - 1);
  std::string bytes;
  if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
    if (payload.size() / 4 * 3 > maxBytes + 3) return base::Failf("image larger than {} bytes", maxBytes);
    auto decoded = util::image::Base64Decode(payload);
    if (!decoded) return base::Failf("failed to decode image: {}", decoded.error().String());
    bytes = std::move(*decoded);
  } else {
    if (!util::uri::PercentDecode(payload, bytes)) return base::Fail("failed to decode image: bad escape");
  }
  if (bytes.size() > maxBytes) return base::Failf("image larger than {} bytes", maxBytes);
  return TokensOfImageBytes(bytes);
}

base::Result<int64_t> TokensOfLocalFile(const std::string& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("failed to download image: cannot open {}", path);
  std::string bytes(maxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > maxBytes) return base::Failf("image larger than {} bytes", maxBytes);
  return TokensOfImageBytes(bytes);
}

base::Result<int64_t> TokensOfDownload(const base::Context& ctx, const std::string& url, const ImageTokenSources& sources) {
  namespace client = common::remoting::client;
  client::Request req;
  req.method = "GET";
  req.url = url;
  std::string body;
  bool tooLarge = false;
  req.on_body = [&](std::string_view piece) {
    if (body.size() + piece.size() > sources.maxBytes) {
      tooLarge = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  client::Client http(sources.timeout, client::DefaultTransport());
  auto resp = http.Do(ctx, req);
  if (tooLarge) return base::Failf("image larger than {} bytes", sources.maxBytes);
  if (!resp) return base::Failf("failed to download image: {}", resp.error().String());
  if (resp->status != 200) return base::Failf("bad status: {}", resp->status);
  if (body.empty()) body = std::move(resp->body);
  return TokensOfImageBytes(body);
}

}  // namespace

std::string UrlHost(const std::string& url) {
  size_t start = 0;
  if (StartsWithNoCase(url, "http://")) {
    start = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    start = 8;
  } else {
    return "";
  }
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Credentials before an '@' are no part of the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  return LowerAscii(authority);
}

ImageTokenSources DefaultImageTokenSources() {
  ImageTokenSources s;
  s.uploadHost = UrlHost(remoting::routeEndpoint("/api/v2/image/upload", "").first);
  return s;
}

base::Result<int64_t> CalculateTokens(const base::Context& ctx, const std::string& imageUrl,
                                      const ImageTokenSources& sources) {
  if (StartsWithNoCase(imageUrl, "data:")) return TokensOfDataUrl(imageUrl, sources.maxBytes);
  if (StartsWithNoCase(imageUrl, "file:")) return TokensOfLocalFile(util::uri::URIToPath(imageUrl), sources.maxBytes);
  if (!imageUrl.empty() && imageUrl.front() == '/') return TokensOfLocalFile(imageUrl, sources.maxBytes);
  const std::string host = UrlHost(imageUrl);
  if (host.empty()) {
    const size_t colon = imageUrl.find(':');
    return base::Failf("image source not allowed: {}", colon == std::string::npos ? std::string("no scheme")
                                                                                  : imageUrl.substr(0, colon));
  }
  if (sources.uploadHost.empty() || host != sources.uploadHost) {
    return base::Failf("image source not allowed: {}", host);
  }
  return TokensOfDownload(ctx, imageUrl, sources);
}

}  // namespace kemor::components
