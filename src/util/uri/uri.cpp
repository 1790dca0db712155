#include "util/uri/uri.h"

#include "util/path_clean.h"

namespace kemor::util::uri {
namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool PercentDecode(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int h = Hex(s[i + 1]);
    int l = Hex(s[i + 2]);
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return true;
}

std::string URIToPath(std::string_view text) {
  if (text.substr(0, 5) != "file:") return std::string(text);
  std::string_view rest = text.substr(5);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    std::string_view auth = rest.substr(2);
    size_t slash = auth.find('/');
    std::string_view host = slash == std::string_view::npos ? auth : auth.substr(0, slash);
    std::string decodedHost;
    if (!PercentDecode(host, decodedHost)) return std::string(text);
    path = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
  }
  std::string decoded;
  if (!PercentDecode(path, decoded)) return std::string(text);
  std::string cleaned = CleanPath(decoded);
  if (cleaned.find(":/") != std::string::npos && !cleaned.empty() && cleaned.front() == '/') {
    return cleaned.substr(1);
  }
  return cleaned;
}

}  // namespace kemor::util::uri
