#include "util/plan_image.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "util/atomic_file.h"
#include "util/folders.h"
#include "util/offload.h"
#include "util/path_clean.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kemor::util {
namespace fs = std::filesystem;
namespace log = common::logging;

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Everything outside letters, digits, ".", "_" and "-" becomes "_".
std::string SessionPart(std::string_view sessionId) {
  std::string s(sessionId);
  for (auto& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '_' || c == '-')) c = '_';
  }
  return s;
}

// The session a plan file belongs to: the text between the last "@" and ".md".
bool PlanFileOfSession(const std::string& name, const std::string& sessionId) {
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0) return false;
  size_t at = name.rfind('@');
  if (at == std::string::npos) return false;
  return name.substr(at + 1, name.size() - 3 - at - 1) == sessionId;
}

std::string StringField(std::string_view arguments, const char* key) {
  auto j = nlohmann::json::parse(arguments, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string RandomHex(size_t n) {
  std::vector<unsigned char> buf((n + 1) / 2);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) return std::string("00000000").substr(0, n);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out.substr(0, n);
}

std::string_view StripDataUrl(std::string_view b64) {
  size_t comma = b64.find(',');
  return comma == std::string_view::npos ? b64 : b64.substr(comma + 1);
}

// ---- codecs ----

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

struct MemTiff {
  std::string data;
  toff_t pos = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<MemTiff*>(h);
  if (m->pos >= m->data.size()) return 0;
  tsize_t k = std::min<tsize_t>(n, static_cast<tsize_t>(m->data.size() - m->pos));
  std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(k));
  m->pos += static_cast<toff_t>(k);
  return k;
}
tsize_t TiffWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<MemTiff*>(h);
  if (m->pos + n > m->data.size()) m->data.resize(static_cast<size_t>(m->pos + n));
  std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += static_cast<toff_t>(n);
  return n;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemTiff*>(h);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->data.size());
  int64_t np = base + static_cast<int64_t>(off);
  if (np < 0) return static_cast<toff_t>(-1);
  m->pos = static_cast<toff_t>(np);
  return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<toff_t>(static_cast<MemTiff*>(h)->data.size()); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenTiff(MemTiff& m, const char* mode) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return TIFFClientOpen("memory", mode, &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
}

base::Result<Pixels> Decode(std::string_view data, std::string_view ext) {
  Pixels p;
  if (ext == ".webp") {
    uint8_t* out = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &p.w, &p.h);
    if (!out) return base::Fail("failed to decode webp image");
    p.rgba.assign(out, out + static_cast<size_t>(p.w) * p.h * 4);
    WebPFree(out);
    return p;
  }
  if (ext == ".tiff") {
    MemTiff m{std::string(data), 0};
    TIFF* t = OpenTiff(m, "rm");
    if (!t) return base::Fail("failed to decode tiff image");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    bool ok = w > 0 && h > 0 && TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(t);
    if (!ok) return base::Fail("failed to decode tiff image");
    p.w = static_cast<int>(w);
    p.h = static_cast<int>(h);
    p.rgba.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
      p.rgba[i * 4] = static_cast<uint8_t>(TIFFGetR(raster[i]));
      p.rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
      p.rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
      p.rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
    }
    return p;
  }
  int comp = 0;
  unsigned char* out = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                                             &p.w, &p.h, &comp, 4);
  if (!out) return base::Failf("failed to decode image: {}", stbi_failure_reason() ? stbi_failure_reason() : "unknown");
  p.rgba.assign(out, out + static_cast<size_t>(p.w) * p.h * 4);
  stbi_image_free(out);
  return p;
}

void AppendTo(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size); }

