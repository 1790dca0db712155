#include "util/url_query.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace kemor::util {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view s, bool plusIsBlank, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int h = Hex(s[i + 1]), l = Hex(s[i + 2]);
      if (h < 0 || l < 0) return false;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct ParsedURL {
  std::string scheme;
  std::string host;
};

// Host characters a URL parser accepts as they are.
bool HostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

// A URL parser in the usual lenient form: scheme, "//authority", path, query and fragment; fails on
// control characters, bad escapes, bad host characters and a non-numeric port.
bool ParseURL(std::string_view raw, ParsedURL& u) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::string tmp;
  if (size_t h = raw.find('#'); h != std::string_view::npos) {
    if (!Unescape(raw.substr(h + 1), false, tmp)) return false;
    raw = raw.substr(0, h);
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((IsAlnum(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return false;  // missing scheme
      u.scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view auth = rest.substr(2);
    size_t slash = auth.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
    auth = auth.substr(0, slash);
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    std::string_view port;
    if (!auth.empty() && auth[0] == '[') {
      size_t close = auth.find(']');
      if (close == std::string_view::npos) return false;
      port = auth.substr(close + 1);
      if (!port.empty() && port[0] != ':') return false;
    } else if (size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
      port = auth.substr(colon);
    }
    for (size_t i = 1; i < port.size(); ++i) {
      if (port[i] < '0' || port[i] > '9') return false;
    }
    for (char c : auth) {
      if (!HostChar(c)) return false;
    }
    if (!Unescape(auth, false, u.host)) return false;
    rest = path;
  }
  return Unescape(rest, false, tmp);
}

std::string TextForm(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return "";
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

bool QueryUnescape(std::string_view s, std::string& out) { return Unescape(s, true, out); }

std::string BuildParameter(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += k + "=" + QueryEscape(v);
  }
  return out;
}

std::map<std::string, std::string> ParseParameters(std::string_view requestURL) {
  std::map<std::string, std::string> out;
  size_t q = requestURL.find('?');
  if (q == std::string_view::npos || q == 0) return out;
  std::string_view query = requestURL.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (size_t eq = item.find('='); eq != std::string_view::npos) {
      std::string value;
      if (!QueryUnescape(item.substr(eq + 1), value)) value.clear();
      out[std::string(item.substr(0, eq))] = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

bool IsValidURL(std::string_view text) {
  ParsedURL u;
  return ParseURL(text, u) && !u.scheme.empty() && !u.host.empty();
}

std::string BuildUrlQuery(std::string_view url, const std::map<std::string, nlohmann::json>& params) {
  std::string out(url);
  if (params.empty()) return out;
  std::string query;
  for (const auto& [k, v] : params) {
    if (!query.empty()) query += '&';
    query += k + "=" + QueryEscape(TextForm(v));
  }
  out += out.find('?') == std::string::npos ? '?' : '&';
  return out + query;
}

bool CheckUrlValidate(std::string_view text) {
  static const RE2 re(R"(^(https?|http)://[^\s/$.?#].[^\s]*$)");
  if (!RE2::FullMatch(text, re)) return false;
  ParsedURL u;
  return ParseURL(text, u) && !u.host.empty() && (u.scheme == "http" || u.scheme == "https");
}

}  // namespace kemor::util
