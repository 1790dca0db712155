#include "remoting/status_text.h"

#include <map>

namespace kemor::remoting {

std::string ReasonPhrase(int code) {
  static const std::map<int, const char*> k = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {204, "No Content"}, {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {413, "Request Entity Too Large"}, {415, "Unsupported Media Type"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = k.find(code);
  return it == k.end() ? "" : it->second;
}

std::string StatusText(int code) {
  std::string p = ReasonPhrase(code);
  return p.empty() ? std::to_string(code) : std::to_string(code) + " " + p;
}

}  // namespace kemor::remoting