base::Result<std::string> Encode(const Pixels& p, std::string_view ext) {
  std::string out;
  if (ext == ".jpg") {
    if (!stbi_write_jpg_to_func(AppendTo, &out, p.w, p.h, 4, p.rgba.data(), 85)) return base::Fail("failed to encode jpeg image");
    return out;
  }
  if (ext == ".png") {
    if (!stbi_write_png_to_func(AppendTo, &out, p.w, p.h, 4, p.rgba.data(), p.w * 4)) return base::Fail("failed to encode png image");
    return out;
  }
  if (ext == ".webp") {
    uint8_t* enc = nullptr;
    size_t n = WebPEncodeRGBA(p.rgba.data(), p.w, p.h, p.w * 4, 85.0f, &enc);
    if (n == 0 || !enc) return base::Fail("failed to encode webp image");
    out.assign(reinterpret_cast<const char*>(enc), n);
    WebPFree(enc);
    return out;
  }
  if (ext == ".tiff") {
    MemTiff m;
    TIFF* t = OpenTiff(m, "w");
    if (!t) return base::Fail("failed to encode tiff image");
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    bool ok = true;
    for (int y = 0; y < p.h && ok; ++y) {
      ok = TIFFWriteScanline(t, const_cast<uint8_t*>(p.rgba.data() + static_cast<size_t>(y) * p.w * 4), y, 0) == 1;
    }
    TIFFClose(t);
    if (!ok) return base::Fail("failed to encode tiff image");
    return std::move(m.data);
  }
  return base::Failf("cannot encode {} images", ext);
}

Pixels Resize(const Pixels& p, float scale) {
  int nw = std::max(1, static_cast<int>(static_cast<float>(p.w) * scale));
  int nh = std::max(1, static_cast<int>(static_cast<float>(p.h) * scale));
  return Pixels{nw, nh, image::ResizeLanczos(p.rgba, p.w, p.h, nw, nh)};
}


base::Result<std::string> DetectFromHeader(std::string_view data) {
  if (data.size() < 20) return base::Fail("file length is less than 20 bytes");
  auto b = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  if (b(0) == 0xFF && b(1) == 0xD8) return std::string(".jpg");
  if (data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::string(".png");
  if (data.substr(0, 4) == std::string_view("II*\0", 4) || data.substr(0, 4) == std::string_view("MM\0*", 4)) {
    return std::string(".tiff");
  }
  if (data.substr(0, 4) == "RIFF" && data.substr(0, 20).find("WEBP") != std::string_view::npos) return std::string(".webp");
  if (data.substr(0, 4) == "GIF8") return std::string(".gif");
  return base::Fail("unknown image type");
}

base::Result<std::string> ReadHead(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", filePath, std::strerror(errno));
  std::string head(20, '\0');
  in.read(head.data(), 20);
  if (in.bad()) return base::Failf("read {}: {}", filePath, std::strerror(errno));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

}  // namespace

// ---- plans ----

std::string GetPlanDir() { return JoinPath(JoinPath(GetZarnHomePath(), "cache"), "plans"); }

std::string GetPlanNameFromArguments(std::string_view arguments) { return StringField(arguments, "name"); }
std::string GetPlanContentFromArguments(std::string_view arguments) { return StringField(arguments, "plan"); }

std::string BuildPlanFilePath(const std::string& planName, const std::string& sessionId) {
  std::string name = planName;
  for (auto& c : name) {
    if (IsBlank(static_cast<unsigned char>(c)) || c == '/' || c == '\\' || c == ':') c = '_';
  }
  return JoinPath(GetPlanDir(), fmt::format("{}@{}.md", name, SessionPart(sessionId)));
}

base::Status MakePlanFile(const std::string& planFilePath, const std::string& sessionId) {
  std::string dir = GetPlanDir();
  KEMOR_TRY(MakePrivateDirs(dir));
  if (!sessionId.empty()) {
    std::string sid = SessionPart(sessionId);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      std::string name = it->path().filename().string();
      if (!PlanFileOfSession(name, sid)) continue;
      std::string p = it->path().string();
      if (fs::remove(p, e2)) {
        log::Debugf("[create_plan] Removed old plan file: {}", p);
      } else {
        log::Debugf("[create_plan] Failed to remove old plan file {}: {}", p, e2.message());
      }
    }
  }
  return WritePrivateFile(planFilePath, "", O_TRUNC);
}

