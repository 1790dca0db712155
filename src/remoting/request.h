#pragma once
// Building the requests of the remote service: endpoint, URL, encoded and optionally gzipped body,
// basic headers, and the user authorisation ("auth", "upload") or the application signature ("sign").
// Builders only build; callers send through a named client.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/model_config.h"
#include "base/result.h"
#include "common/remoting/client/http.h"
#include "util/record.h"

namespace kemor::definition {
struct RemoteChatAsk;
}

namespace kemor::remoting {

using HttpRequest = common::remoting::client::Request;
using HeaderMap = std::map<std::string, std::vector<std::string>>;

inline constexpr const char* RequestTypeAuth = "auth";
inline constexpr const char* RequestTypeSign = "sign";
inline constexpr const char* RequestTypeUpload = "upload";

inline constexpr int ClientIde = 0;
inline constexpr int ClientDedicated = 1;
inline constexpr int ClientPlugin = 2;

// A request body: none, raw bytes, a JSON value, or a chat ask held by value or by reference.
class RequestBody {
 public:
  RequestBody() = default;
  static RequestBody Bytes(std::string bytes);
  static RequestBody Json(nlohmann::ordered_json value);
  static RequestBody ChatAsk(const definition::RemoteChatAsk& ask);
  static RequestBody ChatAskRef(definition::RemoteChatAsk* ask);
  template <class T>
  static RequestBody Of(const T& record) {
    nlohmann::ordered_json j = record;
    return Json(std::move(j));
  }

  bool empty() const { return kind_ == Kind::None; }
  // The chat ask, when the body is one (the caller's record for a reference).
  definition::RemoteChatAsk* chat_ask();
  // The bytes to send (JSON serialised); a value that cannot be serialised is an error.
  base::Result<std::optional<std::string>> Serialize() const;

 private:
  enum class Kind { None, Bytes, Json, ChatAskValue, ChatAskRef } kind_ = Kind::None;
  std::string bytes_;
  std::shared_ptr<nlohmann::ordered_json> json_;
  std::shared_ptr<definition::RemoteChatAsk> ask_;
  definition::RemoteChatAsk* ask_ref_ = nullptr;
};

struct BigModelSvcRequest {
  std::string ServiceName;
  std::string FetchKey;
  bool Async = false;
  remoting::RequestBody RequestBody;
  std::string RequestID;
  std::string AgentID;
};

struct RequestOptions {
  std::string RouteType;  // "auto", "infer", "center"; empty: by path
  HeaderMap CustomHeaders;
  bool UseBodyCompress = false;
  std::string WorkspacePath;
};
// Appends a value under the canonical form of key; nothing on a null options record.
void AddCustomHeader(RequestOptions* opts, const std::string& key, const std::string& value);

// The body wrapper many callers send: the business JSON text, the encoding value and an id.
struct HttpPayload {
  std::string payload;
  std::string encodeVersion;
  std::string requestId;  // omitted when empty
  KEMOR_FIELDS(io("payload", s.payload); io("encodeVersion", s.encodeVersion); io.opt("requestId", s.requestId);)
};
KEMOR_RECORD(HttpPayload);

struct RequestBuilder {
  std::string RouteType;
  std::string Method;
  std::string URLPath;
  RequestBody Body;
  std::string RequestType;
  bool EnableHA = true;
  std::string Endpoint;
  HeaderMap CustomHeaders;
  bool UseBodyCompress = false;
};

// "Content-Type" form of a header name.
std::string CanonicalHeaderKey(std::string_view key);
// Percent-encodes a value for a path segment or a query value (unreserved characters kept).
std::string EscapeValue(std::string_view v);

base::Result<HttpRequest> BuildBigModelSvcRequestWithConfig(BigModelSvcRequest req, const agent::ModelConfig* model,
                                                            const RequestOptions* opts);
base::Result<HttpRequest> BuildKemorFastRequestWithConfig(BigModelSvcRequest req, const agent::ModelConfig* model,
                                                          const RequestOptions* opts);
base::Result<HttpRequest> doBuildRequestWithConfig(const std::string& url_path, BigModelSvcRequest& req,
                                                   const agent::ModelConfig* model, const RequestOptions* opts);
base::Result<HttpRequest> BuildBigModelAuthRequest(const std::string& method, const std::string& url_path,
                                                   RequestBody body = {});
base::Result<HttpRequest> BuildBigModelAuthUploadFileRequest(const std::string& method, const std::string& url_path,
                                                             std::string body);
base::Result<HttpRequest> BuildBigModelSignRequest(const std::string& method, const std::string& url_path,
                                                   RequestBody body = {});
base::Result<HttpRequest> buildRequest(RequestBuilder b);
base::Result<std::string> BuildAlgoForRequestUrl(const std::string& endpoint, const std::string& url_path);

// The basic headers, in order, on a request.
void addBasicHeaders(HttpRequest& req);
// Date, Signature and Appcode.
void addBigModelSignatureHeaders(HttpRequest& req);
// RFC 1123 date in GMT of the process clock.
std::string HttpDate();
// The request URL's path without query, endpoint prefix and "/algo".
std::string trimQueryPath(const std::string& url);

base::Status PingBigModelServer();
base::Result<std::string> GetEndpointEnv(const std::string& endpoint);
std::string GetVirtualMachineMark(const std::string& seed);
// The type code of the virtual-machine detector; 90 until it has a result.
void SetVirtualMachineTypeCode(int code);

// The code-search service's base URL, joined without "/algo".
inline constexpr const char* CodeSearchBaseURL = "https://search.kemor.dev/search";

}  // namespace kemor::remoting
