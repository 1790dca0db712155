// The image-token estimate: which sources are read, the size cap, the time-out and the errors.
#include "components/image_tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "common/remoting/client/test_servers.h"
#include "remoting/remote_fixture.h"
#include "support/test_util.h"
#include "util/plan_image.h"

namespace kemor::components {
namespace {

using namespace std::chrono_literals;

// A PNG that is only a header declaring w x h pixels: enough for the estimate, which reads the header.
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h}) {
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 255);
  }
  s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0') + std::string(16, '\0');
  return s;
}

std::string DataUrl(const std::string& bytes) { return "data:image/png;base64," + util::image::Base64Encode(bytes); }

TEST(ImageTokens, LocalSourcesAreMeasuredByTheirHeader) {
  kemor::testing::TempDir dir("kimgtok");
  const std::string file = dir.Write("shot.png", PngHeader(57, 28));
  ImageTokenSources sources;  // no upload host
  struct Case {
    std::string name, url;
    int64_t want;
  };
  for (const Case& c : {Case{"data URL 28x28", DataUrl(PngHeader(28, 28)), 1},
                        Case{"data URL 29x57", DataUrl(PngHeader(29, 57)), 2 * 3},
                        Case{"data URL 1000x500", DataUrl(PngHeader(1000, 500)), 36 * 18},
                        Case{"upper-case scheme", "DATA:image/png;base64," + util::image::Base64Encode(PngHeader(56, 56)), 4},
                        Case{"absolute path", file, 3 * 1}, Case{"file URI", "file://" + file, 3 * 1}}) {
    auto got = CalculateTokens(base::Background(), c.url, sources);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().String();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ImageTokens, RefusedAndBrokenSources) {
  kemor::testing::TempDir dir("kimgbad");
  const std::string big = dir.Write("big.png", PngHeader(10, 10) + std::string(200, 'x'));
  ImageTokenSources sources;
  sources.uploadHost = "upload.example.test";
  sources.maxBytes = 100;
  struct Case {
    std::string name, url, error;
  };
  for (const Case& c : {
           Case{"other host", "https://elsewhere.example.test/a.png", "image source not allowed: elsewhere.example.test"},
           Case{"host as user name", "https://upload.example.test@evil.test/a.png", "image source not allowed: evil.test"},
           Case{"other scheme", "ftp://upload.example.test/a.png", "image source not allowed: ftp"},
           Case{"relative path", "a.png", "image source not allowed: no scheme"},
           Case{"data URL over the cap", DataUrl(PngHeader(10, 10) + std::string(200, 'x')), "image larger than 100 bytes"},
           Case{"file over the cap", big, "image larger than 100 bytes"},
           Case{"missing file", dir.File("none.png"), "failed to download image"},
           Case{"not an image", DataUrl("hello"), "failed to decode image"},
       }) {
    auto got = CalculateTokens(base::Background(), c.url, sources);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_NE(got.error().String().find(c.error), std::string::npos) << c.name << ": " << got.error().String();
  }
}

TEST(ImageTokens, DownloadsOnlyFromTheUploadHost) {
  std::atomic<int> status{200};
  std::atomic<bool> padded{false};
  testing_servers::HttpServer server([&](const testing_servers::HttpMessage&) {
    std::string body = padded ? PngHeader(10, 10) + std::string(4096, 'x') : PngHeader(100, 30);
    return testing_servers::HttpReply{status.load(), body, {}, 0};
  });
  ImageTokenSources sources;
  sources.uploadHost = "127.0.0.1:" + std::to_string(server.port());
  auto got = CalculateTokens(base::Background(), server.url("/img/a.png"), sources);
  ASSERT_TRUE(got.has_value()) << got.error().String();
  EXPECT_EQ(*got, 4 * 2);

  status = 404;
  auto missing = CalculateTokens(base::Background(), server.url("/img/b.png"), sources);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().String(), "bad status: 404");

  // The same server under another name is not the upload host: nothing is requested.
  const size_t before = server.requests().size();
  auto other = CalculateTokens(base::Background(), "http://localhost:" + std::to_string(server.port()) + "/a.png", sources);
  EXPECT_FALSE(other.has_value());
  EXPECT_EQ(server.requests().size(), before);

  status = 200;
  padded = true;
  sources.maxBytes = 1024;
  auto large = CalculateTokens(base::Background(), server.url("/img/c.png"), sources);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().String(), "image larger than 1024 bytes");
}

TEST(ImageTokens, SlowDownloadEndsAtTheTimeOut) {
  testing_servers::HttpServer server(
      [](const testing_servers::HttpMessage&) { return testing_servers::HttpReply{200, PngHeader(28, 28), {}, 400}; });
  ImageTokenSources sources;
  sources.uploadHost = "127.0.0.1:" + std::to_string(server.port());
  sources.timeout = 50ms;
  auto got = CalculateTokens(base::Background(), server.url("/slow.png"), sources);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().String().find("failed to download image"), std::string::npos) << got.error().String();
}

TEST(ImageTokens, UrlHost) {
  struct Case {
    std::string url, want;
  };
  for (const Case& c : {Case{"https://Upload.Example.test/a.png", "upload.example.test"},
                        Case{"http://127.0.0.1:8080/x?y=1", "127.0.0.1:8080"}, Case{"https://h.test?q", "h.test"},
                        Case{"https://u:p@h.test/", "h.test"}, Case{"data:image/png;base64,AA", ""},
                        Case{"/tmp/a.png", ""}}) {
    EXPECT_EQ(UrlHost(c.url), c.want) << c.url;
  }
}

class ImageTokenRouteTest : public remoting::testing::RemoteFixture {};

TEST_F(ImageTokenRouteTest, TheUploadHostIsTheRoutedServiceHost) {
  EXPECT_EQ(DefaultImageTokenSources().uploadHost, UrlHost(fake->Endpoint()));
  EXPECT_FALSE(DefaultImageTokenSources().uploadHost.empty());
}

}  // namespace
}  // namespace kemor::components