void ClearSessionPlanFiles(const std::string& sessionId) {
  if (sessionId.empty()) return;
  if (!IsValidSessionId(sessionId)) {
    log::Debugf("invalid sessionId for plan cleanup, contains path separator: {}", sessionId);
    return;
  }
  std::string dir = GetPlanDir();
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) log::Debugf("failed to stat plans directory: {}, error: {}", dir, ec.message());
    return;
  }
  if (!fs::is_directory(st)) {
    log::Debugf("plans path is not a directory: {}", dir);
    return;
  }
  int removed = 0;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    log::Debugf("failed to read plans directory: {}, error: {}", dir, ec.message());
    return;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    std::string name = it->path().filename().string();
    if (!PlanFileOfSession(name, sessionId)) continue;
    if (fs::remove(it->path(), e2)) {
      log::Debugf("removed plan file: {}", it->path().string());
      ++removed;
    } else {
      log::Debugf("failed to remove plan file: {}, error: {}", it->path().string(), e2.message());
    }
  }
  if (removed > 0) log::Debugf("cleared {} plan files for session: {}", removed, sessionId);
}

// ---- images ----

base::Result<std::string> DetectImageExt(const std::string& filePath) {
  auto head = ReadHead(filePath);
  if (!head) return std::unexpected(head.error());
  return DetectFromHeader(*head);
}

std::string DetectImageExtFromBytes(std::string_view data) {
  auto e = DetectFromHeader(data);
  return e ? *e : ".png";
}

std::string ImageExtFromMIMEType(std::string_view mime) {
  if (mime == "image/png") return ".png";
  if (mime == "image/jpeg" || mime == "image/jpg") return ".jpg";
  if (mime == "image/webp") return ".webp";
  if (mime == "image/gif") return ".gif";
  if (mime == "image/tiff") return ".tiff";
  return ".png";
}

base::Result<std::string> GetImageMIMEType(const std::string& filePath) {
  auto ext = DetectImageExt(filePath);
  if (!ext) return std::unexpected(ext.error());
  if (*ext == ".jpg") return std::string("image/jpeg");
  return "image/" + ext->substr(1);
}

base::Result<std::string> CompressImageBytes(std::string_view data, int targetSize, int pixelLimit) {
  auto ext = DetectFromHeader(data);
  if (!ext) return std::unexpected(ext.error());
  if (*ext == ".gif") return std::string(data);
  auto size = image::ReadImageSize(data, *ext);
  if (!size) return std::unexpected(size.error());
  if (static_cast<int64_t>(size->Width) * size->Height > kMaxImagePixels) {
    return base::Failf("image of {}x{} pixels exceeds the limit of {} pixels", size->Width, size->Height, kMaxImagePixels);
  }
  auto img = Decode(data, *ext);
  if (!img) return std::unexpected(img.error());
  if (img->w <= 12 || img->h <= 12) return base::Fail("illegal image resolution");

  float limit = static_cast<float>(pixelLimit);
  float resScale = 1.0f;
  if (img->w > pixelLimit || img->h > pixelLimit) {
    resScale = std::min(limit / static_cast<float>(img->w), limit / static_cast<float>(img->h));
  }
  float sizeScale = static_cast<int64_t>(data.size()) <= targetSize ? 1.0f
                                                                   : image::SizeScale(targetSize, static_cast<int64_t>(data.size()));
  float scale = std::min(resScale, sizeScale);
  if (scale >= 1.0f) return std::string(data);

  Pixels first = Resize(*img, scale);
  auto enc = Encode(first, *ext);
  if (!enc) return std::unexpected(enc.error());
  if (static_cast<int64_t>(enc->size()) <= targetSize) return enc;

  scale = image::SizeScale(targetSize, static_cast<int64_t>(enc->size()));
  int rounds = 0;
  while (scale >= 0.048f) {
    auto again = Encode(Resize(first, scale), *ext);
    if (!again) return std::unexpected(again.error());
    if (static_cast<int64_t>(again->size()) <= targetSize) return again;
    scale *= 0.7f;
    ++rounds;
  }
  return base::Failf("failed to compress image, under {} rounds of compression, size still larger than target", rounds);
}

base::Result<std::string> CompressImageBase64String(std::string_view b64, int targetSize, int pixelLimit) {
  if (targetSize <= 0) targetSize = kDefaultImageTargetSize;
  if (pixelLimit <= 0) pixelLimit = kDefaultImagePixelLimit;
  auto raw = image::Base64Decode(StripDataUrl(b64));
  if (!raw) return std::unexpected(raw.error().Wrap("failed to decode base64 data"));
  auto out = CompressImageBytes(*raw, targetSize, pixelLimit);
  if (!out) return std::unexpected(out.error().Wrap("failed to compress image"));
  return image::Base64Encode(*out);
}

