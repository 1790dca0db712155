#pragma once
// The catalogue of the remote service's API paths, each with the class of endpoint it is sent to.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kemor::remoting::api {

using APIVersion = std::string;
using APIModule = std::string;

// Which endpoint a URL goes to.
enum URLType : int {
  URLTypeUnmatched = 0,
  URLTypeCenter = 1,
  URLTypeInfer = 2,
  URLTypeNes = 3,
  URLTypeCodebaseData = 4,
  URLTypeRemoteAgent = 5,
};

struct APIPath {
  std::string Path;  // under the service root; a segment holding "%" is a placeholder
  APIVersion Version;
  APIModule Module;
  std::string Description;
  int URLType = URLTypeUnmatched;
  std::string SinceVersion;
};

class APIPathRegistry {
 public:
  // Adds a row; a name registered twice is a programming error (throws std::logic_error).
  void Register(const std::string& name, APIPath path);
  // The row matching a URL or path: an exact row first, then a pattern row.
  std::optional<APIPath> GetMatchedPath(std::string_view url) const;
  std::optional<APIPath> Get(const std::string& name) const;
  size_t Size() const { return paths_.size(); }

 private:
  std::map<std::string, APIPath> paths_;
};

APIPathRegistry NewAPIPathRegistry();

// Filled with the default rows on first use; read-only afterwards.
const APIPathRegistry& GlobalAPIPathRegistry();

// The path of a URL (decoded) or of a path text without query and fragment, without a leading "/algo".
std::string cleanURL(std::string_view url);
// Same segment count; each pattern segment holding "%" matches any one segment.
bool matchPattern(std::string_view pattern, std::string_view path);

// Paths the remoting package builds requests for.
inline constexpr const char* UrlPathAlgoPrefix = "/algo";
inline constexpr const char* UrlPathPing = "/api/v1/ping";
inline constexpr const char* UrlPathModelServiceInvoke = "/api/v2/service/pro/%s/%s";
inline constexpr const char* UrlPathKemorFastNESUrl = "/api/v1/service/next_edit_predict";
inline constexpr const char* UrlPathUserDataNodeEndpointV2 = "/api/v3/user/data_region";
inline constexpr const char* UrlPathQueryRegionEndpointsV3 = "/api/v3/service/region/endpoints";

}  // namespace kemor::remoting::api