std::string GenerateImagePath(const std::string& cacheDir, const std::string& sessionId, const std::string& sourceName,
                              const std::string& ext) {
  std::string session = sessionId.empty() ? "default" : SessionPart(sessionId);
  std::string base = sourceName;
  if (size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base = base.substr(slash + 1);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base = base.substr(0, dot);
  if (base.empty()) base = "img";
  std::string e = ext;
  for (auto& c : e) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (!e.empty() && e[0] != '.') e = "." + e;
  return JoinPath(JoinPath(JoinPath(cacheDir, "images"), session), base + "-" + RandomHex(8) + e);
}

base::Status SaveImageToLocal(std::string_view data, const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  if (auto s = MakePrivateDirs(dir); !s) {
    log::Errorf("failed to create directory {}: {}", dir, s.error().String());
    return s;
  }
  if (auto s = WritePrivateFile(path, data, O_TRUNC); !s) {
    log::Errorf("failed to write image to {}: {}", path, s.error().String());
    return s;
  }
  return base::Ok();
}

namespace {
std::string SaveChecked(std::string_view data, const std::string& sessionId, const std::string& sourceName, const std::string& ext) {
  std::string cache = GetZarnCachePath();
  if (sessionId.empty() || cache.empty()) return "";
  if (!IsValidSessionId(sessionId)) {
    log::Warnf("failed to save image to local: invalid session id {:?}", sessionId);
    return "";
  }
  std::string path = GenerateImagePath(cache, sessionId, sourceName, ext);
  if (auto s = SaveImageToLocal(data, path); !s) {
    log::Warnf("failed to save image to local: {}", s.error().String());
    return "";
  }
  log::Infof("image saved to: {}", path);
  return path;
}
}  // namespace

std::string SaveImageBytesToLocal(std::string_view data, const std::string& sessionId, const std::string& sourceName,
                                  const std::string& ext) {
  return SaveChecked(data, sessionId, sourceName, ext);
}

std::string SaveBase64ImageToLocal(std::string_view b64, const std::string& sessionId, const std::string& mimeType) {
  if (sessionId.empty() || GetZarnCachePath().empty()) return "";
  auto raw = image::Base64Decode(StripDataUrl(b64));
  if (!raw) {
    log::Warnf("failed to decode base64 data for saving: {}", raw.error().String());
    return "";
  }
  return SaveChecked(*raw, sessionId, "", ImageExtFromMIMEType(mimeType));
}

void ClearSessionImages(const std::string& sessionId) {
  if (sessionId.empty()) return;
  if (!IsValidSessionId(sessionId)) {
    log::Warnf("invalid sessionId for image cleanup, contains path separator: {}", sessionId);
    return;
  }
  std::string dir = JoinPath(JoinPath(GetZarnCachePath(), "images"), sessionId);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) log::Warnf("failed to stat session images path: {}, error: {}", dir, std::strerror(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    log::Warnf("session images path is not a directory: {}", dir);
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) {
    log::Warnf("failed to clear session images, sessionId: {}, path: {}, error: {}", sessionId, dir, ec.message());
    return;
  }
  log::Infof("cleared session images, sessionId: {}, path: {}", sessionId, dir);
}

// ---- pieces ----

namespace image {

base::Result<Size> ReadImageSize(std::string_view data, std::string_view ext) {
  Size s;
  if (ext == ".webp") {
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &s.Width, &s.Height)) {
      return base::Fail("failed to read webp image header");
    }
    return s;
  }
  if (ext == ".tiff") {
    MemTiff m{std::string(data), 0};
    TIFF* t = OpenTiff(m, "rm");
    if (!t) return base::Fail("failed to read tiff image header");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFClose(t);
    if (w > INT32_MAX || h > INT32_MAX) return base::Fail("failed to read tiff image header");
    return Size{static_cast<int>(w), static_cast<int>(h)};
  }
  int comp = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()), &s.Width,
                             &s.Height, &comp)) {
    return base::Fail("failed to read image header");
  }
  return s;
}

float SizeScale(int64_t target, int64_t size) {
  float ratio = static_cast<float>(target) / static_cast<float>(size);
  float s = static_cast<float>(static_cast<int64_t>(ratio * 10.0f)) / 10.0f;
  return s == 0.0f ? 0.1f : s;
}

namespace {
double Lanczos(double x) {
  constexpr double a = 3.0;
  if (x == 0) return 1.0;
  if (x <= -a || x >= a) return 0.0;
  double px = M_PI * x;
  return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// One direction of the resize: n source samples to m, each sample `stride` apart, `count` lines.
void Pass(const float* src, float* dst, int n, int m, int lines, int srcLine, int dstLine, int stride) {
  double scale = static_cast<double>(m) / n;
  double support = scale < 1 ? 3.0 / scale : 3.0;
  double fscale = scale < 1 ? scale : 1.0;
  std::vector<double> w;
  for (int i = 0; i < m; ++i) {
    double center = (i + 0.5) / scale - 0.5;
    int lo = static_cast<int>(std::floor(center - support)), hi = static_cast<int>(std::ceil(center + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, n - 1);
    w.assign(static_cast<size_t>(hi - lo + 1), 0.0);
    double sum = 0;
    for (int k = lo; k <= hi; ++k) sum += w[static_cast<size_t>(k - lo)] = Lanczos((k - center) * fscale);
    if (sum == 0) sum = 1;
    for (int line = 0; line < lines; ++line) {
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int k = lo; k <= hi; ++k) acc += w[static_cast<size_t>(k - lo)] * src[line * srcLine + k * stride + c];
        dst[line * dstLine + i * stride + c] = static_cast<float>(acc / sum);
      }
    }
  }
}
}  // namespace

std::vector<uint8_t> ResizeLanczos(const std::vector<uint8_t>& rgba, int w, int h, int nw, int nh) {
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  std::vector<float> src(rgba.begin(), rgba.end());
  std::vector<float> mid(static_cast<size_t>(nw) * h * 4);
  Pass(src.data(), mid.data(), w, nw, h, w * 4, nw * 4, 4);
  // Vertical: lines are columns; treat each column as a line with a row stride.
  std::vector<float> out(static_cast<size_t>(nw) * nh * 4);
  {
    double scale = static_cast<double>(nh) / h;
    double support = scale < 1 ? 3.0 / scale : 3.0;
    double fscale = scale < 1 ? scale : 1.0;
    std::vector<double> wt;
    for (int i = 0; i < nh; ++i) {
      double center = (i + 0.5) / scale - 0.5;
      int lo = std::max(static_cast<int>(std::floor(center - support)), 0);
      int hi = std::min(static_cast<int>(std::ceil(center + support)), h - 1);
      wt.assign(static_cast<size_t>(hi - lo + 1), 0.0);
      double sum = 0;
      for (int k = lo; k <= hi; ++k) sum += wt[static_cast<size_t>(k - lo)] = Lanczos((k - center) * fscale);
      if (sum == 0) sum = 1;
      float* row = out.data() + static_cast<size_t>(i) * nw * 4;
      for (int k = lo; k <= hi; ++k) {
        float f = static_cast<float>(wt[static_cast<size_t>(k - lo)] / sum);
        const float* in = mid.data() + static_cast<size_t>(k) * nw * 4;
        for (int x = 0; x < nw * 4; ++x) row[x] += f * in[x];
      }
    }
  }
  std::vector<uint8_t> res(out.size());
  for (size_t i = 0; i < out.size(); ++i) res[i] = static_cast<uint8_t>(std::clamp(std::lround(out[i]), 0L, 255L));
  return res;
}

std::string Base64Encode(std::string_view data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = uint8_t(data[i]) << 16;
    if (rest == 2) v |= uint8_t(data[i + 1]) << 8;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += rest == 2 ? tbl[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::string> Base64Decode(std::string_view b64) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (b64.size() % 4 != 0) return base::Fail("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(b64.size() / 4 * 3);
  for (size_t i = 0; i < b64.size(); i += 4) {
    bool last = i + 4 == b64.size();
    int pad = 0;
    if (last && b64[i + 3] == '=') pad = b64[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int d = val(b64[i + k]);
      if (d < 0) return base::Failf("illegal base64 data at input byte {}", i + k);
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

}  // namespace image
}  // namespace kemor::util
